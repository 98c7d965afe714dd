#pragma once

// Text, percent-encoding, Base64 and JSON primitives of the route parsers.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

using ordered_json = nlohmann::ordered_json;

// Input that the route parsers refuse. The message is a short English text, never shown to the user.
struct ProfileFormatError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

namespace routes {

// Unicode white space (the White_Space property) or U+FEFF.
bool isTrimSpace(char16_t c);
// Removes Unicode white space and U+FEFF at both ends.
QString trimText(const QString &text);
// Splits at "\n", "\r\n" and "\r".
QStringList splitLines(const QString &text);
// Removes the first U+FEFF, wherever it stands.
QString withoutFirstBom(QString text);

qsizetype codePointCount(const QString &text);
QString firstCodePoints(const QString &text, qsizetype count);
// Length of UTF-8 text counted in UTF-16 units, the unit of every "characters" limit.
qsizetype utf16Length(const std::string &utf8);

// Strict UTF-8 (no overlong forms, surrogates or values above U+10FFFF); a BOM is kept. None when malformed.
std::optional<QString> decodeUtf8(const QByteArray &bytes);

enum class PercentEscapes {
    strict,  // "%" must start two hex digits, else the text is refused
    lenient, // a "%" without two hex digits stands for itself
};
// Percent-decodes as UTF-8; `plusToSpace` reads "+" as a space (query components). None when refused.
std::optional<QString> percentDecode(const QString &text, PercentEscapes escapes, bool plusToSpace = false);

// Base64 in the standard or URL-safe alphabet, padding optional; with `percentEscapes` also "%2B",
// "%2F" and "%3D". White space is refused. None when refused.
std::optional<QByteArray> decodeBase64(const QString &text, bool percentEscapes);

// Nesting depth beyond which JSON is refused (values this deep would only cost stack space later).
inline constexpr int maxJsonDepth = 64;
// Members beyond which one JSON object is refused: insertion into a key-ordered object is linear, so
// an object of many thousand keys would cost seconds.
inline constexpr int maxJsonMembers = 1024;
// Decodes JSON text; a syntax error, deeper nesting than maxJsonDepth or an object with more than
// maxJsonMembers members throws ProfileFormatError.
ordered_json decodeJson(const QString &text);
// The text with its "//", "/* */" and "#" comments outside JSON strings removed; a comment's line
// breaks stay, a block comment becomes one space.
QString withoutJsonComments(const QString &text);
// Whether the text, after leading white space and comments, opens a JSON object.
bool opensJsonObject(const QString &text);

// Compact JSON text, keys in insertion order.
std::string jsonText(const ordered_json &value);

// A JSON value converted to text: texts as they are, numbers and truth values written out, arrays and
// objects as compact JSON. None for null.
std::optional<QString> jsonToText(const ordered_json &value);
// A JSON integer that a 64-bit signed integer holds.
bool isJsonInteger(const ordered_json &value);
// A decimal integer with an optional sign; none when the text is not one or leaves the 64-bit range.
std::optional<qint64> parseDecimal(const QString &text);

inline QString qText(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}
inline std::string stdText(const QString &text)
{
    return text.toStdString();
}

} // namespace routes
