// The transports of links and of Xray JSON outbounds.
#include "routes/profile_rules.h"

using namespace routes;

namespace {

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

// Comma-separated values, trimmed, empty ones left out.
ordered_json valueList(const QString &written)
{
    ordered_json list = ordered_json::array();
    for (const QString &part : written.split(u',')) {
        const QString value = trimText(part);
        if (!value.isEmpty())
            list.push_back(stdText(value));
    }
    return list;
}

} // namespace

ordered_json routes::trustedStream(const ordered_json &stream)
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
            tls != stream.end() ? scalars(*tls, {"serverName", "fingerprint"}) : ordered_json::object();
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
            result["realitySettings"] = scalars(
                *reality, {"serverName", "fingerprint", "publicKey", "password", "shortId", "spiderX"});
    }
    if (*network != "tcp" && *network != "raw") {
        const std::string key = *network + "Settings";
        auto transport = stream.find(settingsSource);
        if (transport == stream.end())
            transport = stream.find(key);
        if (transport != stream.end() && transport->is_object()) {
            ordered_json settings =
                scalars(*transport, {"host", "path", "serviceName", "multiMode", "mode"});
            const auto headers = transport->find("headers");
            if (*network == "ws" && headers != transport->end() && headers->is_object())
                settings["headers"] = scalars(*headers, {"Host"});
            result[key] = std::move(settings);
        }
    }
    return result;
}

ordered_json routes::linkStream(const QHash<QString, QString> &parameters, const QString &defaultSecurity)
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
    stream["network"] = stdText(network);
    stream["security"] = stdText(security);
    if (security == "tls") {
        ordered_json tls = ordered_json::object();
        tls["serverName"] = stdText(given("sni").value_or(QString()));
        tls["allowInsecure"] = false;
        if (const auto fingerprint = given("fp"))
            tls["fingerprint"] = stdText(*fingerprint);
        if (const auto alpn = nonEmpty("alpn"); alpn && network == "xhttp") {
            // an h3-only xhttp server is unreachable without its alpn
            if (alpn->size() > maxValueLength)
                throw ProfileFormatError("Link parameter too long");
            if (ordered_json list = valueList(*alpn); !list.empty())
                tls["alpn"] = std::move(list);
        }
        stream["tlsSettings"] = std::move(tls);
    } else if (security == "reality") {
        ordered_json reality = ordered_json::object();
        reality["serverName"] = stdText(given("sni").value_or(QString()));
        reality["fingerprint"] = stdText(given("fp").value_or("chrome"));
        reality["publicKey"] = stdText(given("pbk").value_or(QString()));
        reality["shortId"] = stdText(given("sid").value_or(QString()));
        reality["spiderX"] = stdText(given("spx").value_or(QString()));
        stream["realitySettings"] = std::move(reality);
    }
    if ((network == "tcp" || network == "raw") && given("headerType") == "http") {
        ordered_json request = ordered_json::object();
        const ordered_json paths = valueList(given("path").value_or(QString()));
        const ordered_json hosts = valueList(given("host").value_or(QString()));
        if (!paths.empty())
            request["path"] = paths;
        if (!hosts.empty())
            request["headers"]["Host"] = hosts;
        ordered_json header = ordered_json::object();
        header["type"] = "http";
        header["request"] = std::move(request);
        stream[stdText(network + "Settings")]["header"] = std::move(header);
    } else if (network == "ws") {
        ordered_json ws = ordered_json::object();
        if (const auto path = nonEmpty("path"))
            ws["path"] = stdText(*path);
        if (const auto host = nonEmpty("host"))
            ws["headers"]["Host"] = stdText(*host);
        stream["wsSettings"] = std::move(ws);
    } else if (network == "grpc") {
        stream["grpcSettings"] = {{"serviceName", stdText(given("serviceName").value_or(QString()))}};
    } else if (network == "httpupgrade" || network == "xhttp") {
        ordered_json settings = ordered_json::object();
        if (const auto host = given("host"))
            settings["host"] = stdText(*host);
        if (const auto path = given("path"))
            settings["path"] = stdText(*path);
        if (network == "xhttp") {
            if (const auto mode = given("mode"))
                settings["mode"] = stdText(*mode);
        }
        stream[stdText(network + "Settings")] = std::move(settings);
    }
    return stream;
}
