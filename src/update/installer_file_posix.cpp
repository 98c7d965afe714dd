/*
 * Creates the installer under a path that must not exist yet, fills it, then trades the write
 * descriptor for a read one on the same inode, ready for hashing. Writing ends with seal and
 * reading starts after it. A descriptor of -1 marks a side that is not open.
 */
#include "update/installer_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
[[noreturn]] void fail(const char *what)
{
    throw InstallerFile::Error(std::string(what) + ": " + std::strerror(errno));
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace

InstallerFile::InstallerFile(const std::string &utf8Path) : path(utf8Path)
{
    writer = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (writer < 0)
        fail("Cannot create the installer file");
}

InstallerFile::~InstallerFile()
{
    close();
}

void InstallerFile::write(const char *data, std::int64_t size)
{
    // The system may take fewer bytes than offered: if it takes 4 of 10, data moves on by 4 and
    // the next round offers 6.
    while (size > 0) {
        const ssize_t n = ::write(writer, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write the installer file");
        }
        data += n;
        size -= n;
    }
}

void InstallerFile::seal()
{
    if (::fsync(writer) != 0)
        fail("Cannot flush the installer file");
    reader = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (reader < 0)
        fail("Cannot reopen the installer file");
    struct stat written
    {
    }, opened{};
    // Both descriptors are open here, so the inode number cannot have been freed and given to
    // another file.
    if (::fstat(writer, &written) != 0 || ::fstat(reader, &opened) != 0)
        fail("Cannot inspect the installer file");
    if (!sameFile(written, opened))
        throw Error("The installer file was replaced");
    ::close(writer); // exec refuses a file that is open for writing
    writer = -1;
}

std::int64_t InstallerFile::read(char *data, std::int64_t size)
{
    for (;;) {
        const ssize_t n = ::read(reader, data, size_t(size));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            fail("Cannot read the installer file");
    }
}

bool InstallerFile::stillAtPath() const
{
    // lstat does not follow links, so a symlink at the path counts as another file even when it
    // points to the held one.
    struct stat held
    {
    }, named{};
    return reader >= 0 && ::fstat(reader, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           sameFile(held, named);
}

void InstallerFile::close()
{
    if (writer >= 0)
        ::close(writer);
    if (reader >= 0)
        ::close(reader);
    writer = reader = -1;
}
