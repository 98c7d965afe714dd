/*
 * Runs the built program as a child process and checks how it ends and that only one instance
 * stays up. Both tests give it a temporary folder for settings and socket, so a copy already
 * running for the user does not interfere. They poll catches before sending a signal, because the
 * program can quit in an orderly way only once its handler is installed.
 */
#include "testsupport/test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

namespace {
// Whether the process has a handler installed for the signal (/proc/<pid>/status, SigCgt).
bool catches(qint64 pid, int signal)
{
    // An unreadable file, as when the process has gone, counts as not catching, so a caller that
    // polls just tries again.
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
    // Before the handler is there, the signal's default action would kill the process, and the
    // exit status below would be CrashExit.
    ASSERT_TRUE(
        spinUntil([&] { return catches(program.processId(), GetParam()); }, std::chrono::seconds(30)));

    ::kill(pid_t(program.processId()), GetParam());
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    // In a build with LeakSanitizer, reported leaks also make this code non-zero.
    EXPECT_EQ(program.exitCode(), 0);

    QFile settings(data.path() + "/Ferrowin Kestrix/settings.json");
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QJsonDocument::fromJson(settings.readAll()).object().contains("overlay"));
}

// Ten starts at the same moment leave one program running; every other start ends with 0.
TEST(Program, TenStartsAtOnceLeaveOneProgramRunning)
{
    // Declared before the processes, so the folder is removed after they are destroyed. All ten
    // share it, and with it the socket on which they find each other.
    QTemporaryDir data;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("LOCALAPPDATA", data.path());
    environment.insert("XDG_RUNTIME_DIR", data.path());
    // Leaks are looked for in the runs above; here they would only slow ten starts on two cores.
    environment.insert("LSAN_OPTIONS", "detect_leaks=0");
    // QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> starts;
    // Everything is prepared before the first start, which keeps the ten starts close together.
    for (int i = 0; i < 10; ++i) {
        starts.push_back(std::make_unique<QProcess>());
        starts.back()->setProcessEnvironment(environment);
        starts.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    for (const auto &start : starts)
        start->start(KESTRIX_PROGRAM, {});

    // A process that is still starting counts as running, so the number begins at ten and not at
    // zero.
    const auto running = [&] {
        return std::count_if(starts.begin(), starts.end(),
                             [](const auto &start) { return start->state() != QProcess::NotRunning; });
    };
    // Waiting for at most one also ends the wait when all have quit; the next line then fails at
    // once instead of after two minutes. It also makes sure that first is set below.
    ASSERT_TRUE(spinUntil([&] { return running() <= 1; }, std::chrono::seconds(120)));
    ASSERT_EQ(running(), 1);
    QProcess *first = nullptr;
    for (const auto &start : starts) {
        if (start->state() != QProcess::NotRunning) {
            first = start.get();
            continue;
        }
        EXPECT_EQ(start->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(start->exitCode(), 0);
    }
    // Still the one program once it is fully up.
    ASSERT_TRUE(spinUntil([&] { return catches(first->processId(), SIGTERM); }, std::chrono::seconds(30)));
    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitCode(), 0);
}

// The generator names the cases after their signals instead of by index.
INSTANTIATE_TEST_SUITE_P(Signals, ProgramEnds, ::testing::Values(SIGTERM, SIGINT), [](const auto &test) {
    return std::string(test.param == SIGTERM ? "SIGTERM" : "SIGINT");
});
} // namespace
