/*
 * Feeds Xray JSON texts to parseProfiles and compares the rebuilt outbounds, byte for byte, or the
 * error message. Three tables share one parameterized test: basic outbounds, configuration files
 * as published, and the further transport fields. Each case pairs an input with its expected
 * compact outbounds and tags, or with an error; small helper functions build both sides where
 * cases differ in one part. The separate tests at the end cover syntax errors, the limit of twenty
 * routes, the largest object and a misleading outbounds member.
 */
#include "routes/proxy_profiles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One Xray JSON text → its routes (compact outbounds, names) or the refusal.
struct JsonCase
{
    // Becomes part of the test name, so it may hold only letters, digits and underscores and must
    // be unique within its table.
    const char *name;
    // A std::string rather than a literal, because several cases join fragments or generate long
    // inputs.
    std::string text;
    std::vector<std::string> outbounds; // empty: refused
    // Runs parallel to `outbounds`: entry i is the name of route i, so a case that is accepted
    // needs as many tags as outbounds.
    std::vector<std::string> tags;
    // Compared only when `outbounds` is empty; accepted cases leave it blank.
    std::string error;
};

// GoogleTest finds this function through the namespace of JsonCase and uses it to print the
// parameter. Without it a failure would show the raw bytes of the structure instead of the case
// name.
void PrintTo(const JsonCase &c, std::ostream *os)
{
    *os << c.name;
}

// Has no state of its own; it ties the one test body below to the three tables that are
// instantiated with it.
class JsonTable : public ::testing::TestWithParam<JsonCase>
{
};

// The comparison is on the exact text, so it checks more than the presence of fields. A member
// left out of the expected text must have been dropped, defaults have to be written out, and
// members must come in the rebuilt order. For example, an input user with flow before encryption
// is expected with encryption first.
TEST_P(JsonTable, RebuildsFromTheAllowList)
{
    const JsonCase &c = GetParam();
    const QString text = QString::fromStdString(c.text);
    // An empty list can only mean a refusal, because a text without any supported outbound is
    // itself an error and never an empty result.
    if (c.outbounds.empty()) {
        try {
            parseProfiles(text);
            // FAIL() returns from the test and throws nothing, so the handler below sees only what
            // the parser throws.
            FAIL() << "accepted";
        } catch (const ProfileFormatError &e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        // The accepted path would parse the same text again, and there the exception would escape.
        return;
    }
    const QList<ProxyProfile> profiles = parseProfiles(text);
    // Stops on a different count before the loop uses the index on the expected lists.
    ASSERT_EQ(size_t(profiles.size()), c.outbounds.size());
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        EXPECT_EQ(profiles[i].outboundText(), c.outbounds[size_t(i)]);
        EXPECT_EQ(profiles[i].tag.toStdString(), c.tags[size_t(i)]);
    }
}

// Members for the inside of a settings object, without the braces around them. Cases that use it
// are about the stream settings or about a second outbound, so the endpoint itself is always
// acceptable.
const std::string endpointVless = R"("vnext":[{"address":"v.example.com","port":443,"users":[{"id":"u"}]}])";

