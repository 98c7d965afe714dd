// libFuzzer target: the update manifest, read from the feed's JSON text and verified with libsodium.
// An accepted manifest written back reads the same; signed with a key of this target it verifies,
// and one changed signature character makes it fail.
#include "fuzz/fuzz_support.h"
#include "update/update_manifest.h"

#include <sodium.h>

using fuzz::check;

namespace {

// A key pair of this target's own, so that accepted manifests can be signed and the successful
// path of verification is reached too.
struct SigningKey
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    QString publicText;

    SigningKey()
    {
        check(sodium_init() >= 0, "libsodium starts");
        // The first byte is 7 and the rest are zero. A constant seed gives the same key pair in
        // every run, so a failing input can be replayed.
        unsigned char seed[crypto_sign_SEEDBYTES] = {7};
        crypto_sign_seed_keypair(publicKey, secretKey, seed);
        publicText = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(publicKey), crypto_sign_PUBLICKEYBYTES).toBase64());
    }

    QString sign(const QByteArray &message) const
    {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(message.constData()),
                             quint64(message.size()), secretKey);
        // An Ed25519 signature has 64 bytes, which Base64 turns into 88 characters with padding,
        // the length that the target checks on accepted manifests.
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(signature), crypto_sign_BYTES).toBase64());
    }
};

QString altered(QString signature)
{
    // The fourth Base64 character carries the low six bits of the third byte, so changing it
    // surely changes the decoded signature. The last character before the padding also holds
    // unused bits and would not give that certainty.
    signature[3] = signature[3] == u'A' ? u'B' : u'A';
    return signature;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const SigningKey key;
    const std::optional<ordered_json> value = fuzz::jsonOf(fuzz::bytesOf(data, size));
    if (!value)
        return 0;
    KestrixManifest m;
    try {
        // Parsing refuses most inputs; only this exception type counts as a refusal, and another
        // one ends the run as a failure.
        m = KestrixManifest::parse(*value);
    } catch (const UpdateFormatError &) {
        return 0;
    }
    (void)m.verify();
    (void)m.verifiedNotes();
    check(isKestrixVersion(m.version) && m.size >= 1 && m.signature.size() == 88, "accepted fields in range");
    check(m.url.host() == kestrixFeed().host() && m.url.scheme() == QStringLiteral("https"),
          "the installer comes from the feed's host");

    const KestrixManifest again = KestrixManifest::parse(ordered_json::parse(m.toJson().dump()));
    check(again.version == m.version && again.sha256 == m.sha256 && again.size == m.size &&
              again.signature == m.signature && again.url == m.url && again.notes == m.notes &&
              again.notesSignature == m.notesSignature,
          "a written manifest reads back unchanged");

    KestrixManifest signedCopy = m;
    signedCopy.signature = key.sign(m.signingBytes());
    check(signedCopy.verify(key.publicText), "a manifest signed with the key verifies");
    // The same signature has just passed with this target's key, so a pass here would mean that
    // the key makes no difference.
    check(!signedCopy.verify(), "a manifest signed with another key does not verify");
    KestrixManifest forged = signedCopy;
    forged.signature = altered(signedCopy.signature);
    check(!forged.verify(key.publicText), "a changed signature does not verify");
    // Empty notes are left out because an empty result is also how verifiedNotes reports a failed
    // check.
    if (!m.notes.isEmpty()) {
        signedCopy.notesSignature = key.sign(m.notesSigningBytes());
        check(signedCopy.verifiedNotes(key.publicText) == m.notes, "signed notes verify");
        signedCopy.notesSignature = altered(signedCopy.notesSignature);
        check(signedCopy.verifiedNotes(key.publicText).isEmpty(),
              "notes with a changed signature are dropped");
    }
    return 0;
}
