#include "routes/proxy_profiles.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <string>

namespace {

// One input text → the single route it gives (compact outbound JSON and name), or the refusal.
struct ParseCase
{
    const char *name;
    std::string text;
    std::string outbound; // empty: the text is refused
    std::string tag;      // checked when not empty
    std::string error;    // checked when the text is refused
};

void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string parseError(const QString &text)
{
    try {
        parseProfiles(text);
    } catch (const ProfileFormatError &e) {
        return e.what();
    }
    return "(accepted)";
}

class LinkTable : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(LinkTable, GivesOutboundOrRefusal)
{
    const ParseCase &c = GetParam();
    const QString text = QString::fromStdString(c.text);
    if (c.outbound.empty()) {
        EXPECT_EQ(parseError(text), c.error);
        return;
    }
    const QList<ProxyProfile> profiles = parseProfiles(text);
    ASSERT_EQ(profiles.size(), 1);
    EXPECT_EQ(profiles[0].outboundText(), c.outbound);
    EXPECT_EQ(profiles[0].protocol.toStdString(), profiles[0].outbound["protocol"].get<std::string>());
    EXPECT_FALSE(profiles[0].outbound.contains("tag"));
    if (!c.tag.empty()) {
        EXPECT_EQ(profiles[0].tag.toStdString(), c.tag);
    }
}

const std::string unsupported = "Use VLESS, VMess, Trojan, SOCKS5, HTTP or an Xray JSON outbound";
const std::string badAddress = "Invalid proxy address or credential";
const std::string uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
const std::string tooLong = "Link parameter too long";
const std::string value2048(2048, 'v');
const std::string value2049(2049, 'v');

// "vmess://" followed by the Base64 of `json`.
std::string vmessLink(const std::string &json)
{
    return "vmess://" + QByteArray::fromStdString(json).toBase64().toStdString();
}

std::string vmessWithScy(const std::string &scy)
{
    return vmessLink(R"({"add":"vm.example.com","port":443,"id":"u","scy":)" + scy + "}");
}

std::string vmessOutbound(const std::string &security)
{
    return R"({"protocol":"vmess","settings":{"vnext":[{"address":"vm.example.com","port":443,"users":[{"id":"u","alterId":0,"security":)" +
           security + R"(}]}]},"streamSettings":{"network":"tcp","security":"none"}})";
}

// A vless link with every kept parameter at 2048 characters, and `longKey` (if any) at 2049.
std::string linkWithValues(const std::string &longKey = "")
{
    std::string link = "vless://u@x.example.com:443?security=reality&type=xhttp";
    for (const char *key :
         {"sni", "path", "host", "serviceName", "pbk", "sid", "spx", "fp", "mode", "flow", "encryption"})
        link += std::string("&") + key + "=" + (key == longKey ? value2049 : value2048);
    return link;
}

std::string outboundWithValues()
{
    const std::string v = "\"" + value2048 + "\"";
    return R"({"protocol":"vless","settings":{"vnext":[{"address":"x.example.com","port":443,"users":[{"id":"u","encryption":)" +
           v + R"(,"flow":)" + v +
           R"(}]}]},"streamSettings":{"network":"xhttp","security":"reality","realitySettings":{"serverName":)" +
           v + R"(,"fingerprint":)" + v + R"(,"publicKey":)" + v + R"(,"shortId":)" + v + R"(,"spiderX":)" +
           v + R"(},"xhttpSettings":{"host":)" + v + R"(,"path":)" + v + R"(,"mode":)" + v + "}}}";
}

INSTANTIATE_TEST_SUITE_P(
    Links,
    LinkTable,
    ::testing::Values(
        ParseCase{
            "vless_ipv6_reality_ws_fragment",
            "vless://" + uuid + "@[2001:db8::1]:443?type=ws&security=reality#Home",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"2001:db8::1","port":443,"users":[{"id":")" +
                uuid +
                R"(","encryption":"none"}]}]},"streamSettings":{"network":"ws","security":"reality","realitySettings":{"serverName":"","fingerprint":"chrome","publicKey":"","shortId":"","spiderX":""},"wsSettings":{}}})",
            "Home", ""},
        ParseCase{
            "vless_tls_grpc_flow",
            "vless://" + uuid +
                "@Example.COM:8443?security=tls&sni=cdn.example.com&fp=firefox&type=grpc"
                "&serviceName=gun&flow=xtls-rprx-vision&encryption=none&alpn=h2&allowInsecure=1#Tls%20gRPC",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"example.com","port":8443,"users":[{"id":")" +
                uuid +
                R"(","encryption":"none","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"grpc","security":"tls","tlsSettings":{"serverName":"cdn.example.com","allowInsecure":false,"fingerprint":"firefox"},"grpcSettings":{"serviceName":"gun"}}})",
            "Tls gRPC", ""},
        ParseCase{
            "vless_reality_tcp_all_fields",
            "VLESS://id%40x@1.2.3.4:443?security=reality&sni=www.example.com&fp=safari&pbk=PUBKEY&sid=ab12"
            "&spx=%2F&type=tcp&headerType=none",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"1.2.3.4","port":443,"users":[{"id":"id@x","encryption":"none"}]}]},"streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"www.example.com","fingerprint":"safari","publicKey":"PUBKEY","shortId":"ab12","spiderX":"/"}}})",
            "1.2.3.4", ""},
        ParseCase{
            "vless_splithttp_is_xhttp",
            "vless://u@x.example.com:443?type=splithttp&path=%2Fup&host=h.example.com&mode=auto&encryption=",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"x.example.com","port":443,"users":[{"id":"u","encryption":""}]}]},"streamSettings":{"network":"xhttp","security":"none","xhttpSettings":{"host":"h.example.com","path":"/up","mode":"auto"}}})",
            "", ""},
        ParseCase{
            "vless_httpupgrade_empty_host_kept",
            "vless://u@x.example.com:80?type=httpupgrade&host=&path=/ws+a",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"x.example.com","port":80,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"httpupgrade","security":"none","httpupgradeSettings":{"host":"","path":"/ws a"}}})",
            "", ""},
        ParseCase{
            "vless_ws_path_and_host",
            "vless://u@x.example.com:80?type=ws&path=/ray&host=h.example.com&security=",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"x.example.com","port":80,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"ws","security":"none","wsSettings":{"path":"/ray","headers":{"Host":"h.example.com"}}}})",
            "", ""},
        ParseCase{"vless_ws_host_with_a_line_break_refused",
                  "vless://u@x.example.com:80?type=ws&path=/ray&host=h.example.com%0D%0AX-Extra:%201", "", "",
                  "Invalid transport text"},
        ParseCase{"vless_ws_path_with_a_tab_refused", "vless://u@x.example.com:80?type=ws&path=/r%09ay", "",
                  "", "Invalid transport text"},
        ParseCase{"vless_h2_refused", "vless://u@x.example.com:443?type=h2", "", "",
                  "Use JSON for this transport"},
        ParseCase{"vless_xtls_refused", "vless://u@x.example.com:443?security=xtls", "", "",
                  "Use JSON for this transport"},
        ParseCase{"vless_without_port", "vless://u@x.example.com?type=ws", "", "", unsupported},
        ParseCase{"vless_empty_port", "vless://u@x.example.com:/", "", "", unsupported},
        ParseCase{"vless_without_authority", "vless:u@x.example.com:443", "", "", unsupported},
        ParseCase{
            "trojan_defaults", "trojan://secret@example.com:443",
            R"({"protocol":"trojan","settings":{"servers":[{"address":"example.com","port":443,"password":"secret"}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"","allowInsecure":false}}})",
            "example.com", ""},
        ParseCase{
            "trojan_security_none_password_with_colon",
            "trojan://user:p+w@example.com:8080?security=none&allowInsecure=1&remarks=From%20query",
            R"({"protocol":"trojan","settings":{"servers":[{"address":"example.com","port":8080,"password":"user:p+w"}]},"streamSettings":{"network":"tcp","security":"none"}})",
            "From query", ""},
        ParseCase{
            "socks5_without_user", "socks5://10.0.0.1:1080",
            R"({"protocol":"socks","settings":{"servers":[{"address":"10.0.0.1","port":1080}]},"streamSettings":{"network":"tcp","security":"none"}})",
            "10.0.0.1", ""},
        ParseCase{
            "socks_password_with_colon", "socks://alice:pa:ss@proxy.example.com:1080#S",
            R"({"protocol":"socks","settings":{"servers":[{"address":"proxy.example.com","port":1080,"users":[{"user":"alice","pass":"pa:ss"}]}]},"streamSettings":{"network":"tcp","security":"none"}})",
            "S", ""},
        ParseCase{
            "http_user_without_password", "http://bob@proxy.example.com:80",
            R"({"protocol":"http","settings":{"servers":[{"address":"proxy.example.com","port":80,"users":[{"user":"bob","pass":""}]}]},"streamSettings":{"network":"tcp","security":"none"}})",
            "", ""},
        ParseCase{
            "vmess_ws_tls_text_port",
            "vmess://"
            "eyJ2IjoiMiIsInBzIjoiVk0gJTIzMSIsImFkZCI6InZtLmV4YW1wbGUuY29tIiwicG9ydCI6IjQ0MyIsImlkIjoiYjgzMTM4"
            "MWQtNjMyNC00ZDUzLWFkNGYtOGNkYTQ4YjMwODExIiwiYWlkIjoiMCIsInNjeSI6ImF1dG8iLCJuZXQiOiJ3cyIsInR5cGUi"
            "OiJub25l"
            "IiwiaG9zdCI6ImNkbi5leGFtcGxlLmNvbSIsInBhdGgiOiIvdm0iLCJ0bHMiOiJ0bHMiLCJzbmkiOiJ2bS5leGFtcGxlLmNv"
            "bSIsImZw"
            "IjoiY2hyb21lIn0=",
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"vm.example.com","port":443,"users":[{"id":")" +
                uuid +
                R"(","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":"vm.example.com","allowInsecure":false,"fingerprint":"chrome"},"wsSettings":{"path":"/vm","headers":{"Host":"cdn.example.com"}}}})",
            "VM #1", ""},
        ParseCase{
            "vmess_number_fields_and_defaults",
            "vmess://eyJhZGQiOiIxLjIuMy40IiwicG9ydCI6ODA4MCwiaWQiOiJ1LTEiLCJhaWQiOjJ9",
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"1.2.3.4","port":8080,"users":[{"id":"u-1","alterId":2,"security":"auto"}]}]},"streamSettings":{"network":"tcp","security":"none"}})",
            "1.2.3.4", ""},
        ParseCase{
            "vmess_url_safe_unpadded_httpupgrade_name",
            "vmess://"
            "eyJhZGQiOiJhLmV4YW1wbGUuY29tIiwicG9ydCI6IjgwIiwiaWQiOiJ1LTIiLCJuZXQiOiJodHRwdXBncmFkZSIsInNjeSI6"
            "Im5vbmUiLCJwcyI6bnVsbCwibmFtZSI6IkJ5JTIwbmFtZSJ9",
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"a.example.com","port":80,"users":[{"id":"u-2","alterId":0,"security":"none"}]}]},"streamSettings":{"network":"httpupgrade","security":"none","httpupgradeSettings":{"host":"","path":""}}})",
            "By name", ""},
        ParseCase{"vmess_not_an_object", "vmess://WzFd", "", "", "Invalid VMess link"},
        ParseCase{"vmess_bad_base64", "vmess://not*base64", "", "", "Invalid Base64"},
        ParseCase{
            "vmess_kcp_refused",
            "vmess://eyJhZGQiOiAiYS5leGFtcGxlLmNvbSIsICJwb3J0IjogIjgwIiwgImlkIjogInUiLCAibmV0IjogImtjcCJ9",
            "", "", "Use JSON for this transport"},
        ParseCase{"vmess_scy_object_is_auto", vmessWithScy(R"({"cipher":"aes"})"), vmessOutbound(R"("auto")"),
                  "", ""},
        ParseCase{"vmess_scy_number_is_auto", vmessWithScy("7"), vmessOutbound(R"("auto")"), "", ""},
        ParseCase{"vmess_scy_2048_kept", vmessWithScy('"' + value2048 + '"'),
                  vmessOutbound('"' + value2048 + '"'), "", ""},
        ParseCase{"vmess_scy_2049_is_auto", vmessWithScy('"' + value2049 + '"'), vmessOutbound(R"("auto")"),
                  "", ""},
        ParseCase{"vmess_long_path",
                  vmessLink(R"({"add":"vm.example.com","port":443,"id":"u","net":"ws","path":")" + value2049 +
                            R"("})"),
                  "", "", tooLong},
        ParseCase{"vless_values_at_2048", linkWithValues(), outboundWithValues(), "x.example.com", ""},
        ParseCase{"vless_long_sni", linkWithValues("sni"), "", "", tooLong},
        ParseCase{"vless_long_path", linkWithValues("path"), "", "", tooLong},
        ParseCase{"vless_long_host", linkWithValues("host"), "", "", tooLong},
        ParseCase{"vless_long_service_name", linkWithValues("serviceName"), "", "", tooLong},
        ParseCase{"vless_long_pbk", linkWithValues("pbk"), "", "", tooLong},
        ParseCase{"vless_long_sid", linkWithValues("sid"), "", "", tooLong},
        ParseCase{"vless_long_spx", linkWithValues("spx"), "", "", tooLong},
        ParseCase{"vless_long_fp", linkWithValues("fp"), "", "", tooLong},
        ParseCase{"vless_long_mode", linkWithValues("mode"), "", "", tooLong},
        ParseCase{"vless_long_flow", linkWithValues("flow"), "", "", tooLong},
        ParseCase{"vless_long_encryption", linkWithValues("encryption"), "", "", tooLong},
        ParseCase{
            "ss_sip002_base64_userinfo", "ss://YWVzLTI1Ni1nY206cGFzczp3b3Jk@ss.example.com:8388#SS%20one",
            R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"ss.example.com","port":8388,"method":"aes-256-gcm","password":"pass:word"}]}})",
            "SS one", ""},
        ParseCase{
            "ss_plain_userinfo", "ss://chacha20-ietf-poly1305:secret@1.2.3.4:443",
            R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"1.2.3.4","port":443,"method":"chacha20-ietf-poly1305","password":"secret"}]}})",
            "1.2.3.4", ""},
        ParseCase{
            "ss_legacy_form", "ss://YWVzLTEyOC1nY206cHdANS42LjcuODo4Mzg4#Legacy",
            R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"5.6.7.8","port":8388,"method":"aes-128-gcm","password":"pw"}]}})",
            "Legacy", ""},
        ParseCase{"ss_plugin_refused",
                  "ss://YWVzLTI1Ni1nY206cGFzczp3b3Jk@ss.example.com:8388?plugin=obfs-local%3Bobfs%3Dhttp#x",
                  "", "", "Shadowsocks plugins are unsupported"},
        ParseCase{
            "ss_question_mark_after_fragment",
            "ss://YWVzLTI1Ni1nY206cGFzczp3b3Jk@ss.example.com:8388#name?plugin=x",
            R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"ss.example.com","port":8388,"method":"aes-256-gcm","password":"pass:word"}]}})",
            "name?plugin=x", ""},
        ParseCase{
            "ss_name_from_remarks", "ss://aes-256-gcm:pw@ss.example.com:8388/?remarks=Hello+there",
            R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"ss.example.com","port":8388,"method":"aes-256-gcm","password":"pw"}]}})",
            "Hello there", ""},
        ParseCase{"ss_without_port", "ss://aes-256-gcm:pw@ss.example.com", "", "",
                  "Invalid Shadowsocks link"},
        ParseCase{"ss_without_method", "ss://OnB3@ss.example.com:8388", "", "", "Invalid Shadowsocks link"},
        ParseCase{"ss_prefix_in_capitals", "SS://aes-256-gcm:pw@ss.example.com:8388", "", "", unsupported},
        ParseCase{"vmess_prefix_in_capitals", "VMESS://eyJhZGQiOiIxLjIuMy40In0=", "", "", unsupported},
        ParseCase{"plain_text", "hello world", "", "", unsupported},
        ParseCase{"https_link", "https://example.com:443/sub", "", "", unsupported},
        ParseCase{"single_label_host", "vless://u@localhost:443", "", "", badAddress},
        ParseCase{"port_zero", "trojan://p@example.com:0", "", "", badAddress},
        ParseCase{"port_too_large", "trojan://p@example.com:65536", "", "", badAddress},
        ParseCase{"empty_credential", "vless://@example.com:443", "", "", badAddress},
        ParseCase{"long_credential", "trojan://" + std::string(2049, 'k') + "@example.com:443", "", "",
                  badAddress},
        ParseCase{"unspecified_address", "trojan://p@[::]:443", "", "", badAddress},
        ParseCase{"port_not_digits", "vless://u@example.com:44x3", "", "", "Invalid port in URI"},
        ParseCase{"unclosed_ipv6", "vless://u@[2001:db8::1:443", "", "", "Missing \"]\" in URI host"},
        ParseCase{"bad_user_info_escape", "trojan://pa%zz@example.com:443", "", "",
                  "Invalid percent-encoding in URI user info"},
        ParseCase{"bad_query_utf8", "vless://u@example.com:443?type=%FF", "", "",
                  "Invalid percent-encoding in URI query"}),
    [](const auto &test) { return std::string(test.param.name); });

