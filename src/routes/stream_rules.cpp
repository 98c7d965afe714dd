// The transports of links and of Xray JSON outbounds.
#include "measure/network.h"
#include "routes/profile_rules.h"

#include <algorithm>

using namespace routes;

namespace {

// Builds the stream settings of an outbound from two sources: trustedStream filters those of an
// Xray JSON outbound, and linkStream composes them from link parameters. Both work by allowlist,
// writing only members named here, and both set allowInsecure to false under TLS and finish with
// requirePlainTexts. The "extra" settings of xhttp go through xhttpExtra in both cases; it calls
// cleanStream again for a download stream, and the `download` flag stops that at one level. Some
// malformed optional parts are left out, while an unsupported transport or security, or an
// over-long extra text, throws ProfileFormatError.
const char *const transports[] = {"tcp", "raw", "ws", "grpc", "httpupgrade", "xhttp"};
const char *const securities[] = {"none", "tls", "reality"};

// N is deduced from the array, so a list needs neither a length nor an end mark; the match is
// exact, including case.
template <size_t N> bool oneOf(const std::string &value, const char *const (&list)[N])
{
    for (const char *item : list) {
        if (value == item)
            return true;
    }
    return false;
}

// The text under `key`, or `fallback` when it is absent or null; nullopt for any other type.
std::optional<std::string> textOr(const ordered_json &object, const char *key, const char *fallback)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::string(fallback);
    // Another type gives none instead of the fallback, so that cleanStream can refuse the stream
    // and not quietly treat it as the default.
    if (!found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Texts of a JSON list (or of a comma-separated text), trimmed, empty ones left out; empty when the
// list holds anything else or its texts joined by commas exceed the value limit.
ordered_json textList(const ordered_json &value)
{
    QStringList texts;
    if (value.is_string()) {
        texts = qText(value.get<std::string>()).split(u',');
    } else {
        for (const ordered_json &item : value) {
            if (!item.is_string())
                return ordered_json::array();
            texts.append(qText(item.get<std::string>()));
        }
    }
    ordered_json list = ordered_json::array();
    // Each text adds its size plus one for a comma, and starting at -1 cancels the comma the first
    // one lacks. "h2, h3" counts 2 and then 5, the length of "h2,h3".
    qsizetype length = -1;
    for (const QString &text : texts) {
        const QString trimmed = trimText(text);
        if (trimmed.isEmpty())
            continue;
        length += trimmed.size() + 1;
        // A list over the limit is given up whole, not shortened; cleanStream then writes no alpn.
        if (length > maxValueLength)
            return ordered_json::array();
        list.push_back(stdText(trimmed));
    }
    return list;
}

// Comma-separated values, trimmed, empty ones left out.
ordered_json valueList(const QString &written)
{
    // No length is checked here, so callers measure first: linkTls does so for alpn, and the link
    // readers do for path and host through requireShortValues. "a, ,b" gives "a" and "b".
    ordered_json list = ordered_json::array();
    for (const QString &part : written.split(u',')) {
        const QString value = trimText(part);
        if (!value.isEmpty())
            list.push_back(stdText(value));
    }
    return list;
}

// ---- the HTTP header disguise of tcp and raw

// The texts of a list the engine reads from an array or from one comma-separated text: none unless
// every text is non-empty and all of them, joined by commas, stay within the value limit.
std::optional<ordered_json> headerTexts(const ordered_json &value)
{
    // This is stricter than textList: nothing is trimmed, and one empty text refuses the list, so
    // "a,,b" gives none. An empty array passes as an empty list.
    QStringList texts;
    if (value.is_string()) {
        texts = qText(value.get_ref<const std::string &>()).split(u',');
    } else if (value.is_array()) {
        for (const ordered_json &item : value) {
            if (!item.is_string())
                return std::nullopt;
            texts.append(qText(item.get_ref<const std::string &>()));
        }
    } else {
        return std::nullopt;
    }
    ordered_json list = ordered_json::array();
    // The count starts at -1 because the first text has no comma before it.
    qsizetype length = -1;
    for (const QString &text : texts) {
        length += text.size() + 1;
        if (text.isEmpty() || length > maxValueLength)
            return std::nullopt;
        list.push_back(stdText(text));
    }
    return list;
}

// A header name as HTTP writes it: visible characters without a colon.
bool headerName(const std::string &name)
{
    // The length is counted in UTF-16 units, the unit of QString::size, so that JSON texts and
    // link parameters meet the same limit.
    if (name.empty() || utf16Length(name) > maxValueLength)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, the bytes of a non-ASCII name would be negative and fail the
        // comparison with 0x20; the cast lets them pass.
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7F && byte != ':';
    });
}

