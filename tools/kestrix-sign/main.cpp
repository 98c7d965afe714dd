// kestrix-sign: makes the publisher's Ed25519 key pair and signs update manifests with it.
#include "kestrix/build_config.h"
#include "update/update_manifest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sodium.h>

#include <cstdio>
#include <stdexcept>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// Marks a mistake on the command line. main() answers it with the usage text and exit code 2,
// while other exceptions give their message alone and exit code 1.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Goes to stdout when help is asked for and to stderr after a UsageError. The note limits given
// here repeat the checks in manifest(), so change both together.
const char *usage = R"(usage:
  kestrix-sign keygen --private FILE
      makes a key pair, writes the private key to FILE (owner-only, never overwritten)
      and prints the public key: the value of KESTRIX_UPDATE_KEY
  kestrix-sign public --private FILE
      prints the public key of a private key file
  kestrix-sign manifest --private FILE --version X.Y.Z --installer FILE [--url URL]
                        [--note TEXT]... [--notes-file FILE]
      prints the signed manifest of the installer; URL defaults to
      https://<service host>/desktop/FerrowinKestrix-Setup-X.Y.Z.exe; notes come one per
      --note or one per non-empty line of the notes file, at most 8 of 1 to 320 characters
)";

void print(const QByteArray &text, FILE *to = stdout)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), to);
}

// Takes "--name value" out of `args`; repeated options give every value in order.
QStringList takeAll(QStringList &args, const QString &name)
{
    QStringList values;
    // The index stays put after a removal because the next argument slides into its place. With
    // "--note a --note b", removing the first pair leaves the second at index 0, and the result is
    // a, b.
    for (qsizetype i = 0; i < args.size();) {
        if (args[i] != name) {
            ++i;
            continue;
        }
        if (i + 1 >= args.size())
            throw UsageError(QString("missing value of " + name).toStdString());
        values.append(args[i + 1]);
        args.remove(i, 2);
    }
    return values;
}

// Uses takeAll() so that a repeated option is noticed instead of one value silently winning. An
// option given with an empty value counts as present.
QString takeOne(QStringList &args, const QString &name, bool required = true)
{
    const QStringList values = takeAll(args, name);
    if (values.size() > 1)
        throw UsageError(QString(name + " given twice").toStdString());
    if (values.isEmpty() && required)
        throw UsageError(QString("missing " + name).toStdString());
    // For an absent optional option the list is empty, and value(0) then gives an empty string
    // where at(0) would be out of range.
    return values.value(0);
}

void writePrivateKey(const QString &path, const QByteArray &text)
{
#ifdef _WIN32
    QFile file(path);
    // NewOnly makes the open fail when the file exists, so an earlier key is not overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw std::runtime_error("cannot create " + path.toStdString() + " (it must not exist)");
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(text) != text.size() || !file.flush())
        throw std::runtime_error("cannot write " + path.toStdString());
#else
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL refuses a path that already exists, and the mode keeps group and others out from the
    // moment the file is created.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path.toStdString() + " (it must not exist)");
    // The umask can remove bits from the mode given to open(), so fchmod() sets it exactly. A
    // short write counts as failure, and fsync() must succeed before the key is reported as
    // stored. The chain stops at the first failure, yet the descriptor is closed either way.
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, text.constData(), size_t(text.size())) == text.size() &&
                         ::fsync(fd) == 0;
    ::close(fd);
    if (!written)
        throw std::runtime_error("cannot write " + path.toStdString());
#endif
}

// The 64-byte secret key (seed and public half) of a private key file.
QByteArray readPrivateKey(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    // Trimming removes the newline that keygen() adds. Strict decoding then rejects stray
    // characters, which the default mode would skip.
    const auto key =
        QByteArray::fromBase64Encoding(file.readAll().trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!key || key.decoded.size() != crypto_sign_SECRETKEYBYTES)
        throw std::runtime_error(path.toStdString() + " is not a kestrix-sign private key");
    return *key;
}

// A libsodium Ed25519 secret key is the 32-byte seed followed by the 32-byte public key, so this
// copies the second half and computes nothing. The argument must have the full length, which
// readPrivateKey() checks.
QByteArray publicHalf(const QByteArray &secret)
{
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0');
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char *>(pk.data()),
                                 reinterpret_cast<const unsigned char *>(secret.constData()));
    return pk;
}

// Gives the detached signature, 64 bytes, as 88 base64 characters. The length pointer can be null
// because the size is fixed.
QString sign(const QByteArray &message, const QByteArray &secret)
{
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()),
                         quint64(message.size()),
                         reinterpret_cast<const unsigned char *>(secret.constData()));
    return QString::fromLatin1(signature.toBase64());
}

int keygen(QStringList args)
{
    const QString path = takeOne(args, "--private");
    // Options are removed from the list as they are read, so whatever is left was not recognised.
    // This check has to follow the last take.
    if (!args.isEmpty())
        throw UsageError("unknown argument " + args.first().toStdString());
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    QByteArray text = QByteArray(reinterpret_cast<const char *>(sk), sizeof sk).toBase64() + "\n";
    // sodium_memzero() is used because a plain memset() of a buffer that is not read again may be
    // optimised away.
    sodium_memzero(sk, sizeof sk);
    // The file is written before the public key is printed, so a failed write never leaves a
    // published key without its private half.
    writePrivateKey(path, text);
    sodium_memzero(text.data(), size_t(text.size()));
    print(QByteArray(reinterpret_cast<const char *>(pk), sizeof pk).toBase64() + "\n");
    return 0;
}