std::string repeated(const std::string &piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

const std::string vmessPlain = R"({"add":"vm.example.com","port":443,"id":"u"})";

// Shapes that other clients export: HTTP header obfuscation on tcp and raw.
INSTANTIATE_TEST_SUITE_P(
    ExportedShapes,
    LinkTable,
    ::testing::Values(
        ParseCase{
            "vless_tcp_http_header_lists",
            "vless://" + uuid +
                "@x.example.com:80?type=tcp&headerType=http&host=a.example.com,%20b.example.com&path=/one,/two#Hdr",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"x.example.com","port":80,"users":[{"id":")" +
                uuid +
                R"(","encryption":"none"}]}]},"streamSettings":{"network":"tcp","security":"none","tcpSettings":{"header":{"type":"http","request":{"path":["/one","/two"],"headers":{"Host":["a.example.com","b.example.com"]}}}}}})",
            "Hdr", ""},
        ParseCase{
            "trojan_raw_http_header_host_only",
            "trojan://pw@t.example.com:443?type=raw&headerType=http&host=cdn.example.net&sni=t.example.com",
            R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":443,"password":"pw"}]},"streamSettings":{"network":"raw","security":"tls","tlsSettings":{"serverName":"t.example.com","allowInsecure":false},"rawSettings":{"header":{"type":"http","request":{"headers":{"Host":["cdn.example.net"]}}}}}})",
            "", ""},
        ParseCase{
            "ss_http_header",
            "ss://YWVzLTEyOC1nY206c2VjcmV0@s.example.com:8080?type=tcp&headerType=http&host=h.example.org&path=%2Fa#SS",
            R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"s.example.com","port":8080,"method":"aes-128-gcm","password":"secret"}]},"streamSettings":{"network":"tcp","security":"none","tcpSettings":{"header":{"type":"http","request":{"path":["/a"],"headers":{"Host":["h.example.org"]}}}}}})",
            "SS", ""},
        ParseCase{
            "ss_header_none_keeps_plain_form",
            "ss://YWVzLTEyOC1nY206c2VjcmV0@s.example.com:8080?type=tcp&headerType=none",
            R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"s.example.com","port":8080,"method":"aes-128-gcm","password":"secret"}]}})",
            "", ""},
        ParseCase{
            "ss_ws_without_security", "ss://YWVzLTEyOC1nY206c2VjcmV0@s.example.com:8080?type=ws",
            R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"s.example.com","port":8080,"method":"aes-128-gcm","password":"secret"}]},"streamSettings":{"network":"ws","security":"none","wsSettings":{}}})",
            "", ""},
        ParseCase{
            "vmess_tcp_http_header",
            vmessLink(
                R"({"add":"vm.example.com","port":"80","id":"u","net":"tcp","type":"http","host":"h1.example.com,h2.example.com","path":"/x"})"),
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"vm.example.com","port":80,"users":[{"id":"u","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"tcp","security":"none","tcpSettings":{"header":{"type":"http","request":{"path":["/x"],"headers":{"Host":["h1.example.com","h2.example.com"]}}}}}})",
            "", ""}),
    [](const auto &test) { return std::string(test.param.name); });