// The first cases show what survives. Without a tag the name is the protocol in capitals, a
// numeric tag becomes text, and control and direction characters are removed from it. A null
// network becomes tcp and a null security none. Settings of a transport other than the chosen one
// are left out, and TLS always carries allowInsecure false, even when the input says true or has
// no usable tlsSettings. The refused cases follow: a port must be a JSON integer, so "443" and
// 443.0 both fail, and one broken supported outbound fails the whole file.
INSTANTIATE_TEST_SUITE_P(
    Outbounds,
    JsonTable,
    ::testing::Values(
        JsonCase{
            "single_outbound_without_tag_drops_extras",
            R"({"protocol":"vless","sendThrough":"1.1.1.1","mux":{"enabled":true},"proxySettings":{"tag":"x"},
                 "settings":{"vnext":[{"address":"v.example.com","port":443,"level":1,
                   "users":[{"id":"u","flow":"xtls-rprx-vision","encryption":"none","alterId":0.5,"email":"a@b","level":0},
                            "not an object"]}],"domainStrategy":"UseIP"}})",
            {R"({"protocol":"vless","settings":{"vnext":[{"address":"v.example.com","port":443,"users":[{"id":"u","encryption":"none","flow":"xtls-rprx-vision"}]}]}})"},
            {"VLESS"},
            ""},
        JsonCase{
            "tls_allow_insecure_forced_false",
            R"({"protocol":"trojan","tag":" \u202eMy\u0007 route ","settings":{"servers":[{"address":"t.example.com","port":443,
                 "password":"pw","email":"x","users":[{"user":"a"}]}]},
                 "streamSettings":{"network":"tcp","security":"tls","tcpSettings":{"header":{"type":"http"}},
                   "tlsSettings":{"allowInsecure":true,"serverName":"sni.example.com","alpn":["h2"],"fingerprint":"chrome",
                     "certificates":[]},"sockopt":{"mark":255}}})",
            {R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":443,"password":"pw"}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"sni.example.com","fingerprint":"chrome","allowInsecure":false},"tcpSettings":{"header":{"type":"http"}}}})"},
            {"My route"},
            ""},
        JsonCase{
            "long_id_dropped",
            R"({"protocol":"vmess","tag":42,"settings":{"vnext":[{"address":"m.example.com","port":8443,
                 "users":[{"id":")" +
                std::string(3000, 'a') + R"(","alterId":0,"security":"auto"}]}]}})",
            {R"({"protocol":"vmess","settings":{"vnext":[{"address":"m.example.com","port":8443,"users":[{"alterId":0,"security":"auto"}]}]}})"},
            {"42"},
            ""},
        JsonCase{
            "ws_reality_and_shadowsocks_fields",
            R"({"outbounds":[{"protocol":"shadowsocks","settings":{"servers":[{"address":"s.example.com","port":8388,
                 "method":"aes-256-gcm","password":"pw","ota":false}]}},
               {"protocol":"vless","settings":{)" +
                endpointVless + R"(},"streamSettings":{"network":"ws","security":"reality",
                 "realitySettings":{"serverName":"r.example.com","publicKey":"k","shortId":"0a","spiderX":"/","show":true,
                   "fingerprint":"chrome","password":"p"},
                 "wsSettings":{"path":"/p","host":"h","headers":{"Host":"w.example.com","User-Agent":"x"},"maxEarlyData":2048},
                 "grpcSettings":{"serviceName":"unused"}}}]})",
            {R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"s.example.com","port":8388,"password":"pw","method":"aes-256-gcm"}]}})",
             R"({"protocol":"vless","settings":{"vnext":[{"address":"v.example.com","port":443,"users":[{"id":"u"}]}]},"streamSettings":{"network":"ws","security":"reality","realitySettings":{"serverName":"r.example.com","fingerprint":"chrome","publicKey":"k","password":"p","shortId":"0a","spiderX":"/"},"wsSettings":{"host":"h","path":"/p","headers":{"Host":"w.example.com"}}}})"},
            {"SHADOWSOCKS", "VLESS"},
            ""},
        JsonCase{
            "grpc_socks_users_and_null_defaults",
            R"({"protocol":"socks","settings":{"servers":[{"address":"10.1.2.3","port":1080,"users":[{"user":"a","pass":"b","level":1}]}]},
                 "streamSettings":{"network":null,"security":null,"grpcSettings":{"serviceName":"x"}}})",
            {R"({"protocol":"socks","settings":{"servers":[{"address":"10.1.2.3","port":1080,"users":[{"user":"a","pass":"b"}]}]},"streamSettings":{"network":"tcp","security":"none"}})"},
            {"SOCKS"},
            ""},
        JsonCase{
            "xhttp_settings_and_tls_without_object",
            R"({"protocol":"http","settings":{"servers":[{"address":"h.example.com","port":80,"users":null}]},
                 "streamSettings":{"network":"xhttp","security":"tls","tlsSettings":"no","xhttpSettings":{"path":"/x","mode":"auto","multiMode":true,"extra":{}}}})",
            {R"({"protocol":"http","settings":{"servers":[{"address":"h.example.com","port":80}]},"streamSettings":{"network":"xhttp","security":"tls","tlsSettings":{"allowInsecure":false},"xhttpSettings":{"path":"/x","multiMode":true,"mode":"auto"}}})"},
            {"HTTP"},
            ""},

        JsonCase{
            "ws_header_with_a_line_break_refused",
            R"({"protocol":"vless","settings":{)" + endpointVless +
                R"(},"streamSettings":{"network":"ws","wsSettings":{"path":"/p","headers":{"Host":"w.example.com\r\nX-Extra: 1"}}}})",
            {},
            {},
            "Invalid transport text"},
        JsonCase{
            "tcp_http_header_value_with_a_line_break_refused",
            R"({"protocol":"vless","settings":{)" + endpointVless +
                R"(},"streamSettings":{"network":"tcp","tcpSettings":{"header":{"type":"http","request":{"headers":{"User-Agent":["a\nb"]}}}}}})",
            {},
            {},
            "Invalid transport text"},
        JsonCase{"xtls_refused",
                 R"({"protocol":"vless","settings":{)" + endpointVless +
                     R"(},"streamSettings":{"security":"xtls"}})",
                 {},
                 {},
                 "Unsupported transport"},
        JsonCase{"only_freedom",
                 R"({"outbounds":[{"protocol":"freedom","settings":{}},{"protocol":"VLESS"}]})",
                 {},
                 {},
                 "No supported outbound"},
        JsonCase{
            "port_as_text",
            R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":"443","password":"p"}]}})",
            {},
            {},
            "Invalid endpoint"},
        JsonCase{
            "port_as_real",
            R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":443.0,"password":"p"}]}})",
            {},
            {},
            "Invalid endpoint"},
        JsonCase{"settings_missing",
                 R"({"protocol":"vless","settings":[]})",
                 {},
                 {},
                 "Outbound settings are missing"},
        JsonCase{"no_endpoints",
                 R"({"protocol":"vless","settings":{"servers":[{"address":"a.b","port":1}]}})",
                 {},
                 {},
                 "Invalid endpoints"},
        JsonCase{"nine_endpoints",
                 R"({"protocol":"socks","settings":{"servers":[1,2,3,4,5,6,7,8,9]}})",
                 {},
                 {},
                 "Invalid endpoints"},
        JsonCase{
            "users_not_array",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"a.example.com","port":1,"users":{"id":"u"}}]}})",
            {},
            {},
            "Invalid endpoint users"},
        JsonCase{
            "nine_users",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"a.example.com","port":1,"users":[{},{},{},{},{},{},{},{},{}]}]}})",
            {},
            {},
            "Invalid endpoint users"},
        JsonCase{
            "bad_endpoint_host",
            R"({"protocol":"trojan","settings":{"servers":[{"address":"-bad-.example.com","port":1,"password":"p"}]}})",
            {},
            {},
            "Invalid proxy address or credential"},
        JsonCase{"one_bad_outbound_fails_all",
                 R"({"outbounds":[{"protocol":"vless","settings":{)" + endpointVless +
                     R"(}},{"protocol":"vmess"}]})",
                 {},
                 {},
                 "Outbound settings are missing"},
        JsonCase{"too_many_members",
                 [] {
                     // Protocol plus k0 to k1023 makes 1025 members, one more than the largest
                     // object that is read. ObjectOfTheMostMembersIsRead covers the other side of
                     // this limit with 1024, so both must change together.
                     std::string text = R"({"protocol":"vless")";
                     for (int i = 0; i < 1024; ++i)
                         text += ",\"k" + std::to_string(i) + "\":1";
                     return text + "}";
                 }(),
                 {},
                 {},
                 "JSON object too large"},
        JsonCase{"too_deep",
                 std::string(R"({"protocol":"vless","x":)") + std::string(70, '[') + std::string(70, ']') +
                     "}",
                 {},
                 {},
                 "JSON nested too deeply"}),
    [](const auto &test) { return std::string(test.param.name); });