// headerTexts limits each header's texts, and this limits how many headers there are; a request
// with 33 names is refused.
constexpr size_t maxHeaderNames = 32;

// The header lists of a request by name; none when a name or a list is malformed.
std::optional<ordered_json> headerLists(const ordered_json &headers)
{
    if (!headers.is_object() || headers.size() > maxHeaderNames)
        return std::nullopt;
    ordered_json lists = ordered_json::object();
    for (auto item = headers.begin(); item != headers.end(); ++item) {
        // One bad name or list refuses the whole set, whereas xhttpExtra skips a bad header name
        // and keeps the rest.
        if (!headerName(item.key()))
            return std::nullopt;
        std::optional<ordered_json> list = headerTexts(item.value());
        if (!list)
            return std::nullopt;
        lists[item.key()] = std::move(*list);
    }
    return lists;
}

// The request's version, method, paths and header lists; none when one of them is malformed.
std::optional<ordered_json> httpRequest(const ordered_json &request)
{
    // Members are copied by name, so anything else in the request is dropped. An absent member
    // stays absent, while a malformed one refuses the request.
    ordered_json kept = ordered_json::object();
    for (const char *key : {"version", "method"}) {
        const auto value = request.find(key);
        if (value == request.end())
            continue;
        // The type is tested first because get_ref throws on a value that is not a string.
        if (!value->is_string() || utf16Length(value->get_ref<const std::string &>()) > maxValueLength)
            return std::nullopt;
        kept[key] = *value;
    }
    if (const auto paths = request.find("path"); paths != request.end()) {
        std::optional<ordered_json> list = headerTexts(*paths);
        if (!list)
            return std::nullopt;
        kept["path"] = std::move(*list);
    }
    if (const auto headers = request.find("headers"); headers != request.end()) {
        std::optional<ordered_json> lists = headerLists(*headers);
        if (!lists)
            return std::nullopt;
        kept["headers"] = std::move(*lists);
    }
    return kept;
}

// The "header" of tcpSettings or rawSettings: {"type": "http"} with the "request" the engine sends;
// none when there is no HTTP header or it is malformed.
std::optional<ordered_json> httpHeader(const ordered_json &settings)
{
    const auto header = settings.find("header");
    if (header == settings.end() || !header->is_object())
        return std::nullopt;
    const auto type = header->find("type");
    // The type is matched without regard to case, but the result holds it as lower-case "http".
    if (type == header->end() || !type->is_string() || qText(*type).toLower() != "http")
        return std::nullopt;
    ordered_json result = ordered_json::object();
    result["type"] = "http";
    const auto request = header->find("request");
    if (request == header->end() || request->is_null())
        return result; // the engine's own request
    if (!request->is_object())
        return std::nullopt;
    // A malformed request takes the header with it. cleanStream then keeps the stream without a
    // disguise and does not refuse the import.
    std::optional<ordered_json> kept = httpRequest(*request);
    if (!kept)
        return std::nullopt;
    result["request"] = std::move(*kept);
    return result;
}

// ---- the "extra" settings of xhttp

// Beyond these the settings are refused: no engine setting nests deeper or writes more.
constexpr int maxExtraDepth = 16;
// The limit is applied twice: linkExtra measures the written parameter before parsing it, and
// xhttpExtra measures the settings it kept, as JSON text.
constexpr qsizetype maxExtraText = 8192;

// Each of these lists stands for one value type that xhttpExtra accepts. A key put in the wrong
// list would have its proper values dropped, and a key in none of them is not carried over.
const char *const extraTexts[] = {"xPaddingKey",         "xPaddingHeader",   "xPaddingPlacement",
                                  "xPaddingMethod",      "uplinkHTTPMethod", "sessionPlacement",
                                  "sessionKey",          "seqPlacement",     "seqKey",
                                  "uplinkDataPlacement", "uplinkDataKey"};
