#pragma once

#include <QFile>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// The program's log: every message of the process (its categories and Qt's own) appended to a file,
// one line each ("2026-01-02T03:04:05.678Z warning kestrix.dns: ..."). When a line would take the
// file past `fileBytes`, the file becomes "<name>.1", the older ones move up by one, and the oldest
// beyond `files` is removed: the log never holds more than files × fileBytes bytes.
// While a LogFile exists it is the message handler; the one before it comes back when it ends.
class LogFile
{
public:
    struct Limits
    {
        qint64 fileBytes = qint64(1) << 20; // 1 MiB
        int files = 3;                      // the file being written and the older ones
    };

    // `echo`: messages also go to the handler that was installed before (standard error).
    LogFile(QString path, Limits limits, bool echo);
    LogFile(QString path, bool echo) : LogFile(std::move(path), Limits(), echo) {}
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    QString path() const { return filePath; }
    // "<folder>/kestrix.log".
    static QString pathIn(const QString &folder);

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);
    void append(QtMsgType type, const char *category, const QString &message);
    void rotate();
    bool open(QIODevice::OpenMode mode);
    QString olderPath(int age) const;

    const QString filePath;
    const Limits cap;
    const bool echoes;
    QMutex mutex;
    QFile file;
    qint64 size = 0;
    QtMessageHandler previous = nullptr;
};
