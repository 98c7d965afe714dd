// Share links: vless, vmess, trojan, ss, socks and http.
#include "routes/profile_rules.h"
#include "routes/uri.h"

using namespace routes;

namespace {

const QString unsupportedLine =
    QStringLiteral("Use VLESS, VMess, Trojan, SOCKS5, HTTP or an Xray JSON outbound");

QString decodedUserInfo(const QString &written)
{
    // A malformed escape refuses the whole link, so a credential is not carried on half decoded.
    const auto decoded = percentDecode(written, PercentEscapes::strict);
    if (!decoded)
        throw ProfileFormatError("Invalid percent-encoding in URI user info");
    return *decoded;
}

std::string text(const QString &value)
{
    return stdText(value);
}

// Refuses a link whose kept parameters carry a longer value.
void requireShortValues(const QHash<QString, QString> &parameters)
{
    // A missing parameter reads as an empty text and passes. "alpn" and "extra" are not listed
    // because linkTls and linkExtra measure them where they are used.
    for (const char *key : {"sni", "path", "host", "serviceName", "pbk", "sid", "spx", "fp", "mode", "flow",
                            "encryption", "authority", "peer"}) {
        if (parameters.value(QString::fromLatin1(key)).size() > maxValueLength)
            throw ProfileFormatError("Link parameter too long");
    }
}

// Printable text: no control characters.
bool isPrintable(const QString &value)
{
    for (const QChar c : value) {
        // A tab (0x09) fails and a space (0x20) passes; an empty text counts as printable.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

// A SOCKS user name that is Base64 of "user:pass" (one colon, printable), decoded; none otherwise.
std::optional<QString> packedSocksUser(const QString &user)
{
    const auto bytes = decodeBase64(user, true);
    auto decoded = bytes ? decodeUtf8(*bytes) : std::nullopt;
    // These conditions keep a plain user name that merely looks like Base64. "dXNlcjpwYXNz" gives
    // "user:pass" and is unpacked, while "test" gives the bytes B5 EB 2D, which are not UTF-8, so
    // the caller keeps "test".
    if (!decoded || decoded->count(u':') != 1 || !isPrintable(*decoded))
        return std::nullopt;
    return decoded;
}

// The part of a link after "://" up to its query or fragment.
QString linkBody(const QString &line)
{
    // The +3 steps over "://" and relies on it being there: without it indexOf gives -1 and two
    // characters of the link would be lost. readLink calls this only for a link with an authority.
    QString body = line.mid(line.indexOf(QLatin1String("://")) + 3);
    for (qsizetype i = 0; i < body.size(); ++i) {
        // Whichever mark comes first ends the body, so "abc#x?y" gives "abc".
        if (body.at(i) == u'?' || body.at(i) == u'#') {
            body.truncate(i);
            break;
        }
    }
    return body;
}

// A VMess outbound of one server and one user, without its stream settings.
ordered_json vmessOutbound(
    const QString &address, qint64 port, const QString &id, ordered_json alterId, ordered_json security)
{
    // alterId and security arrive as finished JSON values, so each caller decides their type and
    // default before the call.
    ordered_json user = ordered_json::object();
    user["id"] = text(id);
    user["alterId"] = std::move(alterId);
    user["security"] = std::move(security);
    ordered_json server = ordered_json::object();
    server["address"] = text(address);
    server["port"] = port;
    server["users"] = ordered_json::array({user});
    ordered_json outbound = ordered_json::object();
    outbound["protocol"] = "vmess";
    // Indexing the missing "settings" creates the object on the way; "vnext", like "users", is a
    // list even for a single entry.
    outbound["settings"]["vnext"] = ordered_json::array({server});
    return outbound;
}

ProxyProfile readVmessUri(const QString &line)
{
    const LinkUri uri = LinkUri::parse(line);
    // There is no default port here; only trojan links get one, in readLink.
    if (!uri.port)
        throw ProfileFormatError(unsupportedLine.toStdString());
    const QString id = decodedUserInfo(uri.userInfo);
    const QString &host = uri.host;
    validateEndpoint(host, *uri.port, id);
    const QString tag = linkLabel(line, uri, host);
    const QHash<QString, QString> parameters = uri.queryParameters();
    requireShortValues(parameters);

    ordered_json outbound =
        vmessOutbound(host, *uri.port, id, 0, text(parameters.value("encryption", "auto")));
    outbound["streamSettings"] = linkStream(parameters, "none");
    return ProxyProfile{tag, "vmess", std::move(outbound)};
}

// Reads the Base64 JSON form. Its fields are renamed to link parameters, so that linkStream and
// requireShortValues treat both VMess forms alike.
ProxyProfile readVmess(const QString &line)
{
    const qsizetype hash = line.indexOf(u'#');
    const QString payload = hash < 0 ? line.mid(8) : line.mid(8, hash - 8);
    if (payload.contains(u'@'))
        return readVmessUri(line); // vmess://id@host:port?…, never Base64
    const ordered_json json = decodeJson(decodeBase64Text(payload));
    if (!json.is_object())
        throw ProfileFormatError("Invalid VMess link");
    // An absent field gives none, which lets each use below choose its own fallback.
    const auto field = [&json](const char *key) -> std::optional<QString> {
        const auto found = json.find(key);
        return found == json.end() ? std::nullopt : jsonToText(*found);
    };
    const QString address = field("add").value_or(QString());
    // A port that is absent or not a decimal number becomes 0, and validateEndpoint is then given
    // that 0. "aid" falls back to 0 in the same way, where it is the ordinary value.
    const qint64 port = parseDecimal(field("port").value_or(QString())).value_or(0);
    const QString id = field("id").value_or(QString());
    const qint64 alterId = parseDecimal(field("aid").value_or(QString())).value_or(0);
    const auto scy = json.find("scy");
    // An absent, non-text or over-long cipher becomes "auto" instead of refusing the link, unlike
    // the long parameters checked further down.
    const bool shortText = scy != json.end() && scy->is_string() &&
                           utf16Length(scy->get_ref<const std::string &>()) <= maxValueLength;
    const ordered_json security = shortText ? *scy : ordered_json("auto");
    std::optional<QString> name = field("ps");
    // The label is taken from "ps", then from the link's fragment, then from "name". A fragment
    // that yields an empty label is passed over so that "name" still gets its turn.
    if (!name && hash >= 0) {
        const QString remark = routeLabel(decodeLabel(line.mid(hash + 1)), QString());
        if (!remark.isEmpty())
            name = remark;
    }
    if (!name)
        name = field("name");

    validateEndpoint(address, port, id);
    // With no usable name the address stands in as the label.
    const QString tag = routeLabel(decodeLabel(name), address);

    QHash<QString, QString> parameters;
    // The names cross over here: the JSON's "net" is the link's "type", and the JSON's "type" is
    // the link's "headerType". Swapping them would make linkStream read the header disguise as the
    // network.
    parameters.insert("type", field("net").value_or("tcp"));
    parameters.insert("security", field("tls").value_or("none"));
    parameters.insert("sni", field("sni").value_or(QString()));
    parameters.insert("host", field("host").value_or(QString()));
    parameters.insert("path", field("path").value_or(QString()));
    parameters.insert("headerType", field("type").value_or(QString()));
    // some clients write the gRPC service name under "path"
    const QString serviceName = field("serviceName").value_or(QString());
    // This reads the "path" inserted above, so it has to stay after that insertion.
    parameters.insert("serviceName", serviceName.isEmpty() ? parameters.value("path") : serviceName);
    // An absent field is not inserted at all, because linkStream's helpers tell an absent
    // parameter from an empty one.
    for (const char *key : {"pbk", "sid", "spx", "alpn"}) {
        if (const auto value = field(key))
            parameters.insert(QString::fromLatin1(key), *value);
    }
    // the fingerprint under TLS only when one is named; REALITY keeps an empty one as written
    if (const auto fingerprint = field("fp");
        fingerprint && (parameters.value("security") == "reality" || !fingerprint->isEmpty()))
        parameters.insert("fp", *fingerprint);
    // The check runs once the table is complete, so JSON fields meet the same limit as the
    // parameters of a link.
    requireShortValues(parameters);

    ordered_json outbound = vmessOutbound(address, port, id, alterId, security);
    outbound["streamSettings"] = linkStream(parameters, "none");
    return ProxyProfile{tag, "vmess", std::move(outbound)};
}

ProxyProfile readShadowsocks(const QString &line)
{
    const LinkUri uri = LinkUri::parse(line);
    const QHash<QString, QString> parameters = uri.queryParameters();
    // "outline" marks an Outline access key and changes nothing; "allowInsecure" is never followed
    static const QStringList allowed{"remarks", "ps",       "name", "outline", "type", "headerType",   "host",
                                     "path",    "security", "sni",  "fp",      "alpn", "allowInsecure"};
    // An unknown parameter refuses the link instead of being dropped: a route stripped of its
    // plugin would be imported but could not talk to its server.
    for (const QString &key : parameters.keys()) {
        if (!allowed.contains(key))
            throw ProfileFormatError("Shadowsocks plugins are unsupported");
    }
    static const QStringList transports{"tcp", "raw", "ws", "httpupgrade"};
    const QString network = parameters.value("type", "tcp");
    const QString security = parameters.value("security");
    // This is narrower than linkStream, which would also take grpc, xhttp and reality; those are
    // refused for Shadowsocks before it is called.
    if (!transports.contains(network) || !(security.isEmpty() || security == "none" || security == "tls"))
        throw ProfileFormatError("Use JSON for this transport");
    requireShortValues(parameters);
    // `server` may be replaced by the unpacked legacy form, while `uri` keeps the query and the
    // label, which stand outside the Base64 piece.
    LinkUri server = uri;
    if (uri.userInfo.isEmpty()) {
        // legacy form: everything from the method to the port in one Base64 piece
        QString packed = line.mid(5);
        for (qsizetype i = 0; i < packed.size(); ++i) {
            if (packed.at(i) == u'?' || packed.at(i) == u'#') {
                packed.truncate(i);
                break;
            }
        }
        // Percent escapes go first, since Base64 padding may be written as %3D. The unpacked text
        // is then parsed like an ordinary link.
        server = LinkUri::parse("ss://" + decodeBase64Text(decodedUserInfo(packed)));
    }
    // The user info is either "method:password" as it stands or Base64 of it; a colon, which
    // Base64 does not contain, tells them apart.
    QString info = decodedUserInfo(server.userInfo);
    if (!info.contains(u':'))
        info = decodeBase64Text(info);
    const qsizetype colon = info.indexOf(u':');
    // Below 1 covers both a missing colon (-1) and an empty method (0). Only the first colon
    // splits, so "m:a:b" gives the method "m" and the password "a:b".
    if (colon < 1 || !server.port)
        throw ProfileFormatError("Invalid Shadowsocks link");
    const QString method = info.left(colon);
    const QString password = info.mid(colon + 1);
    validateEndpoint(server.host, *server.port, password);
    const QString tag = linkLabel(line, uri, server.host);

    ordered_json entry = ordered_json::object();
    entry["address"] = text(server.host);
    entry["port"] = *server.port;
    entry["method"] = text(method);
    entry["password"] = text(password);
    ordered_json outbound = ordered_json::object();
    outbound["protocol"] = "shadowsocks";
    outbound["settings"]["servers"] = ordered_json::array({entry});
    // plain Shadowsocks has no stream settings
    const bool plainTcp = network == "tcp" || network == "raw";
    // Stream settings are left out only for tcp or raw without TLS and without the HTTP header;
    // "type=tcp&headerType=http" still gets them.
    if (!plainTcp || security == "tls" || parameters.value("headerType") == "http")
        outbound["streamSettings"] = linkStream(parameters, "none");
    return ProxyProfile{tag, "shadowsocks", std::move(outbound)};
}

} // namespace

ProxyProfile routes::readLink(const QString &line)
{
    // Both schemes leave before the general parse below, because their bodies may be one Base64
    // piece instead of a host and a port.
    if (line.startsWith(QLatin1String("ss://")))
        return readShadowsocks(line);
    if (line.startsWith(QLatin1String("vmess://")))
        return readVmess(line);

    const LinkUri uri = LinkUri::parse(line);
    // "socks5" and "socks" become one name here, which is also the protocol written to the
    // outbound and the profile.
    const QString scheme = uri.scheme == "socks5" ? QStringLiteral("socks") : uri.scheme;
    const bool known = scheme == "vless" || scheme == "trojan" || scheme == "socks" || scheme == "http";
    if (!known)
        throw ProfileFormatError(unsupportedLine.toStdString());
    LinkUri origin = uri;
    // Such a Base64 piece has neither "@" nor ":", so it parses as an authority without user info
    // or port; that is how the legacy form is recognised.
    if (scheme == "socks" && !uri.port && uri.userInfo.isEmpty() && uri.hasAuthority) {
        // legacy form: "user:pass@host:port" in one Base64 piece
        const auto packed = percentDecode(linkBody(line), PercentEscapes::strict);
        const auto bytes = packed ? decodeBase64(*packed, true) : std::nullopt;
        const auto decoded = bytes ? decodeUtf8(*bytes) : std::nullopt;
        if (!decoded || !isPrintable(*decoded))
            throw ProfileFormatError(unsupportedLine.toStdString());
        // Only the endpoint and the credential come from the unpacked text; the label and the
        // query are still read from `uri`.
        origin = LinkUri::parse("socks://" + *decoded);
    }
    // Only trojan may omit the port, which then becomes 443 below.
    const bool defaultPort = scheme == "trojan" && uri.hasAuthority;
    if (!origin.port && !defaultPort)
        throw ProfileFormatError(unsupportedLine.toStdString());

    QString credential = decodedUserInfo(origin.userInfo);
    // A colon means the credential is already "user:pass". Without one it may be packed, and if it
    // does not unpack it stays as a plain user name.
    if (scheme == "socks" && !credential.isEmpty() && !credential.contains(u':')) {
        if (const auto unpacked = packedSocksUser(credential))
            credential = *unpacked;
    }
    const QString &host = origin.host;
    const qint64 port = origin.port.value_or(443);
    const bool plainProxy = scheme == "socks" || scheme == "http";
    // socks and http links may come without user info
    validateEndpoint(host, port,
                     plainProxy && credential.isEmpty() ? std::nullopt : std::optional<QString>(credential));
    const QString tag = linkLabel(line, uri, host);
    QHash<QString, QString> parameters = uri.queryParameters();
    requireShortValues(parameters);
    // older exports name the server "peer"
    if (scheme == "trojan" && parameters.value("sni").isEmpty() && !parameters.value("peer").isEmpty())
        parameters.insert("sni", parameters.value("peer"));

    ordered_json server = ordered_json::object();
    server["address"] = text(host);
    server["port"] = port;
    ordered_json settings = ordered_json::object();
    // The credential's place depends on the protocol: vless puts it in a user under "vnext",
    // trojan directly on the server, socks and http in an optional "users" list.
    if (scheme == "vless") {
        ordered_json user = ordered_json::object();
        user["id"] = text(credential);
        user["encryption"] = text(parameters.value("encryption", "none"));
        // "flow" is written only when the link names it, whereas "encryption" falls back to
        // "none".
        if (parameters.contains("flow"))
            user["flow"] = text(parameters.value("flow"));
        server["users"] = ordered_json::array({user});
        settings["vnext"] = ordered_json::array({server});
    } else if (scheme == "trojan") {
        server["password"] = text(credential);
        settings["servers"] = ordered_json::array({server});
    } else {
        // Without a credential no "users" list is written. "joe" gives an empty password, and
        // "joe:a:b" gives "a:b", since only the first colon splits.
        if (!credential.isEmpty()) {
            const qsizetype colon = credential.indexOf(u':');
            ordered_json user = ordered_json::object();
            user["user"] = text(colon < 0 ? credential : credential.left(colon));
            user["pass"] = text(colon < 0 ? QString() : credential.mid(colon + 1));
            server["users"] = ordered_json::array({user});
        }
        settings["servers"] = ordered_json::array({server});
    }

    ordered_json outbound = ordered_json::object();
    outbound["protocol"] = text(scheme);
    outbound["settings"] = std::move(settings);
    // A trojan link that names no security runs over TLS; the other schemes run without it.
    outbound["streamSettings"] = linkStream(parameters, scheme == "trojan" ? "tls" : "none");
    return ProxyProfile{tag, scheme, std::move(outbound)};
}
