#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <stdexcept>

struct FileError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The folder of all state files: "Ferrowin Kestrix" inside LOCALAPPDATA when that is set; otherwise
// the system's temporary folder on Windows and the user's own data folder elsewhere.
QString kestrixData();

// Writes `bytes` to `path` + ".tmp", flushes it to disk and renames it over `path`. Creates the
// folder first (owner-only on POSIX); files are owner-only too. Throws FileError; the old file
// stays as it was on any failure.
void writeAtomically(const QString &path, const QByteArray &bytes);

// Renames an unreadable file to the first free name of `path`.unreadable, `path`.unreadable.1, …, so an
// earlier copy set aside is never replaced. Gives the new path; throws FileError.
QString setAside(const QString &path);

// The state files of the data folder. Every operation is queued behind all earlier ones and runs on
// one worker thread, so writes land in the order they were asked for and a read sees every write
// queued before it. The destructor waits for what is queued.
class StateFiles
{
public:
    explicit StateFiles(QString folder);
    ~StateFiles();
    StateFiles(const StateFiles &) = delete;
    StateFiles &operator=(const StateFiles &) = delete;

    const QString &folder() const { return dir; }
    QString path(const QString &name) const;

    // Throws FileError.
    QCoro::Task<> write(QString name, QByteArray bytes);
    // None when the file does not exist or cannot be opened.
    QCoro::Task<std::optional<QByteArray>> read(QString name);
    QCoro::Task<> remove(QString name);
    // Writes `bytes` over `name`, first setting the old file aside when `usable` refuses its bytes
    // (when `usable` is empty the old file is set aside whenever it exists). Throws FileError.
    QCoro::Task<> replace(QString name, QByteArray bytes, std::function<bool(const QByteArray &)> usable);

    // Blocks until every queued operation has ended.
    void waitForDone();

private:
    QString dir;
    QThreadPool queue;
};