int publicKey(QStringList args)
{
    const QString path = takeOne(args, "--private");
    if (!args.isEmpty())
        throw UsageError("unknown argument " + args.first().toStdString());
    print(publicHalf(readPrivateKey(path)).toBase64() + "\n");
    return 0;
}

// Checks the options, describes the installer, signs, then reads its own result back before
// printing. The private key is loaded only after the version, notes and installer have passed.
int manifest(QStringList args)
{
    const QString keyPath = takeOne(args, "--private");
    const QString version = takeOne(args, "--version");
    const QString installer = takeOne(args, "--installer");
    const QString url = takeOne(args, "--url", false);
    // Notes from --note come first, followed by those from notes files, wherever the options stood
    // on the command line.
    QStringList notes = takeAll(args, "--note");
    for (const QString &notesFile : takeAll(args, "--notes-file")) {
        QFile file(notesFile);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + notesFile.toStdString());
        // Handles both line endings: "Fix\r\n\r\n" splits into "Fix\r", "\r" and "", which gives
        // the single note "Fix". Other leading and trailing spaces are kept.
        for (const QString &line : QString::fromUtf8(file.readAll()).split('\n'))
            if (!line.trimmed().isEmpty())
                notes.append(line.endsWith('\r') ? line.chopped(1) : line);
    }
    if (!args.isEmpty())
        throw UsageError("unknown argument " + args.first().toStdString());
    // Runs before the version is put into the default download address below.
    if (!isKestrixVersion(version))
        throw std::runtime_error("version must be three numbers such as 1.2.0");
    if (notes.size() > 8)
        throw std::runtime_error("at most 8 notes");
    // The length counts UTF-16 units, so a character outside the basic plane, such as most emoji,
    // uses two of the 320. An empty --note is refused here, whereas blank lines in a notes file
    // were already dropped.
    for (const QString &note : notes)
        if (note.isEmpty() || note.size() > 320)
            throw std::runtime_error("every note must have 1 to 320 characters");

    KestrixManifest m;
    m.version = version;
    // An empty --url acts like an absent one, and version 1.2.0 then gives a name ending in
    // "Setup-1.2.0.exe". Strict mode makes a malformed address invalid instead of repairing it.
    m.url = url.isEmpty() ? QUrl("https://" + QString::fromLatin1(kestrix::build::serviceHost) +
                                 "/desktop/FerrowinKestrix-Setup-" + version + ".exe")
                          : QUrl(url, QUrl::StrictMode);
    QFile file(installer);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + installer.toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashes from the open device up to its end, so the installer need not be held in memory as
    // one block.
    if (!hash.addData(&file))
        throw std::runtime_error("cannot read " + installer.toStdString());
    m.sha256 = QString::fromLatin1(hash.result().toHex());
    m.size = QFileInfo(file).size();
    m.notes = notes;

    const QByteArray secret = readPrivateKey(keyPath);
    // The signed bytes are taken from m, so its fields must be filled in before this point. Notes
    // have their own signature, which is left unset when there are none.
    m.signature = sign(m.signingBytes(), secret);
    if (!m.notes.isEmpty())
        m.notesSignature = sign(m.notesSigningBytes(), secret);
    const QString pk = QString::fromLatin1(publicHalf(secret).toBase64());

    // What the program will do with it: parse against the address's own host and port, then verify.
    const ordered_json json = m.toJson();
    // pk comes from the signing key itself, so this round trip proves that the manifest agrees
    // with that key, not that it is the key an installed program expects. Nothing reaches stdout
    // unless it passes.
    const KestrixManifest back = KestrixManifest::parse(json, kestrixFeed(m.url.host(), m.url.port()));
    if (!back.verify(pk) || back.verifiedNotes(pk) != m.notes)
        throw std::runtime_error("the signed manifest does not verify");
    print(QByteArray::fromStdString(json.dump(2)) + "\n");
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    // Has to succeed before any key is made or used. A result of 1 only means that the library was
    // already initialised, so just negative values are errors.
    if (sodium_init() < 0) {
        print("kestrix-sign: libsodium did not start\n", stderr);
        return 1;
    }
    try {
        // takeFirst() needs a non-empty list. Without arguments the command stays empty, matches
        // no name and ends in the "no command" error.
        const QString command = args.isEmpty() ? QString() : args.takeFirst();
        if (command == "keygen")
            return keygen(args);
        if (command == "public")
            return publicKey(args);
        if (command == "manifest")
            return manifest(args);
        if (command == "--help" || command == "help") {
            print(usage);
            return 0;
        }
        throw UsageError(command.isEmpty() ? "no command" : "unknown command " + command.toStdString());
    } catch (const UsageError &e) {
        print(QByteArray("kestrix-sign: ") + e.what() + "\n" + usage, stderr);
        return 2;
    } catch (const std::exception &e) {
        print(QByteArray("kestrix-sign: ") + e.what() + "\n", stderr);
        return 1;
    }
}
