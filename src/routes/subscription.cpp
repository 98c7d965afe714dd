// Subscription records, subscription bodies and subscription URLs.
#include "routes/subscription.h"

#include "measure/network.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

using namespace routes;

namespace {

// Counts UTF-16 units of the trimmed text before any Base64 decoding; the decoded text is not
// measured again.
constexpr qsizetype maxBodyText = 128000;
constexpr qsizetype maxImport = 20;
constexpr qsizetype maxUrlLength = 2048;
constexpr qsizetype maxTitle = 60;
constexpr qint64 maxVolume = 9007199254740991; // 2^53 − 1
constexpr qint64 maxExpire = 253402300799;     // 9999-12-31T23:59:59Z

// White space as "\s" of the body rules sees it (U+0085 is not part of it).
bool isPatternSpace(QChar c)
{
    return c != QChar(0x85) && isTrimSpace(c.unicode());
}

// A missing, non-integer, negative or too large number becomes none, so one bad figure does not
// cost the caller the whole record.
std::optional<qint64> inRange(const ordered_json &json, const char *key, qint64 maximum)
{
    const auto found = json.find(key);
    if (found == json.end() || !isJsonInteger(*found))
        return std::nullopt;
    const qint64 value = found->get<qint64>();
    if (value < 0 || value > maximum)
        return std::nullopt;
    return value;
}

// Writes none as an explicit null, so a saved record keeps its key even when the service gave no
// figure.
ordered_json orNull(const std::optional<qint64> &value)
{
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Drops control characters and the bidirectional overrides and isolates, which could reorder the
// text around the title. Removal comes before trimming, so spaces that stood behind a control
// character go too. Nothing replaces a removed line break: "a\nb" becomes "ab".
QString cleanTitle(QString title)
{
    static const QRegularExpression noise(
        QStringLiteral("[\\x{0}-\\x{1F}\\x{7F}\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]"));
    return trimText(title.remove(noise));
}

} // namespace

// Finds the shape of the body first, then parses it either as one piece, where a format error
// reaches the caller, or item by item, where unreadable items are skipped.
QList<ProxyProfile> parseSubscription(const QString &input, bool allowMixed)
{
    const QString given = withoutFirstBom(input);
    QString text = trimText(given);
    if (text.isEmpty() || text.size() > maxBodyText)
        throw ProfileFormatError("Invalid configuration size");
    const bool encoded =
        !text.contains(QLatin1String("://")) && !text.startsWith(u'[') && !opensJsonObject(text);
    if (encoded) {
        // Encoded bodies may be wrapped over several lines, so inner white space is removed before
        // decoding.
        QString packed;
        packed.reserve(text.size());
        for (const QChar c : text) {
            if (!isPatternSpace(c))
                packed.append(c);
        }
        text = trimText(withoutFirstBom(decodeBase64Text(packed)));
    }
    // The object test runs again because the text may have just been decoded. This path applies
    // neither the import limit nor the duplicate check below.
    if (!allowMixed || opensJsonObject(text))
        return parseProfiles(encoded ? text : given); // untrimmed, a refused line keeps the caller's number

    QStringList items;
    if (text.startsWith(u'[')) {
        const ordered_json list = decodeJson(withoutJsonComments(text));
        if (!list.is_array())
            throw ProfileFormatError("Invalid JSON");
        // Each element is turned back into text, so array elements and plain lines go through the
        // same loop below.
        for (const ordered_json &element : list)
            items.append(qText(jsonText(element)));
    } else {
        items = splitLines(text);
    }

    QList<ProxyProfile> kept;
    QSet<QByteArray> seen;
    for (const QString &raw : items) {
        const QString item = trimText(raw);
        if (item.isEmpty() || item.startsWith(u'#'))
            continue;
        QList<ProxyProfile> routes;
        try {
            routes = parseProfiles(item);
        } catch (const ProfileFormatError &) {
            // Only a format error is swallowed; any other exception still ends the import.
            continue;
        }
        for (const ProxyProfile &route : routes) {
            // The first profile with a given key wins, and the kept ones stay in the order of the
            // input.
            const std::string key = route.duplicateKey();
            if (!seen.contains(QByteArray::fromStdString(key))) {
                seen.insert(QByteArray::fromStdString(key));
                kept.append(route);
                // The limit counts distinct profiles, not lines, and can stop in the middle of an
                // item that yields several.
                if (kept.size() == maxImport)
                    return kept;
            }
        }
    }
    if (kept.isEmpty())
        throw ProfileFormatError("No supported profiles");
    return kept;
}

std::optional<ProxySubscription> ProxySubscription::fromJson(const ordered_json &json)
{
    if (!json.is_object())
        return std::nullopt;
    // Anchored, since an unanchored pattern would also accept a longer text that merely contains
    // 64 hex digits.
    static const QRegularExpression idPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
    const auto id = json.find("id");
    const auto title = json.find("title");
    const auto checked = json.find("checkedAt");
    if (id == json.end() || !id->is_string() || title == json.end() || !title->is_string() ||
        checked == json.end())
        return std::nullopt;
    const QString idText = qText(id->get<std::string>());
    if (!idPattern.match(idText).hasMatch())
        return std::nullopt;
    const QString checkedText = jsonToText(*checked).value_or(QString());
    QDateTime checkedAt = QDateTime::fromString(checkedText, Qt::ISODateWithMs);
    // "yyyy-MM-dd" fills positions 0 to 9, so position 10 is the separator: "2024-05-01 12:30:00"
    // is tried again as "2024-05-01T12:30:00". The size test must come before at(10).
    if (!checkedAt.isValid() && checkedText.size() > 10 && checkedText.at(10) == u' ')
        checkedAt = QDateTime::fromString(QString(checkedText).replace(10, 1, u'T'), Qt::ISODateWithMs);
    if (!checkedAt.isValid())
        return std::nullopt;

    ProxySubscription subscription;
    subscription.id = idText;
    subscription.title = qText(title->get<std::string>());
    subscription.checkedAt = checkedAt;
    subscription.upload = inRange(json, "upload", maxVolume);
    subscription.download = inRange(json, "download", maxVolume);
    subscription.total = inRange(json, "total", maxVolume);
    subscription.expire = inRange(json, "expire", maxExpire);
    return subscription;
}

ordered_json ProxySubscription::toJson() const
{
    ordered_json json = ordered_json::object();
    json["id"] = stdText(id);
    json["title"] = stdText(title);
    // Written without a zone offset, which the ISO parse in fromJson takes as local time, so both
    // sides must keep to local time.
    json["checkedAt"] = stdText(checkedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    json["upload"] = orNull(upload);
    json["download"] = orNull(download);
    json["total"] = orNull(total);
    json["expire"] = orNull(expire);
    return json;
}

ProxySubscription ProxySubscription::fromResponse(const QUrl &url,
                                                  const std::optional<QString> &userInfo,
                                                  const std::optional<QString> &titleHeader)
{
    // From "upload=1024; Total=4096" this holds upload 1024 and total 4096. Pairs without exactly
    // one "=" or with an unusable number are skipped singly, and a later valid repeat replaces the
    // earlier one.
    QHash<QString, qint64> values;
    for (const QString &part : userInfo.value_or(QString()).split(u';')) {
        const QStringList pieces = part.split(u'=');
        if (pieces.size() != 2)
            continue;
        const auto value = parseDecimal(trimText(pieces[1]));
        if (!value || *value < 0 || *value > maxVolume)
            continue;
        values.insert(trimText(pieces[0]).toLower(), *value);
    }

    QString title = titleHeader.value_or(QString());
    // The prefix is 7 characters long. A title that fails to decode becomes empty and so falls
    // back to the host below.
    if (title.startsWith(QLatin1String("base64:"))) {
        const auto bytes = decodeBase64(title.mid(7), false);
        title = bytes ? decodeUtf8(*bytes).value_or(QString()) : QString();
    }
    // Cleaned after decoding, because the Base64 form can hide control characters.
    title = cleanTitle(title);

    ProxySubscription subscription;
    // Hashes the normal text of the URL, so a change to subscriptionUrlText would give known
    // subscriptions new ids.
    subscription.id = QString::fromLatin1(
        QCryptographicHash::hash(subscriptionUrlText(url).toUtf8(), QCryptographicHash::Sha256).toHex());
    // A title that is too long is replaced by the host, not cut.
    subscription.title = title.isEmpty() || title.size() > maxTitle ? url.host() : title;
    subscription.checkedAt = QDateTime::currentDateTime();
    const auto stored = [&values](const char *key) {
        const auto found = values.constFind(QString::fromLatin1(key));
        return found == values.constEnd() ? std::nullopt : std::optional<qint64>(*found);
    };
    subscription.upload = stored("upload");
    subscription.download = stored("download");
    subscription.total = stored("total");
    const auto expire = stored("expire");
    // The loop above checked only against the larger volume limit. An expiry in milliseconds such
    // as 1735689600000 passes there but exceeds maxExpire and is left as none.
    if (expire && *expire <= maxExpire)
        subscription.expire = expire;
    return subscription;
}

std::optional<qint64> ProxySubscription::remaining() const
{
    if (!total || *total <= 0 || !upload || !download)
        return std::nullopt;
    // With total 100, upload 30 and download 90 the difference is −20 and the result 0. The test
    // above ensures total is positive, as clamp needs its bounds in order.
    return std::clamp<qint64>(*total - *upload - *download, 0, *total);
}

std::optional<QDateTime> ProxySubscription::expiresAt() const
{
    if (!expire || *expire <= 0)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*expire, Qt::UTC);
}

QUrl subscriptionUrl(const QString &text)
{
    QUrl url(trimText(text));
    if (text.size() > maxUrlLength || !url.isValid() || url.scheme() != "https" || !validHost(url.host()) ||
        !url.userInfo().isEmpty() || url.hasFragment())
        throw SubscriptionError("HTTPS subscription required");
    return url;
}

QString subscriptionUrlText(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}