// VMess as other clients write it: service name under "path", REALITY keys, alpn, a trailing remark,
// the URL form.
INSTANTIATE_TEST_SUITE_P(
    ExportedVmessShapes,
    LinkTable,
    ::testing::Values(
        ParseCase{
            "vmess_grpc_service_from_path",
            vmessLink(
                R"({"add":"vm.example.com","port":443,"id":"u","net":"grpc","path":"svc","tls":"tls","sni":"s.example.com"})"),
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"vm.example.com","port":443,"users":[{"id":"u","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"grpc","security":"tls","tlsSettings":{"serverName":"s.example.com","allowInsecure":false},"grpcSettings":{"serviceName":"svc"}}})",
            "", ""},
        ParseCase{
            "vmess_grpc_service_name_first",
            vmessLink(
                R"({"add":"vm.example.com","port":443,"id":"u","net":"grpc","serviceName":"named","path":"other"})"),
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"vm.example.com","port":443,"users":[{"id":"u","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"grpc","security":"none","grpcSettings":{"serviceName":"named"}}})",
            "", ""},
        ParseCase{
            "vmess_reality",
            vmessLink(
                R"({"add":"vm.example.com","port":443,"id":"u","net":"raw","tls":"reality","sni":"r.example.com","pbk":"PK","sid":"1f","spx":"/s","fp":"edge"})"),
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"vm.example.com","port":443,"users":[{"id":"u","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"raw","security":"reality","realitySettings":{"serverName":"r.example.com","fingerprint":"edge","publicKey":"PK","shortId":"1f","spiderX":"/s"}}})",
            "", ""},
        ParseCase{
            "vmess_xhttp_tls_alpn",
            vmessLink(
                R"({"add":"vm.example.com","port":443,"id":"u","net":"xhttp","tls":"tls","alpn":"h3","path":"/v"})"),
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"vm.example.com","port":443,"users":[{"id":"u","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"xhttp","security":"tls","tlsSettings":{"serverName":"","allowInsecure":false,"alpn":["h3"]},"xhttpSettings":{"host":"","path":"/v"}}})",
            "", ""},
        ParseCase{"vmess_remark", vmessLink(vmessPlain) + "#Remark%20one", vmessOutbound(R"("auto")"),
                  "Remark one", ""},
        ParseCase{"vmess_ps_before_remark",
                  vmessLink(R"({"add":"vm.example.com","port":443,"id":"u","ps":"From ps"})") + "#Other",
                  vmessOutbound(R"("auto")"), "From ps", ""},
        ParseCase{"vmess_remark_before_name",
                  vmessLink(R"({"add":"vm.example.com","port":443,"id":"u","name":"From name"})") + "#Remark",
                  vmessOutbound(R"("auto")"), "Remark", ""},
        ParseCase{"vmess_remark_of_100k_is_cut", vmessLink(vmessPlain) + "#" + std::string(100000, 'r'),
                  vmessOutbound(R"("auto")"), std::string(140, 'r'), ""},
        ParseCase{
            "vmess_url_form",
            "vmess://" + uuid +
                "@vm.example.com:443?type=ws&security=tls&sni=vm.example.com&path=%2Fw&host=cdn.example.com"
                "&encryption=aes-128-gcm#Url",
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"vm.example.com","port":443,"users":[{"id":")" +
                uuid +
                R"(","alterId":0,"security":"aes-128-gcm"}]}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":"vm.example.com","allowInsecure":false},"wsSettings":{"path":"/w","headers":{"Host":"cdn.example.com"}}}})",
            "Url", ""},
        ParseCase{
            "vmess_url_form_reality",
            "vmess://u@1.2.3.4:8443?security=reality&sni=r.example.com&pbk=PK&sid=ab",
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"1.2.3.4","port":8443,"users":[{"id":"u","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"r.example.com","fingerprint":"chrome","publicKey":"PK","shortId":"ab","spiderX":""}}})",
            "1.2.3.4", ""},
        ParseCase{"vmess_url_form_without_port", "vmess://u@vm.example.com?type=ws", "", "", unsupported},
        ParseCase{"vmess_url_form_without_id", "vmess://@vm.example.com:443", "", "", badAddress}),
    [](const auto &test) { return std::string(test.param.name); });

// Ports left out, alpn lists, SOCKS users in Base64.
INSTANTIATE_TEST_SUITE_P(
    ExportedUrlShapes,
    LinkTable,
    ::testing::Values(
        ParseCase{
            "trojan_without_port_is_443", "trojan://pw@t.example.com#T",
            R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":443,"password":"pw"}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"","allowInsecure":false}}})",
            "T", ""},
        ParseCase{
            "vless_xhttp_tls_alpn_list",
            "vless://u@x.example.com:443?type=xhttp&security=tls&sni=x.example.com&alpn=h3,h2&path=%2Fx",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"x.example.com","port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"xhttp","security":"tls","tlsSettings":{"serverName":"x.example.com","allowInsecure":false,"alpn":["h3","h2"]},"xhttpSettings":{"path":"/x"}}})",
            "", ""},
        ParseCase{"vless_xhttp_long_alpn",
                  "vless://u@x.example.com:443?type=xhttp&security=tls&alpn=" + value2049, "", "", tooLong},
        ParseCase{"header_path_of_thousands_of_entries",
                  "vless://u@x.example.com:80?type=tcp&headerType=http&path=" + repeated("/,", 1500), "", "",
                  tooLong},
        ParseCase{
            "socks_base64_user_info", "socks://YWxpY2U6czNjcmV0@p.example.com:1080#Sock",
            R"({"protocol":"socks","settings":{"servers":[{"address":"p.example.com","port":1080,"users":[{"user":"alice","pass":"s3cret"}]}]},"streamSettings":{"network":"tcp","security":"none"}})",
            "Sock", ""},
        ParseCase{
            "socks5_url_safe_base64_escaped_padding", "socks5://YWI-OmM_ZA%3D%3D@p.example.com:1080",
            R"({"protocol":"socks","settings":{"servers":[{"address":"p.example.com","port":1080,"users":[{"user":"ab>","pass":"c?d"}]}]},"streamSettings":{"network":"tcp","security":"none"}})",
            "", ""},
        ParseCase{
            "socks_base64_escaped_slash", "socks://YWI+OmM%2FZA@p.example.com:1080",
            R"({"protocol":"socks","settings":{"servers":[{"address":"p.example.com","port":1080,"users":[{"user":"ab>","pass":"c?d"}]}]},"streamSettings":{"network":"tcp","security":"none"}})",
            "", ""},
        ParseCase{
            "socks_user_decoding_to_binary_kept", "socks://bob@p.example.com:1080",
            R"({"protocol":"socks","settings":{"servers":[{"address":"p.example.com","port":1080,"users":[{"user":"bob","pass":""}]}]},"streamSettings":{"network":"tcp","security":"none"}})",
            "", ""},
        ParseCase{
            "socks_user_decoding_without_colon_kept", "socks://anVzdHVzZXI=@p.example.com:1080",
            R"({"protocol":"socks","settings":{"servers":[{"address":"p.example.com","port":1080,"users":[{"user":"anVzdHVzZXI=","pass":""}]}]},"streamSettings":{"network":"tcp","security":"none"}})",
            "", ""},
        ParseCase{
            "socks_user_decoding_to_control_kept", "socks://YWI6AWM=@p.example.com:1080",
            R"({"protocol":"socks","settings":{"servers":[{"address":"p.example.com","port":1080,"users":[{"user":"YWI6AWM=","pass":""}]}]},"streamSettings":{"network":"tcp","security":"none"}})",
            "", ""},
        ParseCase{
            "socks_legacy_whole_body", "socks://Ym9iOnB3QDEwLjIuMy40OjEwODA=#Legacy",
            R"({"protocol":"socks","settings":{"servers":[{"address":"10.2.3.4","port":1080,"users":[{"user":"bob","pass":"pw"}]}]},"streamSettings":{"network":"tcp","security":"none"}})",
            "Legacy", ""},
        ParseCase{"socks_legacy_bad_base64", "socks://not*base64#x", "", "", unsupported},
        ParseCase{"socks_legacy_binary", "socks:///zr+AA==", "", "", unsupported},
        ParseCase{"socks_legacy_without_port", "socks://Ym9iOnB3QDEwLjIuMy40", "", "", unsupported},
        ParseCase{"socks_legacy_text_without_colon", "socks://cGxhaW4gdGV4dA==", "", "", unsupported}),
    [](const auto &test) { return std::string(test.param.name); });

// The percent-encoded form of a query value.
std::string encoded(const std::string &value)
{
    return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

const std::string xhttpLink =
    "vless://u@x.example.com:443?type=xhttp&security=tls&sni=x.example.com&path=%2Fx"
    "&mode=packet-up&extra=";
const std::string xhttpServer =
    R"({"protocol":"vless","settings":{"vnext":[{"address":"x.example.com","port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"xhttp","security":"tls","tlsSettings":{"serverName":"x.example.com","allowInsecure":false},"xhttpSettings":{"path":"/x","mode":"packet-up")";

// An xhttp "extra" of every kind of member: kept, of the wrong type, unknown, the host header the engine
// refuses, and a download stream with its own server and a nested download stream of its own.
const std::string fullExtra =
    R"({"xPaddingBytes":"100-900","noGRPCHeader":true,"noSSEHeader":"yes","scMaxBufferedPosts":30,)"
    R"("headers":{"X-Trace":"k1","host":"drop.example.com"},"xmux":{"maxConcurrency":"4-8","hKeepAlivePeriod":30,"bogus":1},)"
    R"("unknown":{"deep":[1,2]},"downloadSettings":{"address":"dl.example.net","port":8443,"network":"xhttp",)"
    R"("security":"tls","tlsSettings":{"serverName":"dl.example.net","allowInsecure":true},"sockopt":{"mark":1},)"
    R"("xhttpSettings":{"path":"/down","extra":{"downloadSettings":{"address":"x.example.org"},"xPaddingBytes":200}}}})";
const std::string fullExtraKept =
    R"({"xPaddingBytes":"100-900","noGRPCHeader":true,"scMaxBufferedPosts":30,"headers":{"X-Trace":"k1"},)"
    R"("xmux":{"maxConcurrency":"4-8","hKeepAlivePeriod":30},"downloadSettings":{"address":"dl.example.net",)"
    R"("port":8443,"network":"xhttp","security":"tls","tlsSettings":{"serverName":"dl.example.net","allowInsecure":false},)"
    R"("xhttpSettings":{"path":"/down","extra":{"xPaddingBytes":200}}}})";

std::string nested(int depth)
{
    return R"({"xmux":)" + repeated("[", depth) + repeated("]", depth) + "}";
}

const std::string extraRefused = "Invalid xhttp extra";

// What the engine needs beyond the basic fields: xhttp settings, fingerprints, gRPC authority and
// mode, the old server-name parameter of Trojan, Outline keys, Shadowsocks over ws and httpupgrade.
INSTANTIATE_TEST_SUITE_P(
    EngineFields,
    LinkTable,
    ::testing::Values(
        ParseCase{"xhttp_extra", xhttpLink + encoded(fullExtra),
                  xhttpServer + R"(,"extra":)" + fullExtraKept + "}}}", "", ""},
        ParseCase{"xhttp_extra_of_unknown_members_only", xhttpLink + encoded(R"({"later":true})"),
                  xhttpServer + "}}}", "", ""},
        ParseCase{"xhttp_extra_not_json", xhttpLink + "%7Bnot", "", "", extraRefused},
        ParseCase{"xhttp_extra_not_an_object", xhttpLink + encoded("[1]"), "", "", extraRefused},
        ParseCase{"xhttp_extra_100_deep", xhttpLink + encoded(nested(100)), "", "", extraRefused},
        ParseCase{"xhttp_extra_17_deep", xhttpLink + encoded(nested(16)), "", "", extraRefused},
        ParseCase{"xhttp_extra_15_deep", xhttpLink + encoded(nested(14)), xhttpServer + "}}}", "", ""},
        ParseCase{"xhttp_extra_member_over_2048",
                  xhttpLink + encoded(R"({"xPaddingKey":")" + value2049 + R"("})"), "", "", extraRefused},
        ParseCase{"xhttp_extra_member_of_100k",
                  xhttpLink + encoded(R"({"xPaddingKey":")" + std::string(100000, 'k') + R"("})"), "", "",
                  tooLong},
        ParseCase{"xhttp_extra_download_server_refused",
                  xhttpLink + encoded(R"({"downloadSettings":{"address":"-bad-","network":"xhttp"}})"), "",
                  "", badAddress},
        ParseCase{"xhttp_extra_header_with_a_line_break_refused",
                  xhttpLink + encoded(R"({"headers":{"X-Client":"game\r\nX-Extra: 1"}})"), "", "",
                  "Invalid transport text"},
        ParseCase{"xhttp_extra_download_transport_refused",
                  xhttpLink + encoded(R"({"downloadSettings":{"network":"kcp"}})"), "", "",
                  "Unsupported transport"},
        ParseCase{
            "vmess_tls_fingerprint",
            vmessLink(
                R"({"add":"vm.example.com","port":443,"id":"u","net":"ws","tls":"tls","sni":"vm.example.com",)"
                R"("fp":"firefox","path":"/w"})"),
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"vm.example.com","port":443,"users":[{"id":"u","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":"vm.example.com","allowInsecure":false,"fingerprint":"firefox"},"wsSettings":{"path":"/w"}}})",
            "", ""},
        ParseCase{
            "vmess_tls_empty_fingerprint_left_out",
            vmessLink(R"({"add":"vm.example.com","port":443,"id":"u","tls":"tls","fp":""})"),
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"vm.example.com","port":443,"users":[{"id":"u","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"","allowInsecure":false}}})",
            "", ""},
        ParseCase{
            "grpc_authority_and_multi",
            "vless://u@g.example.com:443?type=grpc&security=tls&sni=g.example.com&serviceName=tun&mode=multi"
            "&authority=front.example.com",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"g.example.com","port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"grpc","security":"tls","tlsSettings":{"serverName":"g.example.com","allowInsecure":false},"grpcSettings":{"serviceName":"tun","multiMode":true,"authority":"front.example.com"}}})",
            "", ""},
        ParseCase{
            "grpc_gun_mode_is_the_default",
            "trojan://pw@g.example.com:443?type=grpc&serviceName=tun&mode=gun&authority=",
            R"({"protocol":"trojan","settings":{"servers":[{"address":"g.example.com","port":443,"password":"pw"}]},"streamSettings":{"network":"grpc","security":"tls","tlsSettings":{"serverName":"","allowInsecure":false},"grpcSettings":{"serviceName":"tun"}}})",
            "", ""},
        ParseCase{"grpc_long_authority", "vless://u@g.example.com:443?type=grpc&authority=" + value2049, "",
                  "", tooLong},
        ParseCase{
            "trojan_peer_names_the_server", "trojan://pw@198.51.100.7:443?peer=front.example.com&sni=#Peer",
            R"({"protocol":"trojan","settings":{"servers":[{"address":"198.51.100.7","port":443,"password":"pw"}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"front.example.com","allowInsecure":false}}})",
            "Peer", ""},
        ParseCase{
            "trojan_sni_before_peer",
            "trojan://pw@198.51.100.7:443?peer=front.example.com&sni=real.example.com",
            R"({"protocol":"trojan","settings":{"servers":[{"address":"198.51.100.7","port":443,"password":"pw"}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"real.example.com","allowInsecure":false}}})",
            "", ""},
        ParseCase{
            "outline_access_key",
            "ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpvdXRsaW5lLXNlY3JldA@203.0.113.9:8443/?outline=1#Key",
            R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"203.0.113.9","port":8443,"method":"chacha20-ietf-poly1305","password":"outline-secret"}]}})",
            "Key", ""},
        ParseCase{
            "ss_ws_tls",
            "ss://YWVzLTEyOC1nY206c2VjcmV0@s.example.com:443?type=ws&security=tls&sni=s.example.com"
            "&host=cdn.example.org&path=%2Fss&fp=chrome&allowInsecure=1#WS",
            R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"s.example.com","port":443,"method":"aes-128-gcm","password":"secret"}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":"s.example.com","allowInsecure":false,"fingerprint":"chrome"},"wsSettings":{"path":"/ss","headers":{"Host":"cdn.example.org"}}}})",
            "WS", ""},
        ParseCase{
            "ss_httpupgrade",
            "ss://YWVzLTEyOC1nY206c2VjcmV0@s.example.com:80?type=httpupgrade&host=h.example.org&path=%2Fup",
            R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"s.example.com","port":80,"method":"aes-128-gcm","password":"secret"}]},"streamSettings":{"network":"httpupgrade","security":"none","httpupgradeSettings":{"host":"h.example.org","path":"/up"}}})",
            "", ""},
        ParseCase{
            "ss_tcp_tls", "ss://YWVzLTEyOC1nY206c2VjcmV0@s.example.com:443?security=tls&sni=s.example.com",
            R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"s.example.com","port":443,"method":"aes-128-gcm","password":"secret"}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"s.example.com","allowInsecure":false}}})",
            "", ""},
        ParseCase{"ss_grpc_refused", "ss://YWVzLTEyOC1nY206c2VjcmV0@s.example.com:443?type=grpc", "", "",
                  "Use JSON for this transport"},
        ParseCase{"ss_reality_refused", "ss://YWVzLTEyOC1nY206c2VjcmV0@s.example.com:443?security=reality",
                  "", "", "Use JSON for this transport"},
        ParseCase{"ss_other_parameter_is_a_plugin", "ss://YWVzLTEyOC1nY206c2VjcmV0@s.example.com:443?v2ray=1",
                  "", "", "Shadowsocks plugins are unsupported"}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(LinkNames, FallbacksAndCuts)
{
    EXPECT_EQ(parseProfiles("trojan://p@example.com:443#%E2%80%AE%20%E2%80%AE%20")[0].tag, "example.com");
    EXPECT_EQ(parseProfiles("trojan://p@example.com:443#50%off")[0].tag, "50%off");
    EXPECT_EQ(parseProfiles("trojan://p@example.com:443#%09Tab%E2%80%8Fbed%E2%81%A6")[0].tag,
              QString::fromUtf8("Tab\u200Fbed"));
    // an empty fragment gives way to the query's name
    EXPECT_EQ(parseProfiles("trojan://p@example.com:443?ps=Q#%E2%80%AE")[0].tag, "Q");

    // 200 code points outside the BMP are cut to 140 code points (280 UTF-16 units)
    QString longName;
    for (int i = 0; i < 200; ++i)
        longName += QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString tag = parseProfiles("trojan://p@example.com:443#" + longName)[0].tag;
    EXPECT_EQ(tag.size(), 280);
    EXPECT_EQ(tag, longName.left(280));

    // a cut that ends on a blank drops it
    const QString spaced = QString(139, u'a') + " bcd";
    EXPECT_EQ(parseProfiles("trojan://p@example.com:443#" + spaced)[0].tag, QString(139, u'a'));
}