const char *const extraFlags[] = {"xPaddingObfsMode", "noGRPCHeader", "noSSEHeader"};
// an integer, or a text such as "100-1000"
const char *const extraRanges[] = {"xPaddingBytes", "uplinkChunkSize", "scMaxEachPostBytes",
                                   "scMinPostsIntervalMs", "scStreamUpServerSecs"};
// These take integers only; a text such as "100-1000" is left out here, though extraRanges accepts
// it.
const char *const extraNumbers[] = {"scMaxBufferedPosts", "serverMaxHeaderBytes"};
// These are members of the "xmux" object and follow the same integer-or-text rule as extraRanges.
const char *const xmuxRanges[] = {"maxConcurrency", "maxConnections", "cMaxReuseTimes", "hMaxRequestTimes",
                                  "hMaxReusableSecs"};

// Being marked as never returning, it can end a branch of a function that returns a value.
[[noreturn]] void refuseExtra()
{
    throw ProfileFormatError("Invalid xhttp extra");
}

int depthOf(const ordered_json &value)
{
    // A plain value counts 0 and an empty object or list 1. In {"a":{"b":1}} the inner object is 1
    // and the outer one 2.
    int deepest = 0;
    if (value.is_structured())
        for (const ordered_json &item : value)
            deepest = std::max(deepest, depthOf(item));
    return value.is_structured() ? deepest + 1 : 0;
}

// A text of at most the value limit (a longer one refuses the settings), else none.
std::optional<ordered_json> extraText(const ordered_json &value)
{
    if (!value.is_string())
        return std::nullopt;
    // The two failures differ on purpose of the result: a wrong type only drops this member, while
    // an over-long text throws and ends the import of the stream.
    if (utf16Length(value.get_ref<const std::string &>()) > maxValueLength)
        refuseExtra();
    return value;
}

std::optional<ordered_json> extraRange(const ordered_json &value)
{
    // An integer stays a number and is not turned into text. Anything else follows extraText, so a
    // boolean is dropped.
    return isJsonInteger(value) ? std::optional<ordered_json>(value) : extraText(value);
}

// Declared ahead because xhttpExtra and cleanStream call each other.
ordered_json cleanStream(const ordered_json &stream, bool download);

// The engine's settings among `extra`'s members, in their order; downloadSettings only outside a
// download stream. A member of another type is left out.
ordered_json xhttpExtra(const ordered_json &extra, bool download)
{
    ordered_json kept = ordered_json::object();
    for (const auto &[key, value] : extra.items()) {
        // It stays empty unless a branch below accepts the value, and an empty one is not written;
        // that is how unknown keys and wrong types drop out.
        std::optional<ordered_json> member;
        if (oneOf(key, extraTexts)) {
            member = extraText(value);
        } else if (oneOf(key, extraFlags)) {
            if (value.is_boolean())
                member = value;
        } else if (oneOf(key, extraRanges)) {
            member = extraRange(value);
        } else if (oneOf(key, extraNumbers)) {
            if (isJsonInteger(value))
                member = value;
        } else if (key == "headers" && value.is_object()) {
            // A header is skipped on its own when its name is malformed or its value is not a
            // text, but a value over the limit refuses the whole settings through extraText.
            ordered_json headers = ordered_json::object();
            for (const auto &[name, text] : value.items()) {
                // the engine takes the host from "host" only
                if (!headerName(name) || qText(name).toLower() == "host")
                    continue;
                if (std::optional<ordered_json> written = extraText(text))
                    headers[name] = std::move(*written);
            }
            // An object left with no members is omitted, so that the result does not carry an
            // empty "headers"; "xmux" is treated the same way.
            if (!headers.empty())
                member = std::move(headers);
        } else if (key == "xmux" && value.is_object()) {
            ordered_json xmux = ordered_json::object();
            for (const auto &[name, item] : value.items()) {
                std::optional<ordered_json> written;
                // Names outside the list are dropped, except "hKeepAlivePeriod", which must be an
                // integer.
                if (oneOf(name, xmuxRanges))
                    written = extraRange(item);
                else if (name == "hKeepAlivePeriod" && isJsonInteger(item))
                    written = item;
                if (written)
                    xmux[name] = std::move(*written);
            }
            if (!xmux.empty())
                member = std::move(xmux);
        } else if (key == "downloadSettings" && value.is_object() && !download) {
            // Passing true reaches this function again through xhttpSettings, where a further
            // downloadSettings is ignored, so the recursion ends after one level. An unsupported
            // transport in the download stream throws and refuses the outer one as well.
            member = cleanStream(value, true);
        }
        if (member)
            kept[key] = std::move(*member);
    }
    // Only what was kept is measured, so dropped members do not count, while a download stream
    // counts as part of its parent.
    if (utf16Length(jsonText(kept)) > maxExtraText)
        refuseExtra();
    return kept;
}