// The trojan counterpart of endpointVless. The cases built on it vary only streamSettings, so a
// different result comes from the transport and not from the server or its password.
const std::string trojanServers = R"("servers":[{"address":"t.example.com","port":443,"password":"pw"}])";

// Configuration files as guides publish them and the engine reads them.
INSTANTIATE_TEST_SUITE_P(
    PublishedFiles,
    JsonTable,
    ::testing::Values(
        JsonCase{
            "commented_configuration",
            R"(// exported for the game route
/* two servers,
   one of them direct */
{
  # the engine reads comments too
  "log": {"loglevel": "warning"}, // quiet
  "outbounds": [
    {
      "tag": "EU \"#1\" // fast /* main */",
      "protocol": "trojan", /* inline */ "settings": {"servers": [{"address": "eu.example.com", "port": 443,
        "password": "p#ss//w/*rd*/"}]},
      "streamSettings": {"network": "ws", "wsSettings": {"path": "/a#b//c"}} # trailing
    },
    {"protocol": "freedom"}
  ]
}
)",
            {R"({"protocol":"trojan","settings":{"servers":[{"address":"eu.example.com","port":443,"password":"p#ss//w/*rd*/"}]},"streamSettings":{"network":"ws","security":"none","wsSettings":{"path":"/a#b//c"}}})"},
            {R"(EU "#1" // fast /* main */)"},
            ""},
        JsonCase{
            "flat_vless_reality",
            R"({"protocol":"vless","settings":{"address":"f.example.com","port":443,"id":"u","encryption":"none",
                 "flow":"xtls-rprx-vision","level":0,"reverse":{}},
                 "streamSettings":{"network":"raw","security":"reality",
                   "realitySettings":{"serverName":"www.example.org","publicKey":"PK","shortId":"0b"}}})",
            {R"({"protocol":"vless","settings":{"vnext":[{"address":"f.example.com","port":443,"users":[{"id":"u","encryption":"none","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"raw","security":"reality","realitySettings":{"serverName":"www.example.org","publicKey":"PK","shortId":"0b"}}})"},
            {"VLESS"},
            ""},
        JsonCase{
            "flat_vmess",
            R"({"protocol":"vmess","tag":"Flat","settings":{"address":"m.example.com","port":8443,"id":"u","security":"aes-128-gcm"}})",
            {R"({"protocol":"vmess","settings":{"vnext":[{"address":"m.example.com","port":8443,"users":[{"id":"u","security":"aes-128-gcm"}]}]}})"},
            {"Flat"},
            ""},
        JsonCase{
            "flat_trojan_and_shadowsocks",
            R"({"outbounds":[{"protocol":"trojan","settings":{"address":"t.example.com","port":443,"password":"pw","email":"a"}},
               {"protocol":"shadowsocks","settings":{"address":"s.example.com","port":8388,"method":"2022-blake3-aes-128-gcm",
                 "password":"k","uot":true}}]})",
            {R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":443,"password":"pw"}]}})",
             R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"s.example.com","port":8388,"password":"k","method":"2022-blake3-aes-128-gcm"}]}})"},
            {"TROJAN", "SHADOWSOCKS"},
            ""},
        JsonCase{
            "flat_socks_and_http",
            R"({"outbounds":[{"protocol":"socks","settings":{"address":"10.0.0.2","port":1080,"user":"a","pass":"b"}},
               {"protocol":"http","settings":{"address":"h.example.com","port":3128}}]})",
            {R"({"protocol":"socks","settings":{"servers":[{"address":"10.0.0.2","port":1080,"users":[{"user":"a","pass":"b"}]}]}})",
             R"({"protocol":"http","settings":{"servers":[{"address":"h.example.com","port":3128}]}})"},
            {"SOCKS", "HTTP"},
            ""},
        JsonCase{"flat_bad_port",
                 R"({"protocol":"vless","settings":{"address":"f.example.com","port":"443","id":"u"}})",
                 {},
                 {},
                 "Invalid endpoint"},
        JsonCase{
            "flat_vless_without_id",
            R"({"protocol":"vless","settings":{"address":"f.example.com","port":443,"encryption":"none"}})",
            {},
            {},
            "Invalid endpoint users"},
        JsonCase{
            "users_misspelt",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"a.example.com","port":443,"user":[{"id":"u"}]}]}})",
            {},
            {},
            "Invalid endpoint users"},
        JsonCase{
            "vmess_users_empty",
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"a.example.com","port":443,"users":[]}]}})",
            {},
            {},
            "Invalid endpoint users"},
        JsonCase{
            "vless_users_without_objects",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"a.example.com","port":443,"users":["u"]}]}})",
            {},
            {},
            "Invalid endpoint users"},
        JsonCase{
            "empty_security_is_none",
            R"({"protocol":"trojan","settings":{)" + trojanServers +
                R"(},"streamSettings":{"network":"ws","security":"","wsSettings":{"path":"/e"}}})",
            {R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":443,"password":"pw"}]},"streamSettings":{"network":"ws","security":"none","wsSettings":{"path":"/e"}}})"},
            {"TROJAN"},
            ""},
        JsonCase{
            "splithttp_is_xhttp_with_alpn",
            R"({"protocol":"vless","settings":{)" + endpointVless +
                R"(},"streamSettings":{"network":"splithttp","security":"tls",
                 "tlsSettings":{"serverName":"x.example.com","alpn":["h3"]},"splithttpSettings":{"path":"/s","mode":"packet-up"}}})",
            {R"({"protocol":"vless","settings":{"vnext":[{"address":"v.example.com","port":443,"users":[{"id":"u"}]}]},"streamSettings":{"network":"xhttp","security":"tls","tlsSettings":{"serverName":"x.example.com","alpn":["h3"],"allowInsecure":false},"xhttpSettings":{"path":"/s","mode":"packet-up"}}})"},
            {"VLESS"},
            ""},
        JsonCase{
            "xhttp_alpn_of_thousands_of_entries_dropped",
            R"({"protocol":"vless","settings":{)" + endpointVless +
                R"(},"streamSettings":{"network":"xhttp","security":"tls","tlsSettings":{"alpn":[)" +
                [] {
                    // One entry plus 1500 more gives 1501. A list of this size costs only the alpn
                    // member: the route is still accepted and its tlsSettings keep allowInsecure
                    // alone, whereas the single h3 of the splithttp case above is kept.
                    std::string list = R"("h3")";
                    for (int i = 0; i < 1500; ++i)
                        list += R"(,"h3")";
                    return list;
                }() +
                "]}}}",
            {R"({"protocol":"vless","settings":{"vnext":[{"address":"v.example.com","port":443,"users":[{"id":"u"}]}]},"streamSettings":{"network":"xhttp","security":"tls","tlsSettings":{"allowInsecure":false}}})"},
            {"VLESS"},
            ""},
        JsonCase{
            "method_stands_for_network",
            R"({"protocol":"trojan","settings":{)" + trojanServers +
                R"(},"streamSettings":{"method":"ws","wsSettings":{"path":"/m"}}})",
            {R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":443,"password":"pw"}]},"streamSettings":{"network":"ws","security":"none","wsSettings":{"path":"/m"}}})"},
            {"TROJAN"},
            ""},
        JsonCase{
            "network_before_method",
            R"({"protocol":"trojan","settings":{)" + trojanServers +
                R"(},"streamSettings":{"network":"grpc","method":"ws","grpcSettings":{"serviceName":"g"}}})",
            {R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":443,"password":"pw"}]},"streamSettings":{"network":"grpc","security":"none","grpcSettings":{"serviceName":"g"}}})"},
            {"TROJAN"},
            ""},
        JsonCase{"method_kcp_refused",
                 R"({"protocol":"trojan","settings":{)" + trojanServers +
                     R"(},"streamSettings":{"method":"kcp"}})",
                 {},
                 {},
                 "Unsupported transport"}),
    [](const auto &test) { return std::string(test.param.name); });

