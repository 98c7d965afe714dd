#include "testsupport/test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {
// Whether the process has a handler installed for the signal (/proc/<pid>/status, SigCgt).
bool catches(qint64 pid, int signal)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

class ProgramEnds : public ::testing::TestWithParam<int>
{
};

TEST_P(ProgramEnds, OnASignalLikeANormalQuitWithTheLastSettingsWrite)
{
    QTemporaryDir data;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("LOCALAPPDATA", data.path());
    environment.insert("XDG_RUNTIME_DIR", data.path()); // its own single-instance socket
    // Full stacks, so that the suppressions of Qt's own leaks can match.
    environment.insert("ASAN_OPTIONS", "fast_unwind_on_malloc=0");
    environment.insert("LSAN_OPTIONS",
                       "suppressions=" KESTRIX_SOURCE_DIR "/tests/qt_leaks.supp:print_suppressions=0");
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(KESTRIX_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(
        spinUntil([&] { return catches(program.processId(), GetParam()); }, std::chrono::seconds(30)));

    ::kill(pid_t(program.processId()), GetParam());
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    QFile settings(data.path() + "/Ferrowin Kestrix/settings.json");
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QJsonDocument::fromJson(settings.readAll()).object().contains("overlay"));
}

TEST(Program, ASecondCopyEndsAtOnceAndLeavesTheFirstRunning)
{
    QTemporaryDir data;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("LOCALAPPDATA", data.path());
    environment.insert("XDG_RUNTIME_DIR", data.path());
    environment.insert("ASAN_OPTIONS", "fast_unwind_on_malloc=0");
    environment.insert("LSAN_OPTIONS",
                       "suppressions=" KESTRIX_SOURCE_DIR "/tests/qt_leaks.supp:print_suppressions=0");
    QProcess first;
    QProcess second;
    for (QProcess *program : {&first, &second}) {
        program->setProcessEnvironment(environment);
        program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    first.start(KESTRIX_PROGRAM, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    // Its signal handlers are installed once it holds the single-instance socket.
    ASSERT_TRUE(spinUntil([&] { return catches(first.processId(), SIGTERM); }, std::chrono::seconds(30)));

    second.start(KESTRIX_PROGRAM, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEnds, ::testing::Values(SIGTERM, SIGINT), [](const auto &test) {
    return std::string(test.param == SIGTERM ? "SIGTERM" : "SIGINT");
});
} // namespace
