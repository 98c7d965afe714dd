// The whole-text rules, Xray JSON outbounds, display names and checks. Share links are read in
// share_links.cpp, transports in stream_rules.cpp.
#include "routes/proxy_profiles.h"

#include "measure/network.h"
#include "routes/game_routes.h"
#include "routes/profile_rules.h"
#include "routes/uri.h"

#include <QRegularExpression>

using namespace routes;

namespace {

// Counted in UTF-16 units after trimming; a text of exactly this length is still accepted.
constexpr qsizetype maxTextLength = 128000;
constexpr qsizetype maxLinkLines = 20;
// Outbounds beyond this number are left unread, while one link line beyond maxLinkLines refuses
// the whole input.
constexpr qsizetype maxOutbounds = 20;
constexpr size_t maxEndpoints = 8;
constexpr size_t maxUsers = 8;
constexpr qsizetype maxCredential = 2048;
constexpr qsizetype maxLabel = 140;

// Compared exactly, so "VLESS" in capitals is not recognised.
const char *const supportedProtocols[] = {"vless", "vmess", "trojan", "shadowsocks", "socks", "http"};

template <size_t N> bool oneOf(const std::string &value, const char *const (&list)[N])
{
    for (const char *item : list) {
        if (value == item)
            return true;
    }
    return false;
}

const QRegularExpression &labelNoise()
{
    // Built once, on first use. The bidirectional marks are included because they could reorder
    // the text shown around a name.
    static const QRegularExpression pattern(
        QStringLiteral("[\\x{0}-\\x{1F}\\x{7F}\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]"));
    return pattern;
}

// Line breaks ("\n", "\r\n", "\r") in the white space at the start of `text`.
qsizetype leadingLineBreaks(const QString &text)
{
    qsizetype breaks = 0;
    for (qsizetype i = 0; i < text.size() && isTrimSpace(text.at(i).unicode()); ++i) {
        // A "\r\n" pair counts once, at its "\n": leading "\r\n\n" gives 2.
        const bool crBeforeLf = text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n';
        if ((text.at(i) == u'\n' || text.at(i) == u'\r') && !crBeforeLf)
            ++breaks;
    }
    return breaks;
}

// Builds a new server object from listed keys instead of editing the given one, so an unknown key
// cannot reach the engine's configuration. A missing credential or bad address throws; other
// unsuitable values are dropped by scalars().
ordered_json endpointObject(const ordered_json &element, const std::string &protocol)
{
    if (!element.is_object())
        throw ProfileFormatError("Invalid endpoint");
    const auto address = element.find("address");
    const auto port = element.find("port");
    if (address == element.end() || !address->is_string() || port == element.end() || !isJsonInteger(*port))
        throw ProfileFormatError("Invalid endpoint");
    // No credential is passed because its place depends on the protocol; the blank checks below
    // cover it.
    validateEndpoint(qText(address->get<std::string>()), port->get<qint64>(), std::nullopt);
    const auto users = element.find("users");
    // A null "users" counts as absent.
    const bool hasUsers = users != element.end() && !users->is_null();
    if (hasUsers && (!users->is_array() || users->size() > maxUsers))
        throw ProfileFormatError("Invalid endpoint users");

    // a blank credential, as templates publish them, is refused as in a link
    const auto blank = [](const ordered_json &object, const char *key) {
        // Missing, null and empty text are all blank; a number is not, and scalars() keeps it if
        // it is an integer.
        const auto value = object.find(key);
        return value == object.end() || value->is_null() ||
               (value->is_string() && value->get_ref<const std::string &>().empty());
    };
    const bool vnext = protocol == "vless" || protocol == "vmess";
    if ((protocol == "trojan" || protocol == "shadowsocks") && blank(element, "password"))
        throw ProfileFormatError("Invalid proxy address or credential");

    ordered_json result;
    if (protocol == "shadowsocks")
        result = scalars(element, {"address", "port", "password", "method"});
    else if (protocol == "trojan")
        result = scalars(element, {"address", "port", "password"});
    else
        result = scalars(element, {"address", "port"});
    if (vnext && !hasUsers)
        throw ProfileFormatError("Invalid endpoint users"); // the engine cannot start a server without users
    // Trojan and Shadowsocks carry their password on the server itself, so a "users" list is
    // ignored for them. SOCKS and HTTP servers without users are kept as servers without a login.
    if (!hasUsers || protocol == "trojan" || protocol == "shadowsocks")
        return result;
    ordered_json kept = ordered_json::array();
    for (const ordered_json &user : *users) {
        if (!user.is_object())
            continue;
        // Entries that are not objects are skipped, but one user object with a blank id refuses
        // the whole endpoint.
        if (vnext && blank(user, "id"))
            throw ProfileFormatError("Invalid proxy address or credential");
        kept.push_back(vnext ? scalars(user, {"id", "alterId", "security", "encryption", "flow"})
                             : scalars(user, {"user", "pass"}));
    }
    // Skipping may have left nothing, which for these protocols is the same as having no users.
    // SOCKS and HTTP keep the empty list.
    if (vnext && kept.empty())
        throw ProfileFormatError("Invalid endpoint users");
    result["users"] = std::move(kept);
    return result;
}

// Both accepted shapes come out as a list under "vnext" or "servers", which is where
// ProxyProfile::endpoint() looks. `settings` must be an object.
ordered_json serverList(const std::string &protocol, const ordered_json &settings)
{
    const bool vnext = protocol == "vless" || protocol == "vmess";
    const char *listKey = vnext ? "vnext" : "servers";
    ordered_json result = ordered_json::object();
    const auto list = settings.find(listKey);
    // The flat form is tried when the list key is absent altogether; a malformed list is refused
    // even if an address stands beside it.
    if (list == settings.end() && settings.contains("address")) {
        // the flat form: the settings are the one server, and its one user
        ordered_json server = settings;
        // In the flat form the user comes from the settings' own keys, so a "users" list beside
        // them is not read.
        server.erase("users");
        const auto user = settings.find(vnext ? "id" : "user");
        if (user != settings.end() && !user->is_null())
            server["users"] = ordered_json::array({settings});
        result[listKey] = ordered_json::array({endpointObject(server, protocol)});
        return result;
    }
    // One to eight servers; one bad server among them refuses the outbound.
    if (list == settings.end() || !list->is_array() || list->empty() || list->size() > maxEndpoints)
        throw ProfileFormatError("Invalid endpoints");
    ordered_json endpoints = ordered_json::array();
    for (const ordered_json &element : *list)
        endpoints.push_back(endpointObject(element, protocol));
    result[listKey] = std::move(endpoints);
    return result;
}

} // namespace