// The "extra" parameter of an xhttp link: the settings as URL-encoded JSON.
ordered_json linkExtra(const QString &written)
{
    // The size is checked before parsing, so an over-long parameter is never handed to the JSON
    // decoder.
    if (written.size() > maxExtraText)
        throw ProfileFormatError("Link parameter too long");
    ordered_json extra;
    try {
        extra = decodeJson(written);
    } catch (const ProfileFormatError &) {
        // The decoder's own error is replaced, so malformed JSON and an unfit structure are
        // reported with the same message.
        refuseExtra();
    }
    // The depth is checked here because xhttpExtra does not check it; xhttpSettings does the same
    // for JSON imports.
    if (!extra.is_object() || depthOf(extra) > maxExtraDepth)
        refuseExtra();
    return xhttpExtra(extra, false);
}

// xhttpSettings as the JSON reader keeps them: the common keys, then "extra" (the engine reads the
// settings of "extra" when it is there, else those written beside "host" and "path").
ordered_json xhttpSettings(const ordered_json &transport, bool download)
{
    // These common members stay beside "extra" even when "extra" repeats their names, since
    // xhttpExtra knows none of them.
    ordered_json settings = scalars(transport, {"host", "path", "serviceName", "multiMode", "mode"});
    const auto extra = transport.find("extra");
    const bool own = extra != transport.end() && !extra->is_null();
    // An "extra" that is present but not an object is ignored, and the settings beside it are not
    // searched in its place.
    if (own && !extra->is_object())
        return settings;
    // Without "extra" the transport object itself is the source. {"path": "/a", "xPaddingBytes":
    // "100-1000"} keeps the path where it is and gives an "extra" holding only xPaddingBytes.
    const ordered_json &source = own ? *extra : transport;
    if (depthOf(source) > maxExtraDepth)
        refuseExtra();
    ordered_json kept = xhttpExtra(source, download);
    if (!kept.empty())
        settings["extra"] = std::move(kept);
    return settings;
}

