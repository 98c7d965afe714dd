/*
 * Supplies the decoding steps that route parsing builds on: trimming and splitting text, measuring
 * it in code points or UTF-16 units, and reading UTF-8, percent escapes, Base64 and JSON.
 * Malformed input is refused with an empty optional or, for JSON, with ProfileFormatError; lenient
 * percent escapes are the exception. Percent escapes are first gathered as bytes and then pass
 * through the same strict UTF-8 decoder. JSON with comments has to go through withoutJsonComments
 * before decodeJson, which accepts none. No function keeps state between calls.
 */
#include "routes/route_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace routes {

bool isTrimSpace(char16_t c)
{
    // The code points accepted here all lie in the BMP outside the surrogates, so testing one
    // UTF-16 unit is enough.
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString trimText(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimSpace(text.at(begin).unicode()))
        ++begin;
    // For text of white space alone, begin has already reached end, so this loop does not run and
    // the result is empty.
    while (end > begin && isTrimSpace(text.at(end - 1).unicode()))
        --end;
    return text.mid(begin, end - begin);
}

QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != u'\r')
            continue;
        lines.append(text.mid(start, i - start));
        // Taking the "\n" along keeps "\r\n" one break: "a\r\nb" gives "a" and "b" with no empty
        // line between.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // The rest is added even when empty, so the list has at least one line: "a\n" gives "a" and
    // "".
    lines.append(text.mid(start));
    return lines;
}

QString withoutFirstBom(QString text)
{
    const qsizetype at = text.indexOf(QChar(0xFEFF));
    if (at >= 0)
        text.remove(at, 1);
    return text;
}

qsizetype codePointCount(const QString &text)
{
    qsizetype count = 0;
    // A surrogate pair counts once; a surrogate without its partner counts as one by itself.
    for (qsizetype i = 0; i < text.size(); ++i, ++count) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    }
    return count;
}

QString firstCodePoints(const QString &text, qsizetype count)
{
    qsizetype i = 0;
    // i steps over whole pairs, so the cut never splits one. A count beyond the text returns all
    // of it, and zero or less returns empty text.
    for (qsizetype taken = 0; i < text.size() && taken < count; ++i, ++taken) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    }
    return text.left(i);
}

qsizetype utf16Length(const std::string &utf8)
{
    // Counts from the lead bytes without decoding: the two bytes of "é" give 1, the four bytes of
    // an emoji give 2. The input must already be valid UTF-8, which is not checked here.
    qsizetype length = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            ++length; // a lead byte starts a code point
        if (byte >= 0xF0)
            ++length; // beyond the BMP: a surrogate pair
    }
    return length;
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text.append(QChar(lead));
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        char32_t minimum;
        // The lead byte sets how many continuation bytes follow, which of its bits belong to the
        // value and the smallest value allowed at that length. 0xC0 and 0xC1 could only start
        // overlong forms and leads above 0xF4 only values past U+10FFFF, so they are refused, as
        // is a stray continuation byte.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, cp = lead & 0x07, minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        // The last continuation byte stands at i + extra, so a sequence cut off by the end is
        // refused before anything past it is read.
        if (i + extra >= n)
            return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Some overlong forms show only in the finished value: E0 80 AF gives 0x2F, below the
        // minimum of 0x800 for three bytes.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        if (cp >= 0x10000) {
            text.append(QChar::highSurrogate(cp));
            text.append(QChar::lowSurrogate(cp));
        } else {
            text.append(QChar(char16_t(cp)));
        }
        i += extra + 1;
    }
    return text;
}

namespace {
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}
} // namespace

