/*
 * Turns the update feed's JSON into a KestrixManifest and checks its Ed25519 signatures with
 * libsodium. parse refuses the whole manifest over a bad required field or download address, but
 * merely drops unusable notes. It looks at the length of a signature, not its validity: verify and
 * verifiedNotes do that, rebuilding the signed text from the parsed fields. compareVersions ranks
 * a version against the program's own.
 */
#include "update/update_manifest.h"

#include "kestrix/build_config.h"
#include "net/json_fields.h"

#include <QRegularExpression>

#include <sodium.h>

namespace {
// 180 MiB in bytes, 188743680.
constexpr qint64 largestInstaller = 180LL * 1048576;
// A 64-byte signature in padded Base64: 22 groups of 4 characters, the last one carrying a single
// byte.
constexpr int signatureLength = 88;
constexpr int largestNoteCount = 8;
// Counted in UTF-16 units, as QString counts.
constexpr int longestNote = 320;

// 10.0.3 matches; 01.2.3 and 1.2.3-beta do not. Six digits at most keep each part within an int
// for compareVersions.
const QRegularExpression &versionPattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        R"((0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5}))"));
    return pattern;
}

// Uppercase digits are refused, so one hash has one spelling in the signed text.
const QRegularExpression &hashPattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern("[a-f0-9]{64}"));
    return pattern;
}

// Standard alphabet, padded, and canonical: one text for one value, so no edited text still verifies.
QByteArray strictBase64(const QString &text)
{
    const QByteArray ascii = text.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding the result again exposes spare bits: QR== carries the same byte as QQ==, but
    // encodes back to QQ== and is refused. The empty result then fails the caller's length check.
    if (!decoded || decoded.decoded.toBase64() != ascii)
        return {};
    return *decoded;
}

bool verifyDetached(const QByteArray &message, const QString &signatureBase64, const QString &keyBase64)
{
    // Returns 1 when the library is already initialised, so calling it before each check is fine;
    // a negative value alone means failure.
    if (sodium_init() < 0)
        return false;
    const QByteArray key = strictBase64(keyBase64);
    const QByteArray signature = strictBase64(signatureBase64);
    // libsodium takes no lengths for the key and signature and reads 32 and 64 bytes, so shorter
    // input must stop here.
    if (key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(message.constData()),
                                       quint64(message.size()),
                                       reinterpret_cast<const unsigned char *>(key.constData())) == 0;
}

[[noreturn]] void invalidFields()
{
    throw UpdateFormatError("Invalid update fields");
}
} // namespace

QString kestrixVersion()
{
    return QString::fromLatin1(kestrix::build::version);
}

QString kestrixUpdateKey()
{
    return QString::fromLatin1(kestrix::build::updateKey);
}

QUrl kestrixFeed(const QString &host, int port)
{
    QUrl feed;
    feed.setScheme("https");
    feed.setHost(host.isEmpty() ? QString::fromLatin1(kestrix::build::serviceHost) : host);
    // The default of -1 leaves the URL without a port, which parse then compares as 443.
    feed.setPort(port);
    feed.setPath("/desktop/kestrix-latest.json");
    return feed;
}

bool isKestrixVersion(const QString &text)
{
    return versionPattern().match(text).hasMatch();
}

