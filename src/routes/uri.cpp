/*
 * Splits a link into scheme, user info, host, port, query and fragment, and reads the query into a
 * map on request. LinkUri::parse cuts from the outside in: scheme, fragment, query, then the
 * authority. The host is decoded and lower-cased at once, whereas user info, query and fragment
 * stay as written; queryParameters decodes keys and values later. Malformed hosts, ports and
 * escapes are reported as ProfileFormatError.
 */
#include "routes/uri.h"

#include "routes/route_text.h"

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Length of a valid scheme before its ":", or 0.
qsizetype schemeLength(const QString &text)
{
    if (text.isEmpty() || !isAsciiLetter(text.at(0)))
        return 0;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u':')
            return i;
        if (!isAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.')
            return 0;
    }
    return 0;
}

QString lowerAscii(QString text)
{
    for (QChar &c : text) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return text;
}

std::optional<qint64> readPort(const QString &digits)
{
    // An empty port, as in "host:", counts as no port.
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            throw ProfileFormatError("Invalid port in URI");
        // Capping at each step keeps a long run of digits from overflowing. A value such as 70000
        // is returned unchanged, so the range check is left to the caller.
        value = std::min<qint64>(value * 10 + (c.unicode() - '0'), 1'000'000); // out of range all the same
    }
    return value;
}

QString decodedHost(const QString &written)
{
    const auto host = routes::percentDecode(written, routes::PercentEscapes::strict);
    if (!host)
        throw ProfileFormatError("Invalid percent-encoding in URI host");
    // Lower-cased after decoding, so an escaped capital such as "%41" also ends up as "a".
    return lowerAscii(*host);
}

} // namespace

LinkUri LinkUri::parse(const QString &text)
{
    LinkUri uri;
    qsizetype at = schemeLength(text);
    if (at > 0) {
        uri.scheme = lowerAscii(text.left(at));
        ++at; // the ":"
    }
    // The fragment is cut off first, because a "?", "/" or "@" after the "#" belongs to it.
    const qsizetype hash = text.indexOf(u'#', at);
    const QString beforeFragment = hash < 0 ? text.mid(at) : text.mid(at, hash - at);
    if (hash >= 0)
        uri.fragment = text.mid(hash + 1);
    const qsizetype question = beforeFragment.indexOf(u'?');
    if (question >= 0)
        uri.query = beforeFragment.mid(question + 1);
    const QString hierarchy = question < 0 ? beforeFragment : beforeFragment.left(question);
    // Without "//" there is no authority: the result keeps only scheme, query and fragment.
    if (!hierarchy.startsWith(QLatin1String("//")))
        return uri;

    uri.hasAuthority = true;
    qsizetype authorityEnd = hierarchy.indexOf(u'/', 2);
    if (authorityEnd < 0)
        authorityEnd = hierarchy.size();
    const QString authority = hierarchy.mid(2, authorityEnd - 2);
    // The last "@" separates, so user info may itself contain one. With no "@" the index is −1 and
    // the host part below starts at 0.
    const qsizetype atSign = authority.lastIndexOf(u'@');
    if (atSign >= 0)
        uri.userInfo = authority.left(atSign);
    const QString hostPort = authority.mid(atSign + 1);

    // Brackets are handled first, since an IPv6 address contains colons itself. "[::1]:443" gives
    // the literal "::1" and the rest ":443".
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0)
            throw ProfileFormatError("Missing \"]\" in URI host");
        const QString literal = hostPort.mid(1, close - 1);
        for (const QChar c : literal) {
            const bool allowed = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                                 (c >= u'A' && c <= u'F') || c == u':' || c == u'.' || c == u'%';
            if (!allowed)
                throw ProfileFormatError("Invalid IPv6 address in URI");
        }
        if (literal.isEmpty() || !literal.contains(u':'))
            throw ProfileFormatError("Invalid IPv6 address in URI");
        uri.host = decodedHost(literal);
        const QString after = hostPort.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':'))
            throw ProfileFormatError("Invalid URI host");
        uri.port = readPort(after.mid(1));
        return uri;
    }

    // Cuts at the first colon, so "host:80:90" leaves "80:90" as the port, which readPort refuses.
    const qsizetype colon = hostPort.indexOf(u':');
    const QString host = colon < 0 ? hostPort : hostPort.left(colon);
    if (host.contains(u'[') || host.contains(u']'))
        throw ProfileFormatError("Invalid URI host");
    uri.host = decodedHost(host);
    if (colon >= 0)
        uri.port = readPort(hostPort.mid(colon + 1));
    return uri;
}

QHash<QString, QString> LinkUri::queryParameters() const
{
    QHash<QString, QString> parameters;
    if (query.isEmpty())
        return parameters;
    for (const QString &pair : query.split(u'&')) {
        if (pair.isEmpty())
            continue;
        // Only the first "=" separates: "a=b=c" gives key "a" and value "b=c". A key without "="
        // gets an empty value.
        const qsizetype equals = pair.indexOf(u'=');
        if (equals == 0)
            continue; // no key
        const auto key = routes::percentDecode(equals < 0 ? pair : pair.left(equals),
                                               routes::PercentEscapes::lenient, true);
        const auto value =
            equals < 0 ? std::optional<QString>(QString())
                       : routes::percentDecode(pair.mid(equals + 1), routes::PercentEscapes::lenient, true);
        if (!key || !value)
            throw ProfileFormatError("Invalid percent-encoding in URI query");
        // A repeated key keeps its last value.
        parameters.insert(*key, *value);
    }
    return parameters;
}