TEST(LinkEndpoint, WritesIpv6InBrackets)
{
    EXPECT_EQ(parseProfiles("vless://u@[2001:db8::1]:443?type=ws&security=reality#Home")[0].endpoint(),
              "[2001:db8::1]:443");
    EXPECT_EQ(parseProfiles("trojan://p@example.com:8443")[0].endpoint(), "example.com:8443");
    const ProxyProfile odd{"x", "vless",
                           ordered_json::parse(R"({"settings":{"vnext":[{"address":"a.b","port":"1"}]}})")};
    EXPECT_EQ(odd.endpoint(), "");
    const ProxyProfile servers{
        "x", "socks", ordered_json::parse(R"({"settings":{"servers":[{"address":"a.b","port":9}]}})")};
    EXPECT_EQ(servers.endpoint(), "a.b:9");
}

QString links(int count, const QString &prefix = "trojan://p@example.com:")
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << prefix + QString::number(1000 + i);
    return lines.join("\n");
}

TEST(LinkText, CountsLinesNotCommentsOrBlanks)
{
    EXPECT_EQ(parseError("\n  \n# only a comment\r\n#another\r"), "Invalid profile count");
    EXPECT_EQ(parseProfiles("# header\n\n" + links(20) + "\n# footer\n").size(), 20);
    EXPECT_EQ(parseError(links(21)), "Invalid profile count");
    EXPECT_EQ(parseError(links(19) + "\nhttps://example.com:443/"), unsupported);

    const QList<ProxyProfile> mixedEnds =
        parseProfiles(QString::fromUtf8("\xEF\xBB\xBF\xC2\xA0trojan://a@a.example.com:1\r\ntrojan://"
                                        "b@b.example.com:2\rtrojan://c@c.example.com:3\xE3\x80\x80"));
    ASSERT_EQ(mixedEnds.size(), 3);
    EXPECT_EQ(mixedEnds[0].endpoint(), "a.example.com:1");
    EXPECT_EQ(mixedEnds[2].endpoint(), "c.example.com:3");
    EXPECT_NE(mixedEnds[0], mixedEnds[1]);
}

