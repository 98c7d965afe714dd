#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <string>

// Small helpers the stand-in's areas share.
namespace standin {
QByteArray base64url(const QByteArray &bytes);
QByteArray randomBytes(int size);
qint64 now(); // seconds since the epoch
// The string member `key` of `object`; empty when it is missing or not a string.
QString text(const nlohmann::ordered_json &object, const char *key);
bool matches(const char *pattern, const QString &value); // the whole value
std::string tokenKey(const QString &refreshToken);       // what the state file keeps of a token
QString passwordHash(const QString &password);           // throws std::runtime_error
bool passwordMatches(const QString &hash, const QString &password);
nlohmann::ordered_json parseBody(const QByteArray &body); // null when it is not JSON
} // namespace standin
