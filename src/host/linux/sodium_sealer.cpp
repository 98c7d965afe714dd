/*
 * Encrypts and authenticates short byte strings under one key file per user. Sealing loads the
 * key, making the file when it cannot be read, and puts nonce and box into one buffer; unsealing
 * only reads the key, since a newly made one could open nothing sealed before. The object keeps
 * just the path: each call reads the file again into a stack buffer that is wiped on return.
 */
#include "host/linux/sodium_sealer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Ties the header's plain 40 to libsodium's 24 + 16 bytes; the buffer sizes and offsets below
// depend on it.
static_assert(SodiumSealer::overhead == crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);

namespace {
constexpr size_t keySize = crypto_secretbox_KEYBYTES;

// The key is wiped when it leaves scope.
struct Key
{
    unsigned char bytes[keySize];
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

bool writeAll(int fd, const unsigned char *data, size_t size)
{
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}
} // namespace

SodiumSealer::SodiumSealer(QString path) : keyPath(std::move(path))
{
    // Only a negative result is a failure: 1 means the library was already set up. An empty path
    // makes readKey() and makeKey() fail, and with them seal() and unseal().
    if (sodium_init() < 0)
        keyPath.clear(); // without libsodium nothing is sealed
}

QString SodiumSealer::defaultKeyPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/Ferrowin Kestrix/seal.key";
}

bool SodiumSealer::readKey(unsigned char *key) const
{
    if (keyPath.isEmpty())
        return false;
    // A symbolic link in the key's place is refused. The checks below use the open descriptor, so
    // the file checked is the file read.
    const int fd = ::open(QFile::encodeName(keyPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    // Only a regular file of the right size, owned by this user and closed to everyone else.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 && st.st_size == off_t(keySize);
    size_t got = 0;
    while (ok && got < keySize) {
        const ssize_t n = ::read(fd, key + got, keySize - got);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file here means the file shrank after the size check; a partial key is refused
        // and wiped below.
        ok = n > 0;
        if (ok)
            got += size_t(n);
    }
    ::close(fd);
    if (!ok)
        sodium_memzero(key, keySize);
    return ok;
}

bool SodiumSealer::makeKey() const
{
    if (keyPath.isEmpty())
        return false;
    const QString folder = QFileInfo(keyPath).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // Written in full under a private name, then linked into place: a reader never sees half a key,
    // and a key made meanwhile by another process wins.
    const QByteArray temporary = QFile::encodeName(keyPath + QString(".%1.tmp").arg(::getpid()));
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    Key key;
    randombytes_buf(key.bytes, keySize);
    const bool written = writeAll(fd, key.bytes, keySize) && ::fsync(fd) == 0;
    ::close(fd);
    // Unlike a rename, link() never replaces an existing key, which would make earlier sealed
    // values unreadable. EEXIST counts as success because a key is then in place, though readKey()
    // may still refuse it.
    const bool linked =
        written &&
        (::link(temporary.constData(), QFile::encodeName(keyPath).constData()) == 0 || errno == EEXIST);
    ::unlink(temporary.constData());
    return linked;
}

std::optional<QByteArray> SodiumSealer::seal(const QByteArray &plain)
{
    // The longest plain input is 524288 - 40 = 524248 bytes, so its sealed form just passes the
    // limit in unseal().
    if (plain.isEmpty() || plain.size() > limit - overhead)
        return std::nullopt;
    Key key;
    // Read back even after makeKey(), because the key in place may be another process's.
    if (!readKey(key.bytes) && !(makeKey() && readKey(key.bytes)))
        return std::nullopt;
    QByteArray sealed(plain.size() + overhead, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    // Five plain bytes give 45: the nonce at 0 to 23, then 16 bytes of tag and 5 of ciphertext.
    if (crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char *>(plain.data()), quint64(plain.size()),
                              out, key.bytes) != 0)
        return std::nullopt;
    return sealed;
}

std::optional<QByteArray> SodiumSealer::unseal(const QByteArray &sealed)
{
    if (sealed.size() < overhead || sealed.size() > limit)
        return std::nullopt;
    Key key;
    if (!readKey(key.bytes))
        return std::nullopt;
    const auto *in = reinterpret_cast<const unsigned char *>(sealed.data());
    QByteArray plain(sealed.size() - overhead, Qt::Uninitialized);
    if (crypto_secretbox_open_easy(
            reinterpret_cast<unsigned char *>(plain.data()), in + crypto_secretbox_NONCEBYTES,
            quint64(sealed.size() - crypto_secretbox_NONCEBYTES), in, key.bytes) != 0) {
        sodium_memzero(plain.data(), size_t(plain.size()));
        return std::nullopt;
    }
    return plain;
}
