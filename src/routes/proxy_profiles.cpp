// ProxyProfile: the whole-text rules, Xray JSON outbounds, display names and checks.
// Share links are read in share_links.cpp.
#include "routes/proxy_profiles.h"

#include "measure/network.h"
#include "routes/game_routes.h"
#include "routes/uri.h"

#include <QRegularExpression>

using namespace routes;

namespace {

constexpr qsizetype maxTextLength = 128000;
constexpr qsizetype maxLinkLines = 20;
constexpr qsizetype maxOutbounds = 20;
constexpr size_t maxEndpoints = 8;
constexpr size_t maxUsers = 8;
constexpr qsizetype maxCredential = 2048;
constexpr qsizetype maxValueLength = 2048;
constexpr qsizetype maxLabel = 140;

const char *const supportedProtocols[] = {"vless", "vmess", "trojan", "shadowsocks", "socks", "http"};
const char *const transports[] = {"tcp", "raw", "ws", "grpc", "httpupgrade", "xhttp"};
const char *const securities[] = {"none", "tls", "reality"};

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
    qsizetype length = -1;
    for (const QString &text : texts) {
        const QString trimmed = trimText(text);
        if (trimmed.isEmpty())
            continue;
        length += trimmed.size() + 1;
        if (length > maxValueLength)
            return ordered_json::array();
        list.push_back(stdText(trimmed));
    }
    return list;
}

const QRegularExpression &labelNoise()
{
    static const QRegularExpression pattern(
        QStringLiteral("[\\x{0}-\\x{1F}\\x{7F}\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]"));
    return pattern;
}

// Line breaks ("\n", "\r\n", "\r") in the white space at the start of `text`.
qsizetype leadingLineBreaks(const QString &text)
{
    qsizetype breaks = 0;
    for (qsizetype i = 0; i < text.size() && isTrimSpace(text.at(i).unicode()); ++i) {
        const bool crBeforeLf = text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n';
        if ((text.at(i) == u'\n' || text.at(i) == u'\r') && !crBeforeLf)
            ++breaks;
    }
    return breaks;
}

} // namespace

QList<ProxyProfile> ProxyProfile::parse(const QString &input)
{
    const QString text = trimText(input);
    if (text.isEmpty() || text.size() > maxTextLength)
        throw ProfileFormatError("Invalid configuration size");

    if (opensJsonObject(text)) {
        const ordered_json json = decodeJson(withoutJsonComments(text));
        if (!json.is_object())
            throw ProfileFormatError("Invalid JSON");
        const auto list = json.find("outbounds");
        const bool configuration = list != json.end() && list->is_array();
        const ordered_json single = ordered_json::array({json});
        const ordered_json &candidates = configuration ? *list : single;
        QList<ProxyProfile> profiles;
        for (const ordered_json &candidate : candidates) {
            if (profiles.size() == maxOutbounds)
                break;
            if (!candidate.is_object())
                continue;
            const auto protocol = candidate.find("protocol");
            if (protocol == candidate.end() || !protocol->is_string() ||
                !oneOf(protocol->get_ref<const std::string &>(), supportedProtocols))
                continue;
            profiles.append(_outbound(candidate, protocol->get<std::string>()));
        }
        if (profiles.isEmpty())
            throw ProfileFormatError("No supported outbound");
        return profiles;
    }

    const QStringList all = splitLines(text);
    const qsizetype skipped = leadingLineBreaks(input); // numbers count the lines of the input
    QList<std::pair<qsizetype, QString>> links;         // line number, link
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QString line = trimText(all.at(i));
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (links.size() == maxLinkLines)
            throw ProfileFormatError("Invalid profile count");
        links.append({skipped + i + 1, line});
    }
    if (links.isEmpty())
        throw ProfileFormatError("Invalid profile count");
    QList<ProxyProfile> profiles;
    for (const auto &[number, line] : links) {
        try {
            profiles.append(_uri(line));
        } catch (const ProfileFormatError &e) {
            throw ProfileLineError(e.what(), number);
        }
    }
    return profiles;
}