std::optional<QString> percentDecode(const QString &text, PercentEscapes escapes, bool plusToSpace)
{
    if (!text.contains(u'%') && !(plusToSpace && text.contains(u'+')))
        return text;
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'%') {
            // low stays -1 when the high digit is missing or wrong, so one test on low covers
            // both: "%41" gives "A", while "%4" and "%G1" fail.
            const int high = i + 2 < text.size() ? hexValue(text.at(i + 1)) : -1;
            const int low = high >= 0 ? hexValue(text.at(i + 2)) : -1;
            if (low >= 0) {
                bytes.append(char(high * 16 + low));
                i += 2;
                continue;
            }
            if (escapes == PercentEscapes::strict)
                return std::nullopt;
            // Only the "%" is consumed; the characters after it are read as ordinary text, so
            // "%zz" stays "%zz".
            bytes.append('%');
        } else if (c == u'+' && plusToSpace) {
            bytes.append(' ');
        } else if (c.unicode() < 0x80) {
            bytes.append(char(c.unicode()));
        } else {
            // Other characters pass through as their own UTF-8 (a surrogate pair as one code point).
            qsizetype length = 1;
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                length = 2;
            bytes.append(text.mid(i, length).toUtf8());
            i += length - 1;
        }
    }
    // Decoding waits until all bytes are gathered because one character may span several escapes:
    // "%C3%A9" is a single "é". "%FF" alone is refused even with lenient escapes.
    return decodeUtf8(bytes);
}

std::optional<QByteArray> decodeBase64(const QString &text, bool percentEscapes)
{
    QByteArray data;
    data.reserve(text.size() + 3);
    int padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text.at(i).unicode();
        if (c == '%' && percentEscapes) {
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexValue(text.at(i + 1));
            const int low = hexValue(text.at(i + 2));
            if (high < 0 || low < 0)
                return std::nullopt;
            c = char16_t(high * 16 + low);
            // An escape may stand only for these three symbols; an escaped letter such as "%41" is
            // refused.
            if (c != '+' && c != '/' && c != '=')
                return std::nullopt;
            i += 2;
        }
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding > 0)
            return std::nullopt; // data after padding
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
            c == '/')
            data.append(char(c));
        else if (c == '-')
            data.append('+');
        else if (c == '_')
            data.append('/');
        else
            return std::nullopt;
    }
    // Four characters carry three bytes. A remainder of 2 or 3 is a shortened last group that
    // needs two or one "="; a remainder of 1 holds six bits, too few for a byte. Padding must be
    // absent or complete: "TQ" and "TQ==" both give "M", "TQ=" is refused. Empty text gives empty
    // bytes, not a refusal.
    const qsizetype rest = data.size() % 4;
    if (rest == 1)
        return std::nullopt;
    const int needed = rest == 0 ? 0 : int(4 - rest);
    if (padding != 0 && padding != needed)
        return std::nullopt;
    data.append(QByteArray(needed, '='));
    auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

ordered_json decodeJson(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    std::vector<int> members; // of each object being read, innermost last
    const ordered_json::parser_callback_t guard = [&members](int depth, ordered_json::parse_event_t event,
                                                             ordered_json &) {
        using Event = ordered_json::parse_event_t;
        // depth counts the containers already open, so the outermost has 0: 64 nested levels pass
        // and the 65th is refused.
        if ((event == Event::object_start || event == Event::array_start) && depth >= maxJsonDepth)
            throw ProfileFormatError("JSON nested too deeply");
        if (event == Event::object_start)
            members.push_back(0);
        else if (event == Event::object_end && !members.empty())
            members.pop_back();
        else if (event == Event::key && !members.empty() && ++members.back() > maxJsonMembers)
            throw ProfileFormatError("JSON object too large");
        return true;
    };
    try {
        return ordered_json::parse(utf8.begin(), utf8.end(), guard);
    } catch (const nlohmann::json::exception &e) {
        // Only the library's own errors are translated; the ProfileFormatError thrown by guard
        // passes this handler unchanged.
        throw ProfileFormatError(e.what());
    }
}