// Used on the input side by xhttpFile, while vlessOutbound below spells out the same user for the
// expected side.
const std::string vlessUser = R"("vnext":[{"address":"v.example.com","port":443,"users":[{"id":"u"}]}])";
// Opens an expected outbound and stops after a comma, so whatever is appended must add at least
// one member and the closing brace.
const std::string vlessOutbound =
    R"({"protocol":"vless","settings":{"vnext":[{"address":"v.example.com","port":443,"users":[{"id":"u"}]}]},)";

// A file's vless outbound over xhttp with these xhttpSettings.
std::string xhttpFile(const std::string &settings)
{
    // `settings` is inserted as it stands and has to be a complete JSON value with its own braces.
    // Its nesting adds to that of the file: an extra object lies on level 4, so 19 arrays inside
    // it reach level 23 and the check on extra answers. With 99 arrays the text is 103 levels deep
    // and the general nesting limit refuses it first, which is why those two cases expect
    // different messages.
    return R"({"protocol":"vless","settings":{)" + vlessUser +
           R"(},"streamSettings":{"network":"xhttp","security":"reality","realitySettings":{"serverName":"r.example.com","publicKey":"PK"},"xhttpSettings":)" +
           settings + "}}";
}

// Gives the expected outbound for an input made by xhttpFile. The stream around xhttpSettings is
// the same on both sides, so a case shows only how those settings are rewritten. Unknown members
// such as acceptProxyProtocol disappear, known ones written beside the path move into extra, and
// an extra object that is already there wins over them.
std::string xhttpOutbound(const std::string &settings)
{
    return vlessOutbound +
           R"("streamSettings":{"network":"xhttp","security":"reality","realitySettings":{"serverName":"r.example.com","publicKey":"PK"},"xhttpSettings":)" +
           settings + "}}";
}