// Copies the known members of a stream into a new object. With `download` set it also keeps the
// stream's own address and port and lets no further download stream through.
ordered_json cleanStream(const ordered_json &stream, bool download)
{
    // A null "network" counts as absent, so "method" is then read; with neither, the network is
    // "tcp".
    const auto named = stream.find("network");
    // "method" is the engine's newer name for the network
    auto network = textOr(stream, named == stream.end() || named->is_null() ? "method" : "network", "tcp");
    auto security = textOr(stream, "security", "none");
    // The name is taken before "splithttp" is renamed, so that the settings are still found under
    // "splithttpSettings" while the result uses "xhttpSettings".
    const std::string settingsSource = network ? *network + "Settings" : std::string();
    if (network == "splithttp")
        network = "xhttp";
    // textOr applies its fallback only to an absent or null member, so an empty text needs its own
    // step to mean "none".
    if (security && security->empty())
        security = "none";
    // The tests for none come first because the later ones dereference; a network or security of
    // the wrong type is refused here too.
    if (!network || !security || !oneOf(*network, transports) || !oneOf(*security, securities))
        throw ProfileFormatError("Unsupported transport");
    ordered_json result = ordered_json::object();
    if (download) {
        // a download stream may name its own server, checked as an endpoint is
        const auto address = stream.find("address");
        const auto port = stream.find("port");
        // Null counts as absent for both members, and a stream without them simply names no server
        // of its own.
        const bool hasAddress = address != stream.end() && !address->is_null();
        const bool hasPort = port != stream.end() && !port->is_null();
        // The type is tested before the value is read, since a read as the wrong type would throw
        // a JSON error and not this one. Ports from 1 to 65535 pass.
        if ((hasAddress &&
             (!address->is_string() || !validHost(qText(address->get_ref<const std::string &>())))) ||
            (hasPort && (!isJsonInteger(*port) || port->get<qint64>() < 1 || port->get<qint64>() > 65535)))
            throw ProfileFormatError("Invalid proxy address or credential");
        if (hasAddress)
            result["address"] = *address;
        if (hasPort)
            result["port"] = *port;
    }
    result["network"] = *network;
    result["security"] = *security;
    if (*security == "tls") {
        const auto tls = stream.find("tlsSettings");
        ordered_json settings =
            tls != stream.end() ? scalars(*tls, {"serverName", "fingerprint"}) : ordered_json::object();
        // For the other networks alpn is dropped, as linkTls also does for links.
        if (*network == "xhttp" && tls != stream.end() && tls->is_object()) {
            // an h3-only xhttp server is unreachable without its alpn
            const auto alpn = tls->find("alpn");
            if (alpn != tls->end() && (alpn->is_array() || alpn->is_string())) {
                // An empty list means there was nothing usable or too much of it; "alpn" is then
                // left out.
                ordered_json kept = textList(*alpn);
                if (!kept.empty())
                    settings["alpn"] = std::move(kept);
            }
        }
        settings["allowInsecure"] = false; // an import never switches certificate checks off
        result["tlsSettings"] = std::move(settings);
    } else if (*security == "reality") {
        // Without a realitySettings object the security is still written as "reality", with no
        // settings beside it.
        const auto reality = stream.find("realitySettings");
        if (reality != stream.end() && reality->is_object())
            result["realitySettings"] = scalars(
                *reality, {"serverName", "fingerprint", "publicKey", "password", "shortId", "spiderX"});
    }
    // Built from the renamed network, so the result has one spelling of the key whatever the
    // source used.
    const std::string key = *network + "Settings";
    if (*network == "tcp" || *network == "raw") {
        // the engine reads rawSettings before tcpSettings, whatever the network's name
        for (const char *source : {"rawSettings", "tcpSettings"}) {
            const auto settings = stream.find(source);
            if (settings == stream.end() || !settings->is_object())
                continue;
            // The header goes under the key of the stream's own network: with the network "tcp", a
            // header found in rawSettings is written to tcpSettings.
            if (std::optional<ordered_json> header = httpHeader(*settings))
                result[key]["header"] = std::move(*header);
            // The first object found decides, even when its header was refused; tcpSettings is not
            // tried after a rawSettings object.
            break;
        }
        return result;
    }
    // The spelling the source used is looked up first and the renamed one second, so "splithttp"
    // with "xhttpSettings" is found as well.
    auto transport = stream.find(settingsSource);
    if (transport == stream.end())
        transport = stream.find(key);
    // Transport settings are optional: the stream then goes out with its network and security
    // alone.
    if (transport == stream.end() || !transport->is_object())
        return result;
    if (*network == "xhttp") {
        result[key] = xhttpSettings(*transport, download);
        return result;
    }
    // Only ws, grpc and httpupgrade get this far, as tcp, raw and xhttp have returned above.
    ordered_json settings = scalars(*transport, {"host", "path", "serviceName", "multiMode", "mode"});
    const auto headers = transport->find("headers");
    // Of the headers of ws only "Host" is kept.
    if (*network == "ws" && headers != transport->end() && headers->is_object())
        settings["headers"] = scalars(*headers, {"Host"});
    if (*network == "grpc") {
        const ordered_json authority = scalars(*transport, {"authority"});
        // Indexing a const JSON object needs a key that exists, which the check for empty
        // guarantees.
        if (!authority.empty())
            settings["authority"] = authority["authority"];
    }
    result[key] = std::move(settings);
    return result;
}

