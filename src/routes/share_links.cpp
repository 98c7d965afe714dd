// ProxyProfile: share links (vless, vmess, trojan, ss, socks, http) and their transports.
#include "routes/proxy_profiles.h"

#include "routes/uri.h"

using namespace routes;

namespace {

const QString unsupportedLine =
    QStringLiteral("Use VLESS, VMess, Trojan, SOCKS5, HTTP or an Xray JSON outbound");

QString decodedUserInfo(const QString &written)
{
    const auto decoded = percentDecode(written, PercentEscapes::strict);
    if (!decoded)
        throw ProfileFormatError("Invalid percent-encoding in URI user info");
    return *decoded;
}

std::string text(const QString &value)
{
    return stdText(value);
}

// The longest text value a link may bring, as for the values kept from a JSON outbound.
constexpr qsizetype maxValueLength = 2048;

// Refuses a link whose kept parameters carry a longer value.
void requireShortValues(const QHash<QString, QString> &parameters)
{
    for (const char *key :
         {"sni", "path", "host", "serviceName", "pbk", "sid", "spx", "fp", "mode", "flow", "encryption"}) {
        if (parameters.value(QString::fromLatin1(key)).size() > maxValueLength)
            throw ProfileFormatError("Link parameter too long");
    }
}

} // namespace

ProxyProfile ProxyProfile::_uri(const QString &line)
{
    if (line.startsWith(QLatin1String("ss://")))
        return _shadowsocks(line);
    if (line.startsWith(QLatin1String("vmess://")))
        return _vmess(line);

    const LinkUri uri = LinkUri::parse(line);
    const QString scheme = uri.scheme == "socks5" ? QStringLiteral("socks") : uri.scheme;
    const bool known = scheme == "vless" || scheme == "trojan" || scheme == "socks" || scheme == "http";
    if (!known || !uri.port)
        throw ProfileFormatError(unsupportedLine.toStdString());

    const QString credential = decodedUserInfo(uri.userInfo);
    const QString &host = uri.host;
    const qint64 port = *uri.port;
    const bool plainProxy = scheme == "socks" || scheme == "http";
    // socks and http links may come without user info
    _validate(host, port,
              plainProxy && credential.isEmpty() ? std::nullopt : std::optional<QString>(credential));
    const QString tag = _linkLabel(line, uri, host);
    const QHash<QString, QString> parameters = uri.queryParameters();
    requireShortValues(parameters);

    ordered_json server = ordered_json::object();
    server["address"] = text(host);
    server["port"] = port;
    ordered_json settings = ordered_json::object();
    if (scheme == "vless") {
        ordered_json user = ordered_json::object();
        user["id"] = text(credential);
        user["encryption"] = text(parameters.value("encryption", "none"));
        if (parameters.contains("flow"))
            user["flow"] = text(parameters.value("flow"));
        server["users"] = ordered_json::array({user});
        settings["vnext"] = ordered_json::array({server});
    } else if (scheme == "trojan") {
        server["password"] = text(credential);
        settings["servers"] = ordered_json::array({server});
    } else {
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
    outbound["streamSettings"] = _stream(parameters, scheme == "trojan" ? "tls" : "none");
    return ProxyProfile(tag, scheme, std::move(outbound));
}

ProxyProfile ProxyProfile::_vmess(const QString &line)
{
    const ordered_json json = decodeJson(_decode64(line.mid(8)));
    if (!json.is_object())
        throw ProfileFormatError("Invalid VMess link");
    const auto field = [&json](const char *key) -> std::optional<QString> {
        const auto found = json.find(key);
        return found == json.end() ? std::nullopt : jsonToText(*found);
    };
    const QString address = field("add").value_or(QString());
    const qint64 port = parseDecimal(field("port").value_or(QString())).value_or(0);
    const QString id = field("id").value_or(QString());
    const qint64 alterId = parseDecimal(field("aid").value_or(QString())).value_or(0);
    const auto scy = json.find("scy");
    const bool shortText = scy != json.end() && scy->is_string() &&
                           utf16Length(scy->get_ref<const std::string &>()) <= maxValueLength;
    const ordered_json security = shortText ? *scy : ordered_json("auto");
    std::optional<QString> name = field("ps");
    if (!name)
        name = field("name");

    _validate(address, port, id);
    const QString tag = _label(_decodeLabel(name), address);

    QHash<QString, QString> parameters;
    parameters.insert("type", field("net").value_or("tcp"));
    parameters.insert("security", field("tls").value_or("none"));
    parameters.insert("sni", field("sni").value_or(QString()));
    parameters.insert("host", field("host").value_or(QString()));
    parameters.insert("path", field("path").value_or(QString()));
    requireShortValues(parameters);

    ordered_json user = ordered_json::object();
    user["id"] = text(id);
    user["alterId"] = alterId;
    user["security"] = security;
    ordered_json server = ordered_json::object();
    server["address"] = text(address);
    server["port"] = port;
    server["users"] = ordered_json::array({user});
    ordered_json outbound = ordered_json::object();
    outbound["protocol"] = "vmess";
    outbound["settings"]["vnext"] = ordered_json::array({server});
    outbound["streamSettings"] = _stream(parameters, "none");
    return ProxyProfile(tag, "vmess", std::move(outbound));
}

ProxyProfile ProxyProfile::_shadowsocks(const QString &line)
{
    const LinkUri uri = LinkUri::parse(line);
    for (const QString &key : uri.queryParameters().keys()) {
        if (key != "remarks" && key != "ps" && key != "name")
            throw ProfileFormatError("Shadowsocks plugins are unsupported");
    }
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
        server = LinkUri::parse("ss://" + _decode64(decodedUserInfo(packed)));
    }
    QString info = decodedUserInfo(server.userInfo);
    if (!info.contains(u':'))
        info = _decode64(info);
    const qsizetype colon = info.indexOf(u':');
    if (colon < 1 || !server.port)
        throw ProfileFormatError("Invalid Shadowsocks link");
    const QString method = info.left(colon);
    const QString password = info.mid(colon + 1);
    _validate(server.host, *server.port, password);
    const QString tag = _linkLabel(line, uri, server.host);

    ordered_json entry = ordered_json::object();
    entry["address"] = text(server.host);
    entry["port"] = *server.port;
    entry["method"] = text(method);
    entry["password"] = text(password);
    ordered_json outbound = ordered_json::object();
    outbound["protocol"] = "shadowsocks";
    outbound["settings"]["servers"] = ordered_json::array({entry});
    return ProxyProfile(tag, "shadowsocks", std::move(outbound));
}

