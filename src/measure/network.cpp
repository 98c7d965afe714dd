/*
 * Decides which typed text counts as an IP address, a usable target or a host name. parseIp checks
 * the spelling itself before QHostAddress sees the text, so that looser forms the Qt parser might
 * take do not pass. usableIp adds a refusal of addresses that name no single host, and validHost
 * tries usableIp before it applies the rules for names.
 */
#include "measure/network.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace {
bool wholeMatch(const QRegularExpression &pattern, const QString &text)
{
    return pattern.match(text).hasMatch();
}

// Four dot-separated numbers 0..255 without leading zeros: the only IPv4 spelling we take, so that
// "127.1" or "010.1.1.1" (which some parsers read in other ways) never pass.
bool dottedQuad(QStringView text)
{
    const auto parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QStringView part : parts) {
        // split() keeps empty parts, so "1..2.3" has four and fails here. The length limit keeps
        // toInt() at 999 or less.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == u'0'))
            return false;
        for (const QChar c : part)
            if (c < u'0' || c > u'9')
                return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

bool forbiddenIpv4(quint32 address)
{
    return address == 0 || address == 0xffffffffu || (address >> 28) == 0xe;
}
} // namespace

std::optional<QHostAddress> parseIp(const QString &text)
{
    // A zone must be a number of one to ten digits; "%eth0" is refused.
    static const QRegularExpression shape(
        QRegularExpression::anchoredPattern(R"([0-9A-Fa-f:.]+(?:%[0-9]{1,10})?)"));
    if (!wholeMatch(shape, text))
        return std::nullopt;
    const qsizetype percent = text.indexOf(u'%');
    const QStringView bare = QStringView(text).left(percent < 0 ? text.size() : percent);
    QHostAddress address;
    if (!bare.contains(u':')) {
        if (percent >= 0 || !dottedQuad(bare) || !address.setAddress(bare.toString()))
            return std::nullopt;
        return address;
    }
    // IPv6, possibly ending in an embedded IPv4 part, which must be a plain dotted quad too.
    const QStringView tail = bare.mid(bare.lastIndexOf(u':') + 1);
    if (tail.contains(u'.') && !dottedQuad(tail))
        return std::nullopt;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    return address;
}

bool usableIp(const QString &text)
{
    const std::optional<QHostAddress> address = parseIp(text);
    if (!address)
        return false;
    if (address->protocol() == QAbstractSocket::IPv4Protocol)
        return !forbiddenIpv4(address->toIPv4Address());
    if (address->isMulticast())
        return false;
    const Q_IPV6ADDR bytes = address->toIPv6Address();
    if (std::all_of(std::begin(bytes.c), std::end(bytes.c), [](quint8 b) { return b == 0; }))
        return false; // "::" in any spelling
    bool mapped = false;
    const quint32 v4 = address->toIPv4Address(&mapped);
    return !(mapped && forbiddenIpv4(v4));
}

bool sameAddress(const QHostAddress &a, const QHostAddress &b)
{
    // An IPv4 address and its IPv6-mapped form therefore count as different.
    if (a.protocol() != b.protocol())
        return false;
    if (a.protocol() == QAbstractSocket::IPv4Protocol)
        return a.toIPv4Address() == b.toIPv4Address();
    const Q_IPV6ADDR x = a.toIPv6Address(), y = b.toIPv6Address();
    return std::equal(std::begin(x.c), std::end(x.c), std::begin(y.c));
}

QString asciiDigits(const QString &text)
{
    QString digits = text.trimmed();
    for (QChar &c : digits) {
        const char16_t u = c.unicode();
        // The offset within the block is the digit's value: U+06F5 is 5 past U+06F0 and becomes
        // '5'. Other characters stay as they are.
        if (u >= 0x06F0 && u <= 0x06F9)
            c = QChar(char16_t(u'0' + (u - 0x06F0)));
        else if (u >= 0x0660 && u <= 0x0669)
            c = QChar(char16_t(u'0' + (u - 0x0660)));
    }
    return digits;
}

bool validHost(const QString &text)
{
    if (usableIp(text))
        return true;
    // Digits and dots alone spell an address; one that usableIp refused is no host name either.
    static const QRegularExpression numeric(QRegularExpression::anchoredPattern(R"([0-9.]+)"));
    if (wholeMatch(numeric, text))
        return false;
    if (text.size() > 253)
        return false;
    const QStringList parts = text.split(u'.');
    // A single label such as "localhost" is refused.
    if (parts.size() < 2)
        return false;
    // One to 63 characters, with hyphens only inside. The empty last part that a trailing dot
    // leaves fails here too.
    static const QRegularExpression label(
        QRegularExpression::anchoredPattern(R"([a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)"));
    return std::all_of(parts.begin(), parts.end(),
                       [](const QString &part) { return wholeMatch(label, part); });
}
