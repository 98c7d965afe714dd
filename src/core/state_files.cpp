/*
 * Reads, writes and removes whole files on a single worker thread, replacing a file by way of a
 * temporary one. StateFiles wraps each operation in a job; queued() runs it on the pool and brings
 * its result or its FileError back to the awaiting coroutine. Jobs hold their path and bytes by
 * value, so they do not touch the object that queued them. writeAtomically() and setAside() can
 * also be called directly and then do the disk work on the caller's thread.
 */
#include "core/state_files.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
constexpr auto folderName = "Ferrowin Kestrix";
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions ownerDir = ownerOnly | QFileDevice::ExeOwner;

void makeFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return;
    // Only the last folder gets the owner-only permissions; missing parents are made with the
    // system's defaults.
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()) || !QDir().mkdir(path, ownerDir))
        if (!QFileInfo(path).isDir()) // another writer may have made it meanwhile
            throw FileError("Cannot create " + path.toStdString());
}

// The rename is on disk only once the folder is.
void syncFolder([[maybe_unused]] const QString &folder)
{
#ifndef Q_OS_WIN
    // Best effort: the rename has already happened, so a folder that cannot be opened or synced is
    // not reported.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

void renameOver(const QString &from, const QString &to)
{
    std::error_code error;
    // This rename replaces an existing target, which QFile::rename refuses to do.
    std::filesystem::rename(from.toStdU16String(), to.toStdU16String(), error);
    if (error)
        throw FileError("Cannot rename " + from.toStdString() + ": " + error.message());
}

// Runs `job` on the queue; what it throws is thrown again here. Callers pass a named std::function:
// GCC 12 destroys a by-value coroutine argument converted from a prvalue twice.
template <typename T> QCoro::Task<T> queued(QThreadPool *queue, std::function<T()> job)
{
    struct Outcome
    {
        std::optional<T> value;
        std::string error;
    };
    // The worker gets its own copy of the job, so it does not depend on the coroutine's frame.
    QFuture<Outcome> done = QtConcurrent::run(queue, [job] {
        Outcome outcome;
        try {
            outcome.value = job();
        } catch (const FileError &e) {
            outcome.error = e.what();
        }
        return outcome;
    });
    Outcome outcome = co_await done;
    // No value means that the job threw. A false from remove() or a missing file from read() still
    // counts as a value, so neither throws here.
    if (!outcome.value)
        throw FileError(outcome.error);
    co_return std::move(*outcome.value);
}
} // namespace

QString kestrixData()
{
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty())
        return local + "/" + folderName;
#ifdef Q_OS_WIN
    return QDir::tempPath() + "/" + folderName;
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" + folderName;
#endif
}

void writeAtomically(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    makeFolder(folder);
    // It lies beside the target so that the rename stays within one folder. The name is fixed, so
    // two writers of the same path must not overlap; the single queue ensures that for its own
    // jobs.
    const QString temporary = path + ".tmp";
    QFile::remove(temporary); // a stale one may carry other permissions
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly))
        throw FileError("Cannot open " + temporary.toStdString());
    // flush() hands the bytes to the system and the sync below puts them on disk. Both must
    // precede the rename, or a power cut could leave the final name on incomplete content. A short
    // write counts as a failure too.
    bool ok = file.write(bytes) == bytes.size() && file.flush();
#ifdef Q_OS_WIN
    ok = ok && _commit(file.handle()) == 0;
#else
    ok = ok && ::fsync(file.handle()) == 0;
#endif
    file.close();
    if (!ok) {
        QFile::remove(temporary);
        throw FileError("Cannot write " + temporary.toStdString());
    }
    try {
        renameOver(temporary, path);
    } catch (const FileError &) {
        QFile::remove(temporary);
        throw;
    }
    syncFolder(folder);
}

QString setAside(const QString &path)
{
    QString target = path + ".unreadable";
    // With .unreadable and .unreadable.1 both taken, the second pass settles on .unreadable.2.
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = path + ".unreadable." + QString::number(n);
    renameOver(path, target);
    syncFolder(QFileInfo(path).absolutePath());
    return target;
}

StateFiles::StateFiles(QString folder) : dir(std::move(folder))
{
    // One thread is what keeps the order; with two, a read could overtake the write queued before
    // it.
    queue.setMaxThreadCount(1);
    // A negative timeout keeps the idle thread instead of ending it and starting another later.
    queue.setExpiryTimeout(-1);
}

StateFiles::~StateFiles()
{
    waitForDone();
}

void StateFiles::waitForDone()
{
    queue.waitForDone();
}

QString StateFiles::path(const QString &name) const
{
    return dir + "/" + name;
}

QCoro::Task<> StateFiles::write(QString name, QByteArray bytes)
{
    const QString target = path(name);
    // The true only marks an end without a throw, because queued() needs a value to tell success
    // from failure.
    const std::function<bool()> job = [target, bytes] {
        writeAtomically(target, bytes);
        return true;
    };
    co_await queued<bool>(&queue, job);
}

QCoro::Task<std::optional<QByteArray>> StateFiles::read(QString name)
{
    const QString target = path(name);
    const std::function<std::optional<QByteArray>()> job = [target]() -> std::optional<QByteArray> {
        QFile file(target);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    };
    co_return co_await queued<std::optional<QByteArray>>(&queue, job);
}

QCoro::Task<> StateFiles::remove(QString name)
{
    const QString target = path(name);
    // The result is dropped, so removing a file that does not exist is no error.
    const std::function<bool()> job = [target] { return QFile::remove(target); };
    co_await queued<bool>(&queue, job);
}

QCoro::Task<>
StateFiles::replace(QString name, QByteArray bytes, std::function<bool(const QByteArray &)> usable)
{
    const QString target = path(name);
    // Check, set aside and write are one job, so no other queued operation can come between them.
    const std::function<bool()> job = [target, bytes, usable] {
        QFile old(target);
        if (old.open(QIODevice::ReadOnly)) {
            const bool keep = usable && usable(old.readAll());
            // Closed before the rename, which Windows refuses while the file is open here.
            old.close();
            // If setting aside throws, the job ends before the write and the old file stays in
            // place.
            if (!keep)
                setAside(target);
        }
        writeAtomically(target, bytes);
        return true;
    };
    co_await queued<bool>(&queue, job);
}