KestrixManifest KestrixManifest::parse(const ordered_json &value, const QUrl &feed)
{
    if (!value.is_object())
        throw UpdateFormatError("Invalid feed");

    KestrixManifest m;
    const auto version = textMember(value, "version");
    if (!version || !isKestrixVersion(*version))
        invalidFields();
    const auto url = textMember(value, "url");
    if (!url)
        invalidFields();
    const auto sha256 = textMember(value, "sha256");
    if (!sha256 || !hashPattern().match(*sha256).hasMatch())
        invalidFields();
    const auto size = value.find("size");
    if (size == value.end() || !size->is_number_integer())
        invalidFields();
    // The JSON library keeps non-negative integers as unsigned and negative ones as signed. Each
    // is compared in its own type, so neither a huge nor a negative number is converted before the
    // range check. A size written as 12.0 is a float and has already been refused.
    const bool sizeInRange =
        size->is_number_unsigned()
            ? size->get<quint64>() >= 1 && size->get<quint64>() <= quint64(largestInstaller)
            : size->get<qint64>() >= 1 && size->get<qint64>() <= largestInstaller;
    if (!sizeInRange)
        invalidFields();
    const auto signature = textMember(value, "signature");
    if (!signature || signature->size() != signatureLength)
        invalidFields();

    const QUrl address(*url, QUrl::StrictMode);
    if (!address.isValid())
        throw UpdateFormatError(address.errorString().toStdString());
    // For version 1.4.2 the file name must end in -Setup-1.4.2.exe.
    const QString expectedPath = "/desktop/FerrowinKestrix-Setup-" + *version + ".exe";
    // The signed text does not include the URL, so this check is what ties the address to the feed
    // and the version. An address without a port and one with :443 count as equal.
    if (address.scheme() != "https" || address.host() != feed.host() || address.port(443) != feed.port(443) ||
        !address.userInfo().isEmpty() || address.hasQuery() || address.hasFragment() ||
        address.path(QUrl::FullyEncoded) != expectedPath)
        throw UpdateFormatError("Untrusted download address");

    m.version = *version;
    m.url = address;
    m.sha256 = *sha256;
    m.size = size->get<qint64>();
    m.signature = *signature;

    const auto notes = value.find("notes");
    if (notes != value.end() && notes->is_array() && notes->size() <= largestNoteCount) {
        // Notes are kept all or none: if the second of three is too long, the loop stops with one
        // kept, 1 differs from 3, and m.notes stays empty.
        QStringList kept;
        for (const ordered_json &note : *notes) {
            if (!note.is_string())
                break;
            const QString text = QString::fromStdString(note.get<std::string>());
            if (text.isEmpty() || text.size() > longestNote)
                break;
            kept.append(text);
        }
        if (kept.size() == qsizetype(notes->size()))
            m.notes = kept;
    }
    const auto notesSignature = textMember(value, "notesSignature");
    if (notesSignature && notesSignature->size() == signatureLength)
        m.notesSignature = *notesSignature;
    return m;
}

// The signer must build the same bytes: context, version, hash and decimal size joined by bars. In
// a parsed manifest neither version nor hash can contain a bar, so the fields cannot run into each
// other.
QByteArray KestrixManifest::signingBytes() const
{
    return QByteArray(kestrix::build::manifestContext) + '|' + version.toUtf8() + '|' + sha256.toUtf8() +
           '|' + QByteArray::number(size);
}

// Signing the notes as a JSON array fixes where each one ends, so ["a","b"] and ["ab"] give
// different bytes. The version and hash bind them to one release.
QByteArray KestrixManifest::notesSigningBytes() const
{
    ordered_json list = ordered_json::array();
    for (const QString &note : notes)
        list.push_back(note.toStdString());
    return QByteArray(kestrix::build::notesContext) + '|' + version.toUtf8() + '|' + sha256.toUtf8() + '|' +
           QByteArray::fromStdString(list.dump());
}

bool KestrixManifest::verify(const QString &publicKey) const
{
    try {
        return verifyDetached(signingBytes(), signature, publicKey);
    } catch (...) {
        return false;
    }
}

QStringList KestrixManifest::verifiedNotes(const QString &publicKey) const
{
    if (notes.isEmpty() || notesSignature.isEmpty())
        return {};
    try {
        return verifyDetached(notesSigningBytes(), notesSignature, publicKey) ? notes : QStringList();
    } catch (...) {
        return {};
    }
}

ordered_json KestrixManifest::toJson() const
{
    ordered_json json = {
        {"version", version.toStdString()},     {"url", url.toString(QUrl::FullyEncoded).toStdString()},
        {"sha256", sha256.toStdString()},       {"size", size},
        {"signature", signature.toStdString()},
    };
    if (!notes.isEmpty()) {
        ordered_json list = ordered_json::array();
        for (const QString &note : notes)
            list.push_back(note.toStdString());
        json["notes"] = list;
    }
    if (!notesSignature.isEmpty())
        json["notesSignature"] = notesSignature.toStdString();
    return json;
}

int compareVersions(const QString &version)
{
    if (!isKestrixVersion(version))
        throw UpdateFormatError("Invalid version");
    const QStringList theirs = version.split('.');
    const QStringList ours = kestrixVersion().split('.');
    // Parts are compared as numbers from the left: against a program at 1.9.0, version 1.10.0
    // gives 1 because 10 exceeds 9, where comparing text would rank it lower.
    for (int i = 0; i < 3; ++i) {
        const int a = theirs[i].toInt();
        const int b = ours[i].toInt();
        if (a != b)
            return a > b ? 1 : -1;
    }
    return 0;
}
