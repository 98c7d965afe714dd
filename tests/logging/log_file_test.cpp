/*
 * Writes through Qt's logging categories while a LogFile is alive, then reads the files back to
 * check rotation, creation, appending and filter rules. A LogFile takes effect for as long as it
 * lives, so the tests scope it in a block when they need it closed before looking at the result.
 * The last test turns to failure texts, built from exceptions, exception pointers and the
 * exception being handled, and to the helper that tells a new failure from a repeated one.
 */
#include "logging/categories.h"
#include "logging/failure.h"
#include "logging/log_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {
// A file that cannot be opened gives the same empty bytes as an empty one, so a missing file fails
// the checks that look for text in it.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Its place in an unnamed namespace is part of the test: the expected text carries that prefix.
struct CustomFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
} // namespace

TEST(LogFile, RotationKeepsAtMostTheCap)
{
    QTemporaryDir dir;
    const QString path = LogFile::pathIn(dir.path());
    constexpr LogFile::Limits limits{.fileBytes = 400, .files = 3};
    {
        const LogFile log(path, limits, false);
        // Each message has 39 characters before any prefix, so 200 of them come to at least 7800
        // bytes, against 3 files of 400.
        for (int i = 0; i < 200; ++i)
            qCWarning(lcNet, "line %03d of a log that outgrows its cap", i);
        // One line longer than a whole file is cut to fit.
        qCWarning(lcNet, "%s", QByteArray(1000, 'x').constData());
    }
    const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, QStringList({"kestrix.log", "kestrix.log.1", "kestrix.log.2"}));
    for (const QString &name : files) {
        const QByteArray bytes = fileBytes(dir.path() + "/" + name);
        EXPECT_LE(bytes.size(), limits.fileBytes) << name.toStdString();
        EXPECT_TRUE(bytes.endsWith('\n')) << name.toStdString();
    }
    // The newest lines survive in order; the oldest are gone.
    EXPECT_TRUE(fileBytes(path).startsWith(QDateTime::currentDateTimeUtc().toString("yyyy-").toLatin1()));
    EXPECT_TRUE(fileBytes(path).contains("warning kestrix.net: xxxx"));
    EXPECT_TRUE(fileBytes(path + ".1").contains("line 199 of"));
    EXPECT_FALSE(QByteArray(fileBytes(path + ".2") + fileBytes(path + ".1")).contains("line 000 of"));
}

TEST(LogFile, MadeOnTheFirstLineAndAppendedAcrossRuns)
{
    QTemporaryDir dir;
    const QString path = LogFile::pathIn(dir.path() + "/data");
    {
        const LogFile log(path, false);
        // Constructing the log must not create the file; the first message does, along with the
        // missing "data" directory.
        EXPECT_FALSE(QFile::exists(path));
        qCInfo(lcDns, "first run");
    }
    {
        const LogFile log(path, false);
        qCWarning(lcRoutes, "second run");
    }
    const QList<QByteArray> lines = fileBytes(path).split('\n');
    // Two lines, each closed by a newline, split into three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" info kestrix.dns: first run"));
    EXPECT_TRUE(lines[1].endsWith(" warning kestrix.routes: second run"));
    EXPECT_EQ(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST(LogFile, LevelsFollowTheLoggingRules)
{
    QTemporaryDir dir;
    const QString path = LogFile::pathIn(dir.path());
    const LogFile log(path, false);
    qCDebug(lcGames, "hidden by default");
    qCInfo(lcGames, "shown by default");
    // Filter rules are global to the process, so they are reset below before other tests run.
    QLoggingCategory::setFilterRules("kestrix.games.debug=true\nkestrix.games.info=false");
    qCDebug(lcGames, "asked for");
    qCInfo(lcGames, "turned off");
    QLoggingCategory::setFilterRules(QString());
    const QByteArray written = fileBytes(path);
    EXPECT_FALSE(written.contains("hidden by default"));
    EXPECT_TRUE(written.contains("info kestrix.games: shown by default"));
    EXPECT_TRUE(written.contains("debug kestrix.games: asked for"));
    EXPECT_FALSE(written.contains("turned off"));
}

TEST(Failure, TextNamesTheTypeAndMessage)
{
    EXPECT_EQ(failureText(CustomFailure("Invalid adapter")),
              "(anonymous namespace)::CustomFailure: Invalid adapter");
    EXPECT_EQ(failureText(std::make_exception_ptr(std::out_of_range("index 3"))),
              "std::out_of_range: index 3");
    EXPECT_EQ(failureText(std::make_exception_ptr(7)), "a failure of unknown type");
    try {
        throw std::invalid_argument("Invalid query name");
    } catch (...) {
        EXPECT_EQ(currentFailure(), "std::invalid_argument: Invalid query name");
    }

    RepeatedFailure repeated;
    // Only the text before counts: "a" again is old, "b" is new, and after clear() the same "b" is
    // new again.
    EXPECT_TRUE(repeated.isNew("a"));
    EXPECT_FALSE(repeated.isNew("a"));
    EXPECT_TRUE(repeated.isNew("b"));
    repeated.clear();
    EXPECT_TRUE(repeated.isNew("b"));
}
