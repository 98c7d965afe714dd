/*
 * Finds and names the engine program, decides whether it can carry a route, and writes the
 * configuration and arguments it is started with. Paths are judged by file name first and only
 * then looked up on disk. Route checks and configuration both work on the outbound's JSON, which
 * came in Xray's terms: the check looks for features v2ray lacks, and the configuration step only
 * renames what v2ray knows under older names. A route should therefore pass engineCarries before
 * it is configured for v2ray, as the renaming does not look for unsupported features.
 */
#include "routes/engine.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <string_view>

using nlohmann::ordered_json;

namespace {
// An absent member, one of another type and a value that is no object all give the empty text, so
// callers need no type checks and cannot tell these cases from an empty member.
std::string textAt(const ordered_json &object, const char *key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Lowers ASCII letters only, whatever the locale; the bytes of other UTF-8 characters stay as they
// are.
std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// The servers of an outbound, in its list form or its flat form.
ordered_json serversOf(const ordered_json &outbound)
{
    const auto settings = outbound.find("settings");
    if (settings == outbound.end() || !settings->is_object())
        return ordered_json::array();
    // The list form keeps its servers under "vnext" or "servers"; the first of these that is an
    // array is taken.
    for (const char *key : {"vnext", "servers"})
        if (const auto list = settings->find(key); list != settings->end() && list->is_array())
            return *list;
    // In the flat form the settings object is itself the one server, so it is wrapped in a list
    // and callers can loop over both forms alike.
    return ordered_json::array({*settings});
}

ordered_json usersOf(const ordered_json &server)
{
    if (!server.is_object())
        return ordered_json::array();
    if (const auto users = server.find("users"); users != server.end() && users->is_array())
        return *users;
    // A server without a user list carries the user's fields itself and stands in as its own
    // single user.
    return ordered_json::array({server});
}

// Both engines read 32 hex digits, with or without the hyphens of the 8-4-4-4-12 form.
bool uuidShaped(const std::string &id)
{
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-fA-F]{8}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{12}")));
    return shape.match(QString::fromStdString(id)).hasMatch();
}

// Ciphers Xray has and v2ray 4.x refuses (the shared ones: AES-GCM, ChaCha20-Poly1305, none).
constexpr std::array<std::string_view, 5> xrayOnlyCiphers{
    "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305",
    "xchacha20-poly1305", "xchacha20-ietf-poly1305"};

// Xray's newer names and keys in the terms v2ray reads: the "raw" network is its "tcp"; a WebSocket's
// "host" is its Host header.
ordered_json inV2rayTerms(ordered_json outbound)
{
    // Works on its own copy, so the caller's outbound keeps Xray's terms. Anything without a
    // stream object goes back unchanged.
    if (!outbound.is_object())
        return outbound;
    const auto stream = outbound.find("streamSettings");
    if (stream == outbound.end() || !stream->is_object())
        return outbound;
    if (textAt(*stream, "network") == "raw") {
        (*stream)["network"] = "tcp";
        if (const auto raw = stream->find("rawSettings"); raw != stream->end()) {
            // Settings already under the old name win; the newer key is removed in either case.
            if (!stream->contains("tcpSettings"))
                (*stream)["tcpSettings"] = *raw;
            stream->erase("rawSettings");
        }
    }
    if (const auto ws = stream->find("wsSettings"); ws != stream->end() && ws->is_object()) {
        if (const auto host = ws->find("host"); host != ws->end()) {
            // Copied first, because the erase would leave the iterator pointing at a removed or
            // shifted element.
            const ordered_json value = *host;
            ws->erase("host");
            // operator[] adds a null when "headers" is missing; the test below turns that, or any
            // other non-object, into an empty object.
            ordered_json &headers = (*ws)["headers"];
            if (!headers.is_object())
                headers = ordered_json::object();
            // A Host header that is already there is kept. A "host" that is empty or not a text is
            // dropped without a replacement.
            if (!headers.contains("Host") && value.is_string() &&
                !value.get_ref<const std::string &>().empty())
                headers["Host"] = value;
        }
    }
    return outbound;
}
} // namespace

