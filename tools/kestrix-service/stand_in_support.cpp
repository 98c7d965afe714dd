/*
 * Wraps hashing, random bytes, base64url, pattern matching and JSON reading in free functions that
 * keep no state. Request data goes through parseBody() and then text(), which both answer bad
 * input with an empty result instead of an exception. The random and password functions use
 * libsodium, so sodium_init() must have succeeded before they are called.
 */
#include "kestrix-service/stand_in_support.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>

#include <sodium.h>
#include <stdexcept>

using ordered_json = nlohmann::ordered_json;

namespace standin {
QByteArray base64url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(size));
    return bytes;
}

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

QString text(const ordered_json &object, const char *key)
{
    // The tests run in this order because the const operator[] needs an object that already holds
    // the key.
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return {};
    return QString::fromStdString(object[key].get<std::string>());
}

bool matches(const char *pattern, const QString &value)
{
    // Anchoring wraps the pattern in a group, so "a|b" accepts "a" or "b" but not "ab".
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)))
        .match(value)
        .hasMatch();
}

std::string tokenKey(const QString &refreshToken)
{
    // The same token gives the same 64 hex digits, so a token can be looked up by hashing it
    // again.
    return QCryptographicHash::hash(refreshToken.toUtf8(), QCryptographicHash::Sha256).toHex().toStdString();
}

QString passwordHash(const QString &password)
{
    const QByteArray plain = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // The result is a terminated ASCII string that carries its own random salt and cost settings.
    // Hashing one password twice therefore gives different strings, and only passwordMatches() can
    // compare them.
    if (crypto_pwhash_str(out, plain.constData(), quint64(plain.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("password hashing failed");
    return QString::fromLatin1(out);
}

bool passwordMatches(const QString &hash, const QString &password)
{
    const QByteArray h = hash.toLatin1(), plain = password.toUtf8();
    return !h.isEmpty() &&
           crypto_pwhash_str_verify(h.constData(), plain.constData(), quint64(plain.size())) == 0;
}

ordered_json parseBody(const QByteArray &body)
{
    try {
        return ordered_json::parse(body.toStdString());
    } catch (const ordered_json::exception &) {
        // A body that is the JSON literal null gives this same result.
        return nullptr;
    }
}
} // namespace standin
