#include "core/state_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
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
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()) || !QDir().mkdir(path, ownerDir))
        if (!QFileInfo(path).isDir()) // another writer may have made it meanwhile
            throw FileError("Cannot create " + path.toStdString());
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
    makeFolder(QFileInfo(path).absolutePath());
    const QString temporary = path + ".tmp";
    QFile::remove(temporary); // a stale one may carry other permissions
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly))
        throw FileError("Cannot open " + temporary.toStdString());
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
    std::error_code error;
    std::filesystem::rename(temporary.toStdU16String(), path.toStdU16String(), error);
    if (error) {
        QFile::remove(temporary);
        throw FileError("Cannot replace " + path.toStdString() + ": " + error.message());
    }
}
