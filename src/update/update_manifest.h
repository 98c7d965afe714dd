#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <stdexcept>

using ordered_json = nlohmann::ordered_json;

// A manifest, an answer or a downloaded file that does not hold what it must.
struct UpdateFormatError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// An HTTP answer the updater does not accept; names the address.
struct UpdateHttpError : std::runtime_error
{
    UpdateHttpError(const std::string &message, QUrl address)
        : std::runtime_error(message + ", uri = " + address.toString().toStdString()), url(std::move(address))
    {
    }
    QUrl url;
};

// The program's own version and the build's verification settings.
QString kestrixVersion();
QString kestrixUpdateKey(); // Base64 of the 32-byte Ed25519 public key

// "https://<service host>/desktop/kestrix-latest.json"; tests pass another host and port.
QUrl kestrixFeed(const QString &host = QString(), int port = -1);

// The signed announcement of a new version. Built only by parse (or by the signer).
struct KestrixManifest
{
    QString version;
    QString sha256;
    QString signature;
    qint64 size = 0;
    QUrl url;
    QStringList notes;      // empty when absent or refused
    QString notesSignature; // empty when absent or refused

    // Throws UpdateFormatError: "Invalid feed", "Invalid update fields", "Untrusted download address", or
    // the URL parser's message. The installer address must sit on `feed`'s host and port.
    static KestrixManifest parse(const ordered_json &value, const QUrl &feed = kestrixFeed());

    // Never throw; `publicKey` is Base64 of a 32-byte Ed25519 key.
    bool verify(const QString &publicKey = kestrixUpdateKey()) const;
    QStringList verifiedNotes(const QString &publicKey = kestrixUpdateKey()) const;

    QByteArray signingBytes() const;
    QByteArray notesSigningBytes() const;
    ordered_json toJson() const;
};

// Negative when `version` is older than the program, 0 when equal, positive when newer.
// Throws UpdateFormatError("Invalid version").
int compareVersions(const QString &version);

// Whether `text` is three numbers of 0 or 1 to 6 digits without a leading zero.
bool isKestrixVersion(const QString &text);