TEST(LinkText, SizeIsBoundedAfterTrimming)
{
    EXPECT_EQ(parseError(""), "Invalid configuration size");
    EXPECT_EQ(parseError(QString::fromUtf8(" \t\xEF\xBB\xBF\n")), "Invalid configuration size");
    const QString link = "trojan://p@example.com:443\n#";
    const QString padded = link + QString(128000 - link.size(), u'x');
    EXPECT_EQ(parseProfiles("  " + padded + "  ").size(), 1);
    EXPECT_EQ(parseError(padded + "x"), "Invalid configuration size");
}

TEST(LinkText, RoutesCompareByValue)
{
    const QList<ProxyProfile> routes = parseProfiles("trojan://p@example.com:443#A\n"
                                                     "trojan://p@example.com:443#A\n"
                                                     "trojan://p@example.com:443#B\n"
                                                     "trojan://q@example.com:443#A");
    ASSERT_EQ(routes.size(), 4);
    EXPECT_EQ(routes[0], routes[1]);
    EXPECT_EQ(qHash(routes[0]), qHash(routes[1]));
    EXPECT_NE(routes[0], routes[2]); // another name
    EXPECT_NE(routes[0], routes[3]); // another password
    EXPECT_EQ(routes[0].duplicateKey(), routes[2].duplicateKey());
    QHash<ProxyProfile, int> seen;
    for (const ProxyProfile &route : routes)
        ++seen[route];
    EXPECT_EQ(seen.size(), 3);
    EXPECT_EQ(seen.value(routes[1]), 2);
}

TEST(Decode64, AcceptsBothAlphabetsAndEscapedPadding)
{
    EXPECT_EQ(routes::decodeBase64Text("aGk_Pz8-"), "hi?\?\?>"); // URL-safe
    EXPECT_EQ(routes::decodeBase64Text("aGk/Pz8+"), "hi?\?\?>");
    EXPECT_EQ(routes::decodeBase64Text("aGk"), "hi");
    EXPECT_EQ(routes::decodeBase64Text("aGk%3D"), "hi");
    EXPECT_EQ(routes::decodeBase64Text("aGk%2F"), "hi?");
    for (const char *bad : {"aGk==", "a", "aG k", "aG=k", "aGk%41"})
        EXPECT_THROW(routes::decodeBase64Text(bad), ProfileFormatError) << bad;
    EXPECT_THROW(routes::decodeBase64Text("/w=="), ProfileFormatError);            // 0xFF is not UTF-8
    EXPECT_THROW(routes::decodeBase64Text("7aCA"), ProfileFormatError);            // an encoded surrogate
    EXPECT_EQ(routes::decodeBase64Text("77u/YQ=="), QString(QChar(0xFEFF)) + "a"); // the BOM stays
}

} // namespace