ProxyProfile ProxyProfile::_outbound(const ordered_json &candidate, const std::string &protocol)
{
    const auto settings = candidate.find("settings");
    if (settings == candidate.end() || !settings->is_object())
        throw ProfileFormatError("Outbound settings are missing");
    const auto tagValue = candidate.find("tag");
    const std::optional<QString> tagText = tagValue == candidate.end() ? std::nullopt : jsonToText(*tagValue);
    const QString tag = _label(tagText, qText(protocol).toUpper());

    ordered_json outbound = ordered_json::object();
    outbound["protocol"] = protocol;
    outbound["settings"] = _servers(protocol, *settings);
    const auto stream = candidate.find("streamSettings");
    if (stream != candidate.end() && stream->is_object())
        outbound["streamSettings"] = _trustedStream(*stream);
    return ProxyProfile(tag, qText(protocol), std::move(outbound));
}

ordered_json ProxyProfile::_servers(const std::string &protocol, const ordered_json &settings)
{
    const bool vnext = protocol == "vless" || protocol == "vmess";
    const char *listKey = vnext ? "vnext" : "servers";
    ordered_json result = ordered_json::object();
    const auto list = settings.find(listKey);
    if (list == settings.end() && settings.contains("address")) {
        // the flat form: the settings are the one server, and its one user
        ordered_json server = settings;
        server.erase("users");
        const auto user = settings.find(vnext ? "id" : "user");
        if (user != settings.end() && !user->is_null())
            server["users"] = ordered_json::array({settings});
        result[listKey] = ordered_json::array({_endpoint(server, protocol)});
        return result;
    }
    if (list == settings.end() || !list->is_array() || list->empty() || list->size() > maxEndpoints)
        throw ProfileFormatError("Invalid endpoints");
    ordered_json endpoints = ordered_json::array();
    for (const ordered_json &element : *list)
        endpoints.push_back(_endpoint(element, protocol));
    result[listKey] = std::move(endpoints);
    return result;
}

ordered_json ProxyProfile::_endpoint(const ordered_json &element, const std::string &protocol)
{
    if (!element.is_object())
        throw ProfileFormatError("Invalid endpoint");
    const auto address = element.find("address");
    const auto port = element.find("port");
    if (address == element.end() || !address->is_string() || port == element.end() || !isJsonInteger(*port))
        throw ProfileFormatError("Invalid endpoint");
    _validate(qText(address->get<std::string>()), port->get<qint64>(), std::nullopt);
    const auto users = element.find("users");
    const bool hasUsers = users != element.end() && !users->is_null();
    if (hasUsers && (!users->is_array() || users->size() > maxUsers))
        throw ProfileFormatError("Invalid endpoint users");

    ordered_json result;
    if (protocol == "shadowsocks")
        result = _scalars(element, {"address", "port", "password", "method"});
    else if (protocol == "trojan")
        result = _scalars(element, {"address", "port", "password"});
    else
        result = _scalars(element, {"address", "port"});
    const bool vnext = protocol == "vless" || protocol == "vmess";
    if (vnext && !hasUsers)
        throw ProfileFormatError("Invalid endpoint users"); // the engine cannot start a server without users
    if (!hasUsers || protocol == "trojan" || protocol == "shadowsocks")
        return result;
    ordered_json kept = ordered_json::array();
    for (const ordered_json &user : *users) {
        if (!user.is_object())
            continue;
        kept.push_back(vnext ? _scalars(user, {"id", "alterId", "security", "encryption", "flow"})
                             : _scalars(user, {"user", "pass"}));
    }
    if (vnext && kept.empty())
        throw ProfileFormatError("Invalid endpoint users");
    result["users"] = std::move(kept);
    return result;
}

ordered_json ProxyProfile::_scalars(const ordered_json &object, std::initializer_list<const char *> keys)
{
    ordered_json result = ordered_json::object();
    if (!object.is_object())
        return result;
    for (const char *key : keys) {
        const auto value = object.find(key);
        if (value == object.end())
            continue;
        if (value->is_boolean() || isJsonInteger(*value) ||
            (value->is_string() && utf16Length(value->get_ref<const std::string &>()) <= maxValueLength))
            result[key] = *value;
    }
    return result;
}