QList<ProxyProfile> parseProfiles(const QString &input)
{
    const QString text = trimText(input);
    if (text.isEmpty() || text.size() > maxTextLength)
        throw ProfileFormatError("Invalid configuration size");

    // The opening decides the format for good: broken JSON is not tried again as link lines.
    if (opensJsonObject(text)) {
        const ordered_json json = decodeJson(withoutJsonComments(text));
        if (!json.is_object())
            throw ProfileFormatError("Invalid JSON");
        const auto list = json.find("outbounds");
        // Without an "outbounds" array the object itself is taken as one outbound.
        const bool configuration = list != json.end() && list->is_array();
        // Wrapping the single outbound in an array lets both shapes share the loop. `candidates`
        // refers to this array or into `json`, so both must live until the loop ends.
        const ordered_json single = ordered_json::array({json});
        const ordered_json &candidates = configuration ? *list : single;
        QList<ProxyProfile> profiles;
        for (const ordered_json &candidate : candidates) {
            // Counts the profiles read, so skipped entries do not use up the limit.
            if (profiles.size() == maxOutbounds)
                break;
            if (!candidate.is_object())
                continue;
            const auto protocol = candidate.find("protocol");
            // An unsupported entry, such as one with protocol "freedom", is passed over. A
            // supported but malformed one throws from readOutbound() and ends the whole import.
            if (protocol == candidate.end() || !protocol->is_string() ||
                !oneOf(protocol->get_ref<const std::string &>(), supportedProtocols))
                continue;
            profiles.append(readOutbound(candidate, protocol->get<std::string>()));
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
        // Blank and comment lines do not count. All lines are collected before one is read, so too
        // many links are reported ahead of a faulty link.
        if (links.size() == maxLinkLines)
            throw ProfileFormatError("Invalid profile count");
        links.append({skipped + i + 1, line});
    }
    if (links.isEmpty())
        throw ProfileFormatError("Invalid profile count");
    QList<ProxyProfile> profiles;
    for (const auto &[number, line] : links) {
        try {
            profiles.append(readLink(line));
        } catch (const ProfileFormatError &e) {
            // The first unreadable link ends the import with its line number; no partial list is
            // returned.
            throw ProfileLineError(e.what(), number);
        }
    }
    return profiles;
}

ProxyProfile routes::readOutbound(const ordered_json &candidate, const std::string &protocol)
{
    const auto settings = candidate.find("settings");
    if (settings == candidate.end() || !settings->is_object())
        throw ProfileFormatError("Outbound settings are missing");
    const auto tagValue = candidate.find("tag");
    const std::optional<QString> tagText = tagValue == candidate.end() ? std::nullopt : jsonToText(*tagValue);
    // Without a usable tag the protocol in capitals is the name, so "vless" gives "VLESS".
    const QString tag = routeLabel(tagText, qText(protocol).toUpper());

    // The tag goes into the profile's name, not into the outbound. Keys of the candidate other
    // than those copied here are lost.
    ordered_json outbound = ordered_json::object();
    outbound["protocol"] = protocol;
    outbound["settings"] = serverList(protocol, *settings);
    // Absent or non-object stream settings are left out without an error.
    const auto stream = candidate.find("streamSettings");
    if (stream != candidate.end() && stream->is_object())
        outbound["streamSettings"] = trustedStream(*stream);
    return ProxyProfile{tag, qText(protocol), std::move(outbound)};
}

// Unsuitable values are dropped silently, so a caller that needs a key must check for it itself,
// as endpointObject() does. A value that is not an object gives an empty object.
ordered_json routes::scalars(const ordered_json &object, std::initializer_list<const char *> keys)
{
    ordered_json result = ordered_json::object();
    if (!object.is_object())
        return result;
    for (const char *key : keys) {
        const auto value = object.find(key);
        if (value == object.end())
            continue;
        // Text length is measured in UTF-16 units, as QString counts, not in the bytes of the
        // std::string.
        if (value->is_boolean() || isJsonInteger(*value) ||
            (value->is_string() && utf16Length(value->get_ref<const std::string &>()) <= maxValueLength))
            result[key] = *value;
    }
    return result;
}

// Shows the first server, even when there are more. A missing or mistyped part gives an empty
// string instead of an exception, so any outbound can be asked.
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

QString routes::decodeBase64Text(const QString &text)
{
    const auto bytes = decodeBase64(text, true);
    if (!bytes)
        throw ProfileFormatError("Invalid Base64");
    // Bytes that are valid Base64 but not UTF-8 are refused, not replaced with substitute
    // characters.
    const auto decoded = decodeUtf8(*bytes);
    if (!decoded)
        throw ProfileFormatError("Invalid UTF-8");
    return *decoded;
}

QString routes::routeLabel(const std::optional<QString> &text, const QString &fallback)
{
    if (!text)
        return fallback;
    QString cleaned = *text;
    // Marks go before trimming: in a text of a direction mark, a blank and "Home", the mark would
    // otherwise shield the blank from the trim.
    cleaned.remove(labelNoise());
    cleaned = trimText(cleaned);
    if (cleaned.isEmpty())
        return fallback;
    // a cut name ends without a blank, as it reads back from the store
    return trimText(firstCodePoints(cleaned, maxLabel));
}

std::optional<QString> routes::decodeLabel(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // A name such as "100% off" holds no valid escape after its percent sign and stays as written.
    return percentDecode(*text, PercentEscapes::strict).value_or(*text);
}

QString routes::linkLabel(const QString &line, const LinkUri &uri, const QString &fallback)
{
    // The fragment is taken from the line itself, from the first "#" on.
    const qsizetype hash = line.indexOf(u'#');
    if (hash >= 0) {
        // The empty fallback marks a name with nothing left, so "#%20" decodes to a blank and the
        // query is tried next.
        QString name = routeLabel(decodeLabel(line.mid(hash + 1)), QString());
        if (!name.isEmpty())
            return name;
    }
    const QHash<QString, QString> parameters = uri.queryParameters();
    // The order is the preference: the first key with a usable name wins. These values are cleaned
    // but, unlike the fragment, not passed through decodeLabel().
    for (const char *key : {"remarks", "ps", "name"}) {
        const auto found = parameters.constFind(QString::fromLatin1(key));
        if (found == parameters.constEnd())
            continue;
        QString name = routeLabel(*found, QString());
        if (!name.isEmpty())
            return name;
    }
    return fallback;
}

void routes::validateEndpoint(const QString &host, qint64 port, const std::optional<QString> &credential)
{
    // An absent credential passes while an empty one fails, so a caller without a credential must
    // pass nullopt, not an empty text.
    const bool credentialOk = !credential || (!credential->isEmpty() && credential->size() <= maxCredential);
    // The port is compared at 64 bits: 4294967739 is refused, where a cut to 16 bits would turn it
    // into 443.
    if (!validHost(host) || port < 1 || port > 65535 || !credentialOk)
        throw ProfileFormatError("Invalid proxy address or credential");
}