// A file's trojan outbound over tcp with these tcpSettings.
std::string headerFile(const std::string &network, const std::string &settings)
{
    // Unlike xhttpFile, this takes whole members such as "tcpSettings":{...} without outer braces.
    // The text must not be empty, because a comma is already written in front of it. No security
    // is given, which leaves the default to the parser.
    return R"({"protocol":"trojan","settings":{)" + trojanServers + R"(},"streamSettings":{"network":")" +
           network + R"(",)" + settings + "}}";
}

// Gives the expected outbound for an input made by headerFile, with the server written out in its
// rebuilt form. Network names are kept as given here: raw stays raw and its settings stay under
// rawSettings.
std::string headerOutbound(const std::string &network, const std::string &settings)
{
    // security none is spelled out because the parser adds it. Empty `settings` also leaves out
    // the comma, which is the expected result when a header is dropped: the stream remains, with
    // no tcpSettings at all.
    return R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":443,"password":"pw"}]},"streamSettings":{"network":")" +
           network + R"(","security":"none")" + (settings.empty() ? "" : "," + settings) + "}}";
}

// The parser gives this same message for a bad host, as bad_endpoint_host shows. The cases that
// use it therefore have valid addresses, so that only the blank or missing credential can be the
// cause. One such user is enough: the vmess case has a good first user and is still refused.
const std::string blankCredential = "Invalid proxy address or credential";

