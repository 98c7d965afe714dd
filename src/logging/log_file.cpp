/*
 * Takes over Qt's message handler and writes each message as one line to a size-limited set of
 * files. The static handler finds the object through an atomic pointer, append formats the line
 * before taking the mutex, and the file is opened, rotated and written under that lock.
 */
#include "logging/log_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <atomic>

namespace {
std::atomic<LogFile *> active{nullptr};

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}
} // namespace

LogFile::LogFile(QString path, Limits l, bool e) : filePath(std::move(path)), cap(l), echoes(e)
{
    file.setFileName(filePath);
    active.store(this);
    previous = qInstallMessageHandler(&LogFile::handle);
}

LogFile::~LogFile()
{
    // The old handler returns first, so new messages stop coming here; the lock then waits for a
    // line still being written.
    qInstallMessageHandler(previous);
    active.store(nullptr);
    QMutexLocker lock(&mutex);
    file.close();
}

QString LogFile::pathIn(const QString &folder)
{
    return folder + QStringLiteral("/kestrix.log");
}

void LogFile::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A message raised while a line is written (a file warning) would wait for itself.
    thread_local bool writing = false;
    LogFile *log = active.load();
    if (!log || writing)
        return;
    writing = true;
    log->append(type, context.category ? context.category : "default", message);
    writing = false;
    // The echo runs after the mutex is released and the flag is reset.
    if (log->echoes && log->previous)
        log->previous(type, context, message);
}

void LogFile::append(QtMsgType type, const char *category, const QString &message)
{
    QString text = message;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + ' ' +
                      levelName(type) + ' ' + category + ": " + text.toUtf8();
    // The cut leaves one byte for the newline, so a line never exceeds fileBytes and fits into a
    // fresh file.
    line = line.left(cap.fileBytes - 1) + '\n';

    QMutexLocker lock(&mutex);
    if (!file.isOpen() && !open(QIODevice::Append))
        return; // made on the first line: a run that logs nothing leaves no file
    // An empty file is not rotated. With a limit of 100, a size of 80 and a line of 30, rotation
    // comes first and the line starts the new file.
    if (size > 0 && size + line.size() > cap.fileBytes)
        rotate();
    if (!file.isOpen())
        return;
    if (file.write(line) == line.size())
        size += line.size();
    file.flush();
}

QString LogFile::olderPath(int age) const
{
    return age == 0 ? filePath : filePath + QLatin1Char('.') + QString::number(age);
}

void LogFile::rotate()
{
    file.close();
    QFile::remove(olderPath(cap.files - 1));
    // The renames go from oldest to newest so that each target name is free. With three files,
    // ".2" is removed, ".1" becomes ".2" and the current file becomes ".1".
    for (int age = cap.files - 2; age >= 0; --age)
        QFile::rename(olderPath(age), olderPath(age + 1));
    open(QIODevice::Truncate);
}

bool LogFile::open(QIODevice::OpenMode mode)
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    if (!file.open(QIODevice::WriteOnly | mode))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // An appended file may already hold lines from an earlier run, so counting starts at its real
    // size.
    size = file.size();
    return true;
}