QString withoutJsonComments(const QString &text)
{
    enum class State { code, string, line, block };
    State state = State::code;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        // At the end of the text next is a null character, which completes no comment mark.
        const QChar next = i + 1 < n ? text.at(i + 1) : QChar();
        switch (state) {
        case State::code:
            if (c == u'/' && next == u'/') {
                state = State::line;
                ++i;
            } else if (c == u'/' && next == u'*') {
                state = State::block;
                ++i;
            } else if (c == u'#') {
                state = State::line;
            } else {
                if (c == u'"')
                    state = State::string;
                out.append(c);
            }
            break;
        case State::string:
            out.append(c);
            // The escaped character is copied together with its backslash, so an escaped quote
            // does not end the string and a later "//" inside it is kept.
            if (c == u'\\' && i + 1 < n) {
                out.append(next);
                ++i;
            } else if (c == u'"') {
                state = State::code;
            }
            break;
        case State::line:
            if (c == u'\n' || c == u'\r') {
                out.append(c);
                state = State::code;
            }
            break;
        case State::block:
            if (c == u'*' && next == u'/') {
                out.append(u' ');
                state = State::code;
                ++i;
            } else if (c == u'\n' || c == u'\r') {
                out.append(c);
            }
            break;
        }
    }
    return out;
}

bool opensJsonObject(const QString &text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < n ? text.at(i + 1) : QChar();
        if (isTrimSpace(c.unicode())) {
            ++i;
        } else if (c == u'#' || (c == u'/' && next == u'/')) {
            while (i < n && text.at(i) != u'\n' && text.at(i) != u'\r')
                ++i;
        } else if (c == u'/' && next == u'*') {
            const qsizetype close = text.indexOf(QLatin1String("*/"), i + 2);
            if (close < 0)
                return false;
            i = close + 2;
        } else {
            return c == u'{';
        }
    }
    return false;
}

std::string jsonText(const ordered_json &value)
{
    // Invalid UTF-8 in a string is written as U+FFFD; the library's default handler would throw
    // instead.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool isJsonInteger(const ordered_json &value)
{
    // is_number_integer is true for unsigned values as well, so they are tested first:
    // 9223372036854775808 is one more than qint64 holds and is refused.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max());
    return value.is_number_integer();
}

std::optional<QString> jsonToText(const ordered_json &value)
{
    switch (value.type()) {
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded:
        return std::nullopt;
    case ordered_json::value_t::string:
        return qText(value.get_ref<const std::string &>());
    case ordered_json::value_t::boolean:
        return QString(value.get<bool>() ? "true" : "false");
    case ordered_json::value_t::number_integer:
        return QString::number(value.get<std::int64_t>());
    case ordered_json::value_t::number_unsigned:
        return QString::number(value.get<std::uint64_t>());
    case ordered_json::value_t::number_float: {
        const double d = value.get<double>();
        if (std::isnan(d))
            return QString("NaN");
        if (std::isinf(d))
            return QString(d > 0 ? "Infinity" : "-Infinity");
        char buffer[64];
        // Without a format argument to_chars writes the shortest digits that read back as the same
        // double. A form such as "1e+22" already shows a real number and gets no ".0".
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
        QString written = QString::fromLatin1(buffer, result.ptr - buffer);
        if (!written.contains(u'.') && !written.contains(u'e'))
            written += ".0"; // a real number keeps its fraction: 443.0, not 443
        return written;
    }
    default:
        return qText(jsonText(value));
    }
}

std::optional<qint64> parseDecimal(const QString &text)
{
    const QByteArray latin = text.toLatin1();
    qsizetype start = 0;
    if (!latin.isEmpty() && latin[0] == '+')
        start = 1; // from_chars takes "-" but not "+"
    // Refuses empty text, a lone "+" and a double sign such as "+-5".
    if (start == latin.size() || (start == 1 && latin.size() > 1 && latin[1] == '-'))
        return std::nullopt;
    for (qsizetype i = start; i < latin.size(); ++i) {
        if (!((latin[i] >= '0' && latin[i] <= '9') || (i == 0 && latin[i] == '-')))
            return std::nullopt;
    }
    qint64 value = 0;
    // Overflow is reported through ec, so 9223372036854775808 gives none. A lone "-" gets through
    // the loop above and is refused here.
    const auto result = std::from_chars(latin.constData() + start, latin.constData() + latin.size(), value);
    if (result.ec != std::errc() || result.ptr != latin.constData() + latin.size())
        return std::nullopt;
    return value;
}

} // namespace routes