// What the engine needs beyond the basic fields, as configuration files write it.
INSTANTIATE_TEST_SUITE_P(
    EngineFieldsInFiles,
    JsonTable,
    ::testing::Values(
        JsonCase{
            "xhttp_extra",
            xhttpFile(
                R"({"path":"/x","mode":"stream-one","extra":{"xPaddingBytes":"64-512","noGRPCHeader":true,)"
                R"("headers":{"X-Client":"game","Host":"no.example.com"},"xmux":{"maxConnections":"2-4","cMaxReuseTimes":"64"},)"
                R"("downloadSettings":{"address":"2001:db8::9","port":2083,"network":"xhttp","security":"none",)"
                R"("xhttpSettings":{"path":"/d","host":"dl.example.org"}}}})"),
            {xhttpOutbound(
                R"({"path":"/x","mode":"stream-one","extra":{"xPaddingBytes":"64-512","noGRPCHeader":true,)"
                R"("headers":{"X-Client":"game"},"xmux":{"maxConnections":"2-4","cMaxReuseTimes":"64"},)"
                R"("downloadSettings":{"address":"2001:db8::9","port":2083,"network":"xhttp","security":"none",)"
                R"("xhttpSettings":{"host":"dl.example.org","path":"/d"}}}})")},
            {"VLESS"},
            ""},
        JsonCase{
            "xhttp_settings_beside_the_path_become_extra",
            xhttpFile(
                R"({"path":"/x","xPaddingBytes":300,"noSSEHeader":false,"scMaxEachPostBytes":"500000-1000000",)"
                R"("uplinkHTTPMethod":"PUT","acceptProxyProtocol":true})"),
            {xhttpOutbound(R"({"path":"/x","extra":{"xPaddingBytes":300,"noSSEHeader":false,)"
                           R"("scMaxEachPostBytes":"500000-1000000","uplinkHTTPMethod":"PUT"}})")},
            {"VLESS"},
            ""},
        JsonCase{"xhttp_extra_wins_over_settings_beside_it",
                 xhttpFile(R"({"path":"/x","noGRPCHeader":true,"extra":{"xPaddingBytes":"1-2"}})"),
                 {xhttpOutbound(R"({"path":"/x","extra":{"xPaddingBytes":"1-2"}})")},
                 {"VLESS"},
                 ""},
        JsonCase{"xhttp_extra_not_an_object_is_dropped",
                 xhttpFile(R"({"path":"/x","extra":"{}"})"),
                 {xhttpOutbound(R"({"path":"/x"})")},
                 {"VLESS"},
                 ""},
        JsonCase{"xhttp_extra_member_of_100k",
                 xhttpFile(R"({"extra":{"xPaddingKey":")" + std::string(100000, 'k') + R"("}})"),
                 {},
                 {},
                 "Invalid xhttp extra"},
        JsonCase{"xhttp_extra_20_deep",
                 xhttpFile(R"({"extra":{"xmux":)" + std::string(19, '[') + std::string(19, ']') + "}}"),
                 {},
                 {},
                 "Invalid xhttp extra"},
        JsonCase{"xhttp_extra_100_deep",
                 xhttpFile(R"({"extra":{"xmux":)" + std::string(99, '[') + std::string(99, ']') + "}}"),
                 {},
                 {},
                 "JSON nested too deeply"},
        JsonCase{"xhttp_extra_of_20k_refused",
                 xhttpFile(R"({"extra":{"headers":{)" +
                           [] {
                               // Builds twenty headers whose values are 1000 characters each. No
                               // single one is long, but together they make 20189 characters, so
                               // this case tests the size of extra as a whole, while the case with
                               // one member of 100000 characters tests a single long value. Both
                               // are refused rather than dropped.
                               std::string headers;
                               // The comma goes before every header but the first, which keeps the
                               // list valid JSON; otherwise the case would fail with a syntax
                               // error instead of the expected message.
                               for (int i = 0; i < 20; ++i)
                                   headers += (i ? "," : "") + std::string(R"("X-)") + std::to_string(i) +
                                              R"(":")" + std::string(1000, 'v') + R"(")";
                               return headers;
                           }() +
                           "}}}"),
                 {},
                 {},
                 "Invalid xhttp extra"},
        JsonCase{
            "tcp_header_request",
            headerFile(
                "tcp",
                R"("tcpSettings":{"header":{"type":"http","request":{"version":"1.1","method":"GET",)"
                R"j("path":["/a","/b"],"headers":{"Host":["cdn.example.com"],"User-Agent":["Mozilla/5.0 (X11; Linux)"],)j"
                R"("Connection":"keep-alive"},"extra":1},"response":{"status":"200"}}})"),
            {headerOutbound(
                "tcp",
                R"("tcpSettings":{"header":{"type":"http","request":{"version":"1.1","method":"GET",)"
                R"j("path":["/a","/b"],"headers":{"Host":["cdn.example.com"],"User-Agent":["Mozilla/5.0 (X11; Linux)"],)j"
                R"("Connection":["keep-alive"]}}}})")},
            {"TROJAN"},
            ""},
        JsonCase{"raw_settings_before_tcp_settings",
                 headerFile("raw",
                            R"("tcpSettings":{"header":{"type":"http","request":{"path":"/t"}}},)"
                            R"("rawSettings":{"header":{"type":"HTTP","request":{"path":"/r,/s"}}})"),
                 {headerOutbound(
                     "raw", R"("rawSettings":{"header":{"type":"http","request":{"path":["/r","/s"]}}})")},
                 {"TROJAN"},
                 ""},
        JsonCase{"header_without_request",
                 headerFile("tcp", R"("tcpSettings":{"header":{"type":"http"}})"),
                 {headerOutbound("tcp", R"("tcpSettings":{"header":{"type":"http"}})")},
                 {"TROJAN"},
                 ""},
        JsonCase{"header_of_another_type_dropped",
                 headerFile("tcp", R"("tcpSettings":{"header":{"type":"none"}})"),
                 {headerOutbound("tcp", "")},
                 {"TROJAN"},
                 ""},
        JsonCase{
            "header_name_with_colon_dropped",
            headerFile("tcp",
                       R"("tcpSettings":{"header":{"type":"http","request":{"headers":{"A:B":["x"]}}}})"),
            {headerOutbound("tcp", "")},
            {"TROJAN"},
            ""},
        JsonCase{"header_of_thirty_three_names_dropped",
                 headerFile(
                     "tcp",
                     R"("tcpSettings":{"header":{"type":"http","request":{"headers":{)" +
                         [] {
                             // Names N0 to N32 make 33 headers, each harmless by itself. Too many
                             // names drop the whole header object and the route is still accepted,
                             // in contrast to an oversized xhttp extra, which refuses the route. A
                             // name with a colon is treated in the same way, and neither case
                             // falls back to a header with only its type.
                             std::string names;
                             for (int i = 0; i < 33; ++i)
                                 names +=
                                     (i ? "," : "") + std::string(R"("N)") + std::to_string(i) + R"(":"v")";
                             return names;
                         }() +
                         "}}}}"),
                 {headerOutbound("tcp", "")},
                 {"TROJAN"},
                 ""},
        JsonCase{"header_of_ws_stream_dropped",
                 headerFile("ws", R"("tcpSettings":{"header":{"type":"http"}},"wsSettings":{"path":"/w"})"),
                 {headerOutbound("ws", R"("wsSettings":{"path":"/w"})")},
                 {"TROJAN"},
                 ""},
        JsonCase{
            "grpc_authority",
            headerFile("grpc",
                       R"("grpcSettings":{"serviceName":"tun","multiMode":true,"authority":"a.example.com",)"
                       R"("user_agent":"x","idle_timeout":60})"),
            {headerOutbound(
                "grpc",
                R"("grpcSettings":{"serviceName":"tun","multiMode":true,"authority":"a.example.com"})")},
            {"TROJAN"},
            ""},
        JsonCase{
            "vless_blank_id",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"v.example.com","port":443,"users":[{"id":"","flow":""}]}]}})",
            {},
            {},
            blankCredential},
        JsonCase{
            "vmess_second_user_without_id",
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"v.example.com","port":443,"users":[{"id":"u"},{"alterId":0}]}]}})",
            {},
            {},
            blankCredential},
        JsonCase{"flat_vless_blank_id",
                 R"({"protocol":"vless","settings":{"address":"f.example.com","port":443,"id":""}})",
                 {},
                 {},
                 blankCredential},
        JsonCase{
            "trojan_blank_password",
            R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":443,"password":""}]}})",
            {},
            {},
            blankCredential},
        JsonCase{
            "shadowsocks_without_password",
            R"({"outbounds":[{"protocol":"shadowsocks","settings":{"servers":[{"address":"s.example.com","port":8388,"method":"aes-128-gcm"}]}}]})",
            {},
            {},
            blankCredential}),
    [](const auto &test) { return std::string(test.param.name); });

