#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Seals bytes for the current user on Linux: libsodium's secretbox (XSalsa20-Poly1305) under a random
// 32-byte key kept in an owner-only file of the user's configuration folder. A sealed value is the
// fresh 24-byte nonce followed by the box; nothing else frames it.
//
// Protects against: other local users and anyone holding only the data folder (a copied or backed-up
// state file is unreadable without the key), and tampering (the box is authenticated).
// Does not protect against: programs running as the same user or root, or anyone who has both the
// configuration and the data folder (a whole-home backup); no password is involved.
class SodiumSealer
{
public:
    static constexpr qsizetype limit = 524288; // neither the plain bytes nor the sealed bytes exceed it
    static constexpr qsizetype overhead = 40;  // nonce and authentication tag

    explicit SodiumSealer(QString keyPath = defaultKeyPath());

    // "<config folder>/Ferrowin Kestrix/seal.key", the config folder being $XDG_CONFIG_HOME or ~/.config.
    static QString defaultKeyPath();

    // None for empty input, for a result over the limit, or when the key cannot be read or made.
    std::optional<QByteArray> seal(const QByteArray &plain);
    // None for input over the limit, a missing or wrong key, or damaged bytes.
    std::optional<QByteArray> unseal(const QByteArray &sealed);

private:
    bool readKey(unsigned char *key) const;
    bool makeKey() const;

    QString keyPath;
};