// split gives at least one piece even for an empty path, so taking the last is sound. In Windows
// style "C:\Tools\XRAY.EXE" is Xray while "Tools\xray.exe" is none for want of a drive, and v2ray
// is not recognised there. In POSIX style the case of the name counts.
std::optional<EngineKind> engineKind(const QString &path, PathStyle style)
{
    static const QRegularExpression separators(QStringLiteral(R"([\\/])"));
    static const QRegularExpression drive(QStringLiteral(R"(^[a-zA-Z]:[\\/])"));
    const QString last = path.split(separators).constLast();
    if (style == PathStyle::windows)
        return drive.match(path).hasMatch() && last.toLower() == QStringLiteral("xray.exe")
                   ? std::optional(EngineKind::xray)
                   : std::nullopt;
    if (!path.startsWith(u'/'))
        return std::nullopt;
    if (last == QStringLiteral("xray"))
        return EngineKind::xray;
    if (last == QStringLiteral("v2ray"))
        return EngineKind::v2ray;
    return std::nullopt;
}

bool usableEnginePath(const QString &path)
{
    // The name is tested first, so the disk is not touched for a path that could not be an engine.
    return engineKind(path) && QFileInfo(path).isFile();
}

QString engineName(EngineKind kind)
{
    return kind == EngineKind::xray ? QStringLiteral("Xray") : QStringLiteral("V2Ray");
}

// `programDir` must be absolute, since the path built from it has to pass usableEnginePath. The
// engine beside the program comes before any found in the search folders.
std::optional<QString> findDefaultEngine(const QString &programDir, const QStringList &searchPath)
{
#ifdef Q_OS_WIN
    const QString beside = programDir + QStringLiteral("/engine/xray.exe");
#else
    const QString beside = programDir + QStringLiteral("/engine/xray");
#endif
    if (usableEnginePath(beside))
        return beside;
#ifndef Q_OS_WIN
    // All folders are searched for xray before v2ray is tried, so an xray in the last folder beats
    // a v2ray in the first.
    for (const QString &name : {QStringLiteral("xray"), QStringLiteral("v2ray")}) {
        const QString found = QStandardPaths::findExecutable(name, searchPath);
        // The path is cleaned before the test as well, so the path returned is exactly the one
        // that was tested.
        if (!found.isEmpty() && usableEnginePath(QDir::cleanPath(found)))
            return QDir::cleanPath(found);
    }
#else
    Q_UNUSED(searchPath)
#endif
    return std::nullopt;
}

// Gives the first feature found, not all of them: transport, then security, then each server's
// cipher or users. A gRPC route with REALITY is therefore reported as "gRPC". Callers that only
// need yes or no test whether there is a value.
std::optional<QString> xrayOnlyFeature(const ordered_json &outbound)
{
    if (!outbound.is_object())
        return std::nullopt;
    if (const auto stream = outbound.find("streamSettings"); stream != outbound.end()) {
        const std::string network = lowered(textAt(*stream, "network"));
        if (network == "grpc")
            return QStringLiteral("gRPC");
        if (network == "httpupgrade")
            return QStringLiteral("HTTPUpgrade");
        if (network == "xhttp" || network == "splithttp")
            return QStringLiteral("XHTTP");
        if (lowered(textAt(*stream, "security")) == "reality")
            return QStringLiteral("REALITY");
    }
    const std::string protocol = textAt(outbound, "protocol");
    // Every server and user is looked at, since one that needs Xray is enough to rule v2ray out.
    for (const ordered_json &server : serversOf(outbound)) {
        if (protocol == "shadowsocks") {
            const std::string method = lowered(textAt(server, "method"));
            if (std::find(xrayOnlyCiphers.begin(), xrayOnlyCiphers.end(), method) != xrayOnlyCiphers.end())
                return QStringLiteral("Shadowsocks cipher");
        }
        if (protocol != "vless" && protocol != "vmess")
            continue;
        for (const ordered_json &user : usersOf(server)) {
            // Xray takes a short text for an ID and derives one from it; v2ray needs the ID itself.
            const std::string id = textAt(user, "id");
            if (!id.empty() && id.size() <= 30 && !uuidShaped(id))
                return QStringLiteral("custom user ID");
            // VMess users are done after the ID test; flow and encryption are read for VLESS
            // alone.
            if (protocol != "vless")
                continue;
            if (!textAt(user, "flow").empty())
                return QStringLiteral("XTLS Vision flow");
            // A missing encryption counts the same as "none", the value for plain VLESS.
            const std::string encryption = textAt(user, "encryption");
            if (!encryption.empty() && encryption != "none")
                return QStringLiteral("VLESS encryption");
        }
    }
    return std::nullopt;
}