ordered_json ProxyProfile::_trustedStream(const ordered_json &stream)
{
    const auto named = stream.find("network");
    // "method" is the engine's newer name for the network
    auto network = textOr(stream, named == stream.end() || named->is_null() ? "method" : "network", "tcp");
    auto security = textOr(stream, "security", "none");
    const std::string settingsSource = network ? *network + "Settings" : std::string();
    if (network == "splithttp")
        network = "xhttp";
    if (security && security->empty())
        security = "none";
    if (!network || !security || !oneOf(*network, transports) || !oneOf(*security, securities))
        throw ProfileFormatError("Unsupported transport");
    ordered_json result = ordered_json::object();
    result["network"] = *network;
    result["security"] = *security;
    if (*security == "tls") {
        const auto tls = stream.find("tlsSettings");
        ordered_json settings =
            tls != stream.end() ? _scalars(*tls, {"serverName", "fingerprint"}) : ordered_json::object();
        if (*network == "xhttp" && tls != stream.end() && tls->is_object()) {
            // an h3-only xhttp server is unreachable without its alpn
            const auto alpn = tls->find("alpn");
            if (alpn != tls->end() && (alpn->is_array() || alpn->is_string())) {
                ordered_json kept = textList(*alpn);
                if (!kept.empty())
                    settings["alpn"] = std::move(kept);
            }
        }
        settings["allowInsecure"] = false; // an import never switches certificate checks off
        result["tlsSettings"] = std::move(settings);
    } else if (*security == "reality") {
        const auto reality = stream.find("realitySettings");
        if (reality != stream.end() && reality->is_object())
            result["realitySettings"] = _scalars(
                *reality, {"serverName", "fingerprint", "publicKey", "password", "shortId", "spiderX"});
    }
    if (*network != "tcp" && *network != "raw") {
        const std::string key = *network + "Settings";
        auto transport = stream.find(settingsSource);
        if (transport == stream.end())
            transport = stream.find(key);
        if (transport != stream.end() && transport->is_object()) {
            ordered_json settings =
                _scalars(*transport, {"host", "path", "serviceName", "multiMode", "mode"});
            const auto headers = transport->find("headers");
            if (*network == "ws" && headers != transport->end() && headers->is_object())
                settings["headers"] = _scalars(*headers, {"Host"});
            result[key] = std::move(settings);
        }
    }
    return result;
}

QString ProxyProfile::endpoint() const
{
    if (!outbound.is_object())
        return {};
    const auto settings = outbound.find("settings");
    if (settings == outbound.end() || !settings->is_object())
        return {};
    auto list = settings->find("vnext");
    if (list == settings->end())
        list = settings->find("servers");
    if (list == settings->end() || !list->is_array() || list->empty() || !list->front().is_object())
        return {};
    const ordered_json &server = list->front();
    const auto address = server.find("address");
    const auto port = server.find("port");
    if (address == server.end() || !address->is_string() || port == server.end() || !isJsonInteger(*port))
        return {};
    return routeAddress(qText(address->get<std::string>()), port->get<qint64>());
}

QString ProxyProfile::_decode64(const QString &text)
{
    const auto bytes = decodeBase64(text, true);
    if (!bytes)
        throw ProfileFormatError("Invalid Base64");
    const auto decoded = decodeUtf8(*bytes);
    if (!decoded)
        throw ProfileFormatError("Invalid UTF-8");
    return *decoded;
}

QString ProxyProfile::_label(const std::optional<QString> &text, const QString &fallback)
{
    if (!text)
        return fallback;
    QString cleaned = *text;
    cleaned.remove(labelNoise());
    cleaned = trimText(cleaned);
    if (cleaned.isEmpty())
        return fallback;
    // a cut name ends without a blank, as it reads back from the store
    return trimText(firstCodePoints(cleaned, maxLabel));
}

std::optional<QString> ProxyProfile::_decodeLabel(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return percentDecode(*text, PercentEscapes::strict).value_or(*text);
}

QString ProxyProfile::_linkLabel(const QString &line, const LinkUri &uri, const QString &fallback)
{
    const qsizetype hash = line.indexOf(u'#');
    if (hash >= 0) {
        QString name = _label(_decodeLabel(line.mid(hash + 1)), QString());
        if (!name.isEmpty())
            return name;
    }
    const QHash<QString, QString> parameters = uri.queryParameters();
    for (const char *key : {"remarks", "ps", "name"}) {
        const auto found = parameters.constFind(QString::fromLatin1(key));
        if (found == parameters.constEnd())
            continue;
        QString name = _label(*found, QString());
        if (!name.isEmpty())
            return name;
    }
    return fallback;
}

void ProxyProfile::_validate(const QString &host, qint64 port, const std::optional<QString> &credential)
{
    const bool credentialOk = !credential || (!credential->isEmpty() && credential->size() <= maxCredential);
    if (!validHost(host) || port < 1 || port > 65535 || !credentialOk)
        throw ProfileFormatError("Invalid proxy address or credential");
}