// Each text fails for its own reason: an unclosed object, text after the end, a number with a
// leading zero, half of a surrogate pair, two numbers split by a comment, an open comment, and an
// unclosed string. If removing the comment joined 4 and 43, the fifth text would wrongly be read
// as 443. In the last one the slashes are inside a string and do not start a comment.
TEST(JsonText, SyntaxErrorsAreFormatErrors)
{
    // a comment never joins the tokens around it, and an open one swallows the rest
    for (const char *text : {"{", R"({"a":1} trailing)", R"({"a":01})", "{\"a\":\"\\ud800\"}",
                             R"({"a":4/**/43})", "// note\n{\"a\":1 /* open", "#\n{\"a\":\"x // y}"}) {
        try {
            parseProfiles(text);
            // Leaves the test at the first text that is accepted, so later texts are not tried in
            // that run.
            FAIL() << text;
        } catch (const ProfileFormatError &e) {
            // parse_error is part of the JSON library's own exception text. Finding it shows that
            // the library's error was passed on as a ProfileFormatError, the type callers catch,
            // with its details kept.
            EXPECT_NE(std::string(e.what()).find("parse_error"), std::string::npos) << e.what();
        }
    }
}

// Unsupported protocols and the bare string are skipped without counting, so the twenty places go
// to v0 to v19. Ports start at 1000, which makes the last route's endpoint end in 1019 and shows
// that order is kept and nothing is left out in between.
TEST(JsonText, ConfigurationGivesFirstTwentySupported)
{
    std::string text =
        R"({"log":{"loglevel":"warning"},"routing":{"rules":[]},"outbounds":[{"protocol":"freedom","tag":"direct"},)"
        R"({"protocol":"blackhole","settings":{}},"text")";
    for (int i = 0; i < 25; ++i)
        text += R"(,{"protocol":"vless","tag":"v)" + std::to_string(i) +
                R"(","settings":{"vnext":[{"address":"v.example.com","port":)" + std::to_string(1000 + i) +
                R"(,"users":[{"id":"u"}]}]}})";
    // This outbound would be refused if it were read, as one_bad_outbound_fails_all shows for a
    // short file. Here it comes after the twentieth supported one, so the file must still be
    // accepted.
    text += R"(,{"protocol":"vless","settings":"broken"}]})";
    const QList<ProxyProfile> profiles = parseProfiles(QString::fromStdString(text));
    ASSERT_EQ(profiles.size(), 20);
    EXPECT_EQ(profiles.front().tag, "v0");
    EXPECT_EQ(profiles.back().tag, "v19");
    EXPECT_EQ(profiles.back().endpoint(), "v.example.com:1019");
}

TEST(JsonText, ObjectOfTheMostMembersIsRead)
{
    std::string text =
        R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":1,"password":"p"}]})";
    // Counting from 2 allows for protocol and settings: 2 + 1022 makes exactly 1024 members. The
    // extra names are unknown to the parser and must not prevent the outbound from being read.
    for (int i = 2; i < 1024; ++i)
        text += ",\"k" + std::to_string(i) + "\":1";
    EXPECT_EQ(parseProfiles(QString::fromStdString(text + "}")).size(), 1);
}

// Only an array under outbounds marks a configuration. With an object there, the outer text is
// itself taken as the outbound and the odd member is ignored, so its protocol and settings still
// give one route.
TEST(JsonText, OutboundsThatIsNotAnArrayMeansASingleOutbound)
{
    const QList<ProxyProfile> profiles = parseProfiles(
        R"({"outbounds":{"x":1},"protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":1,"password":"p"}]}})");
    ASSERT_EQ(profiles.size(), 1);
    EXPECT_EQ(profiles[0].protocol, "trojan");
}

} // namespace