bool engineCarries(EngineKind kind, const ordered_json &outbound)
{
    // Xray is accepted without looking at the outbound; only v2ray needs the search.
    return kind == EngineKind::xray || !xrayOnlyFeature(outbound);
}

QString needsXrayText()
{
    return QStringLiteral("این مسیر به Xray نیاز دارد");
}

// Builds a SOCKS inbound on the loopback address, an optional tunnel inbound with a fixed
// destination, and a single outbound that takes the traffic of both. The two dialects differ in
// the tunnel's protocol and key names and in the outbound's terms; the rest is shared.
QByteArray engineConfiguration(EngineKind kind,
                               const ordered_json &outbound,
                               int socksPort,
                               std::optional<int> tunnelPort,
                               const std::optional<RouteTarget> &target)
{
    ordered_json socks = ordered_json::object();
    socks["port"] = socksPort;
    socks["listen"] = "127.0.0.1";
    socks["protocol"] = "socks";
    socks["settings"] = {{"udp", true}};
    ordered_json inbounds = ordered_json::array({socks});
    // The tunnel needs both its port and its destination; with either missing, only the SOCKS
    // inbound is written.
    if (tunnelPort && target) {
        ordered_json tunnel = ordered_json::object();
        tunnel["port"] = *tunnelPort;
        tunnel["listen"] = "127.0.0.1";
        ordered_json settings = ordered_json::object();
        const std::string network = transportName(target->transport).toStdString();
        // The same destination under two vocabularies: port 27015 becomes "rewritePort" for Xray
        // and "port" for v2ray.
        if (kind == EngineKind::xray) {
            tunnel["protocol"] = "tunnel";
            settings["allowedNetwork"] = network;
            settings["rewriteAddress"] = target->host.toStdString();
            settings["rewritePort"] = target->port;
        } else {
            tunnel["protocol"] = "dokodemo-door";
            settings["address"] = target->host.toStdString();
            settings["port"] = target->port;
            settings["network"] = network;
        }
        tunnel["settings"] = settings;
        inbounds.push_back(tunnel);
    }
    ordered_json single = kind == EngineKind::xray ? outbound : inV2rayTerms(outbound);
    // `single` is a copy, so the caller's outbound keeps its tag. The type is tested because
    // erasing a key from a non-object throws.
    if (single.is_object())
        single.erase("tag");
    ordered_json document = ordered_json::object();
    document["log"] = {{"loglevel", "none"}};
    document["inbounds"] = inbounds;
    document["outbounds"] = ordered_json::array({single});
    return QByteArray::fromStdString(document.dump());
}

// Xray takes the "run" subcommand before its flags, v2ray 4.x takes the flags alone. The format is
// named because standard input has no file extension to tell it by.
QStringList engineArguments(EngineKind kind)
{
    if (kind == EngineKind::v2ray)
        return {QStringLiteral("-config"), QStringLiteral("stdin:"), QStringLiteral("-format"),
                QStringLiteral("json")};
    return {QStringLiteral("run"), QStringLiteral("-format"), QStringLiteral("json"),
            QStringLiteral("-config"), QStringLiteral("stdin:")};
}
