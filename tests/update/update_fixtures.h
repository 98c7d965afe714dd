/*
 * Builds signed update manifests for the update tests, so that a local server can offer a release
 * which passes real signature checks. A TestKey makes its key pair on construction and signs with
 * the secret half, while the program is given publicKey. signedManifest() derives the installer
 * address, hash and size from its arguments, signs the result and returns JSON. Tests serve that
 * JSON as it is, or change a field afterwards to get a document whose signature no longer fits.
 */
#pragma once

#include "update/update_manifest.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <sodium.h>

// A signing key made for one test run; the program under test is given its public half.
struct TestKey
{
    QByteArray secret = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');
    QString publicKey;

    TestKey()
    {
        // A second call returns 1, not an error, so several keys can be made in one run; only a
        // negative result is a failure.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium");
        QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0');
        crypto_sign_keypair(reinterpret_cast<unsigned char *>(pk.data()),
                            reinterpret_cast<unsigned char *>(secret.data()));
        publicKey = QString::fromLatin1(pk.toBase64());
    }

    QString sign(const QByteArray &message) const
    {
        QByteArray signature(crypto_sign_BYTES, '\0');
        // The length output may be null because a detached signature has the fixed length
        // crypto_sign_BYTES.
        crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(message.constData()),
                             quint64(message.size()),
                             reinterpret_cast<const unsigned char *>(secret.constData()));
        return QString::fromLatin1(signature.toBase64());
    }
};

inline QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The installer address the program expects beside `feed`.
inline QUrl installerUrl(const QUrl &feed, const QString &version)
{
    QUrl url = feed;
    // Only the path is replaced, so scheme, host and port stay those of the feed.
    url.setPath("/desktop/FerrowinKestrix-Setup-" + version + ".exe");
    return url;
}

// A signed manifest document for `installer`, to be served beside `feed`.
inline ordered_json signedManifest(const TestKey &key,
                                   const QString &version,
                                   const QByteArray &installer,
                                   const QUrl &feed,
                                   const QStringList &notes = {})
{
    KestrixManifest m;
    m.version = version;
    m.url = installerUrl(feed, version);
    m.sha256 = sha256Hex(installer);
    m.size = installer.size();
    // Version, address, hash and size must be set before this line, since signingBytes() is taken
    // from the manifest as it stands.
    m.signature = key.sign(m.signingBytes());
    m.notes = notes;
    // Notes have a signature of their own, so a test can forge them and leave the manifest's
    // signature valid.
    if (!notes.isEmpty())
        m.notesSignature = key.sign(m.notesSigningBytes());
    return m.toJson();
}