// The engine writes these texts into its requests (paths, hosts, header values): a control character
// there could end a header line and start another.
void requirePlainTexts(const ordered_json &value)
{
    // Texts are checked at every depth, but the names of members are not visited; header names
    // have already been through headerName.
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        if (std::any_of(text.begin(), text.end(), [](char c) {
                const auto byte = static_cast<unsigned char>(c);
                // Line breaks, tabs and DEL are refused. The cast keeps the bytes of non-ASCII
                // text from being negative and so falling below 0x20.
                return byte < 0x20 || byte == 0x7F;
            }))
            throw ProfileFormatError("Invalid transport text");
    } else if (value.is_structured()) {
        for (const ordered_json &item : value)
            requirePlainTexts(item);
    }
}

} // namespace

ordered_json routes::trustedStream(const ordered_json &stream)
{
    // Cleaning comes first, so a control character in a member that is dropped anyway does not
    // refuse the stream.
    ordered_json result = cleanStream(stream, false);
    requirePlainTexts(result);
    return result;
}

namespace {
std::optional<QString> linkValue(const QHash<QString, QString> &parameters, const char *key)
{
    // An absent parameter gives none and an empty one gives an empty text; the callers below
    // depend on that difference.
    const auto found = parameters.constFind(QString::fromLatin1(key));
    return found == parameters.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

std::optional<QString> nonEmptyLinkValue(const QHash<QString, QString> &parameters, const char *key)
{
    // For parameters where "key=" is to mean the same as leaving the key out.
    std::optional<QString> value = linkValue(parameters, key);
    return value && !value->isEmpty() ? value : std::nullopt;
}

QString linkText(const QHash<QString, QString> &parameters, const char *key, const QString &fallback = {})
{
    // The fallback applies only to an absent parameter; one written empty stays empty.
    return linkValue(parameters, key).value_or(fallback);
}

ordered_json linkTls(const QHash<QString, QString> &parameters, const QString &network)
{
    ordered_json tls = ordered_json::object();
    // The server name is written even when it is empty, while the fingerprint appears only when
    // the link has the parameter.
    tls["serverName"] = stdText(linkText(parameters, "sni"));
    // This is a fixed value: an "allowInsecure" parameter in the link is not consulted.
    tls["allowInsecure"] = false;
    if (const auto fingerprint = linkValue(parameters, "fp"))
        tls["fingerprint"] = stdText(*fingerprint);
    if (const auto alpn = nonEmptyLinkValue(parameters, "alpn"); alpn && network == "xhttp") {
        // an h3-only xhttp server is unreachable without its alpn
        if (alpn->size() > maxValueLength)
            throw ProfileFormatError("Link parameter too long");
        // A value made only of commas and blanks leaves an empty list, and then no "alpn" is
        // written.
        if (ordered_json list = valueList(*alpn); !list.empty())
            tls["alpn"] = std::move(list);
    }
    return tls;
}

ordered_json linkReality(const QHash<QString, QString> &parameters)
{
    ordered_json reality = ordered_json::object();
    reality["serverName"] = stdText(linkText(parameters, "sni"));
    // Without "fp" the fingerprint is "chrome"; with an empty "fp=" it stays empty.
    reality["fingerprint"] = stdText(linkText(parameters, "fp", QStringLiteral("chrome")));
    reality["publicKey"] = stdText(linkText(parameters, "pbk"));
    reality["shortId"] = stdText(linkText(parameters, "sid"));
    reality["spiderX"] = stdText(linkText(parameters, "spx"));
    return reality;
}

ordered_json linkHttpHeader(const QHash<QString, QString> &parameters)
{
    ordered_json request = ordered_json::object();
    // Both parameters may hold several values: "/a,/b" gives the paths "/a" and "/b".
    const ordered_json paths = valueList(linkText(parameters, "path"));
    const ordered_json hosts = valueList(linkText(parameters, "host"));
    if (!paths.empty())
        request["path"] = paths;
    // Indexing creates "headers" on the way, so without a host the request has no "headers" member
    // at all.
    if (!hosts.empty())
        request["headers"]["Host"] = hosts;
    ordered_json header = ordered_json::object();
    header["type"] = "http";
    header["request"] = std::move(request);
    return header;
}

ordered_json linkWs(const QHash<QString, QString> &parameters)
{
    ordered_json ws = ordered_json::object();
    // An empty path or host is treated as not written, unlike in linkHttpTransport, which copies
    // an empty one.
    if (const auto path = nonEmptyLinkValue(parameters, "path"))
        ws["path"] = stdText(*path);
    // For ws the host is a request header; httpupgrade and xhttp carry it as a setting of its own.
    if (const auto host = nonEmptyLinkValue(parameters, "host"))
        ws["headers"]["Host"] = stdText(*host);
    return ws;
}

ordered_json linkGrpc(const QHash<QString, QString> &parameters)
{
    ordered_json grpc = ordered_json::object();
    grpc["serviceName"] = stdText(linkText(parameters, "serviceName"));
    // Any other mode, or none, leaves "multiMode" out.
    if (linkValue(parameters, "mode") == "multi")
        grpc["multiMode"] = true;
    if (const auto authority = nonEmptyLinkValue(parameters, "authority"))
        grpc["authority"] = stdText(*authority);
    return grpc;
}

// httpupgrade and xhttp
ordered_json linkHttpTransport(const QHash<QString, QString> &parameters, const QString &network)
{
    ordered_json settings = ordered_json::object();
    // The host and the path are copied whenever the link has them, even when they are empty.
    if (const auto host = linkValue(parameters, "host"))
        settings["host"] = stdText(*host);
    if (const auto path = linkValue(parameters, "path"))
        settings["path"] = stdText(*path);
    // "mode" and "extra" belong to xhttp alone; on an httpupgrade link they are ignored without an
    // error.
    if (network != "xhttp")
        return settings;
    if (const auto mode = linkValue(parameters, "mode"))
        settings["mode"] = stdText(*mode);
    if (const auto extra = nonEmptyLinkValue(parameters, "extra")) {
        // This throws when the parameter is malformed, refusing the whole link; an "extra" with no
        // known setting merely leaves the member out.
        ordered_json kept = linkExtra(*extra);
        if (!kept.empty())
            settings["extra"] = std::move(kept);
    }
    return settings;
}
} // namespace

// Composes the stream settings of a link. The caller supplies the security to assume when the link
// names none, which is "tls" for trojan and "none" otherwise.
ordered_json routes::linkStream(const QHash<QString, QString> &parameters, const QString &defaultSecurity)
{
    // An empty "type=" counts as absent and gives tcp; "security=" likewise gives the caller's
    // default.
    QString network = nonEmptyLinkValue(parameters, "type").value_or("tcp");
    if (network == "splithttp")
        network = "xhttp";
    const QString security = nonEmptyLinkValue(parameters, "security").value_or(defaultSecurity);
    // The same names stand in the arrays at the top for JSON streams, so a transport added for
    // both sources has to be added in both places.
    static const QStringList transports{"tcp", "raw", "ws", "grpc", "httpupgrade", "xhttp"};
    static const QStringList securities{"none", "tls", "reality"};
    if (!transports.contains(network) || !securities.contains(security))
        throw ProfileFormatError("Use JSON for this transport");

    ordered_json stream = ordered_json::object();
    stream["network"] = stdText(network);
    stream["security"] = stdText(security);
    // With "none" neither settings object is written.
    if (security == "tls")
        stream["tlsSettings"] = linkTls(parameters, network);
    else if (security == "reality")
        stream["realitySettings"] = linkReality(parameters);
    // Another headerType is ignored, and plain tcp or raw then gets no settings object.
    if ((network == "tcp" || network == "raw") && linkValue(parameters, "headerType") == "http")
        stream[stdText(network + "Settings")]["header"] = linkHttpHeader(parameters);
    else if (network == "ws")
        stream["wsSettings"] = linkWs(parameters);
    else if (network == "grpc")
        stream["grpcSettings"] = linkGrpc(parameters);
    else if (network == "httpupgrade" || network == "xhttp")
        stream[stdText(network + "Settings")] = linkHttpTransport(parameters, network);
    // The check comes last so that it covers every text written above, the members of "extra"
    // included; a line break in a path or host refuses the link.
    requirePlainTexts(stream);
    return stream;
}