ordered_json ProxyProfile::_stream(const QHash<QString, QString> &parameters, const QString &defaultSecurity)
{
    const auto given = [&parameters](const char *key) -> std::optional<QString> {
        const auto found = parameters.constFind(QString::fromLatin1(key));
        return found == parameters.constEnd() ? std::nullopt : std::optional<QString>(*found);
    };
    const auto nonEmpty = [&](const char *key) -> std::optional<QString> {
        auto value = given(key);
        return value && !value->isEmpty() ? value : std::nullopt;
    };
    QString network = nonEmpty("type").value_or("tcp");
    if (network == "splithttp")
        network = "xhttp";
    const QString security = nonEmpty("security").value_or(defaultSecurity);
    static const QStringList transports{"tcp", "raw", "ws", "grpc", "httpupgrade", "xhttp"};
    static const QStringList securities{"none", "tls", "reality"};
    if (!transports.contains(network) || !securities.contains(security))
        throw ProfileFormatError("Use JSON for this transport");

    ordered_json stream = ordered_json::object();
    stream["network"] = text(network);
    stream["security"] = text(security);
    if (security == "tls") {
        ordered_json tls = ordered_json::object();
        tls["serverName"] = text(given("sni").value_or(QString()));
        tls["allowInsecure"] = false;
        if (const auto fingerprint = given("fp"))
            tls["fingerprint"] = text(*fingerprint);
        stream["tlsSettings"] = std::move(tls);
    } else if (security == "reality") {
        ordered_json reality = ordered_json::object();
        reality["serverName"] = text(given("sni").value_or(QString()));
        reality["fingerprint"] = text(given("fp").value_or("chrome"));
        reality["publicKey"] = text(given("pbk").value_or(QString()));
        reality["shortId"] = text(given("sid").value_or(QString()));
        reality["spiderX"] = text(given("spx").value_or(QString()));
        stream["realitySettings"] = std::move(reality);
    }
    if (network == "ws") {
        ordered_json ws = ordered_json::object();
        if (const auto path = nonEmpty("path"))
            ws["path"] = text(*path);
        if (const auto host = nonEmpty("host"))
            ws["headers"]["Host"] = text(*host);
        stream["wsSettings"] = std::move(ws);
    } else if (network == "grpc") {
        stream["grpcSettings"] = {{"serviceName", text(given("serviceName").value_or(QString()))}};
    } else if (network == "httpupgrade" || network == "xhttp") {
        ordered_json settings = ordered_json::object();
        if (const auto host = given("host"))
            settings["host"] = text(*host);
        if (const auto path = given("path"))
            settings["path"] = text(*path);
        if (network == "xhttp") {
            if (const auto mode = given("mode"))
                settings["mode"] = text(*mode);
        }
        stream[text(network + "Settings")] = std::move(settings);
    }
    return stream;
}
