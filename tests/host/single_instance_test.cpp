#include "host/linux/single_instance.h"
#include "testsupport/test_support.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
TEST(SingleInstance, ALaterCopyAsksTheFirstToShowAndStepsBack)
{
    QTemporaryDir runtime;
    const QString name = runtime.path() + "/window";
    {
        SingleInstance first(name);
        int shows = 0;
        QObject::connect(&first, &SingleInstance::showRequested, [&] { ++shows; });
        ASSERT_TRUE(first.claim());

        SingleInstance second(name);
        EXPECT_FALSE(second.claim());
        ASSERT_TRUE(spinUntil([&] { return shows == 1; }));
        SingleInstance third(name);
        EXPECT_FALSE(third.claim());
        ASSERT_TRUE(spinUntil([&] { return shows == 2; }));
    }
    // The first copy has ended: the next start is the first again.
    SingleInstance next(name);
    EXPECT_TRUE(next.claim());
}

// Ten copies that claim at the same moment, each slow to start listening: one becomes the first,
// each other one asks it to show its window and ends with 0.
TEST(SingleInstance, TenStartsAtOnceLeaveOneCopy)
{
    QTemporaryDir runtime;
    const QString name = runtime.path() + "/window";
    // The first round's first copy is killed, as in a crash, and leaves its socket behind.
    for (const bool crash : {true, false}) {
        SCOPED_TRACE(crash ? "first round" : "after a crash");
        std::vector<std::unique_ptr<QProcess>> copies;
        for (int i = 0; i < 10; ++i) {
            copies.push_back(std::make_unique<QProcess>());
            copies.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            copies.back()->start(KESTRIX_SINGLE_INSTANCE_PROBE, {name});
        }
        for (const auto &copy : copies)
            ASSERT_TRUE(copy->waitForStarted());
        for (const auto &copy : copies)
            copy->write("go\n");

        // Each copy either ends or says that it is the first.
        ASSERT_TRUE(spinUntil(
            [&] {
                for (const auto &copy : copies)
                    if (copy->state() != QProcess::NotRunning && !copy->canReadLine())
                        return false;
                return true;
            },
            std::chrono::seconds(60)));
        QProcess *first = nullptr;
        int firsts = 0;
        for (const auto &copy : copies) {
            if (copy->state() != QProcess::NotRunning) {
                first = copy.get();
                ++firsts;
            } else {
                EXPECT_EQ(copy->exitStatus(), QProcess::NormalExit);
                EXPECT_EQ(copy->exitCode(), 0);
            }
        }
        ASSERT_EQ(firsts, 1);
        EXPECT_EQ(first->readLine(), "first\n");
        QByteArray shows;
        EXPECT_TRUE(spinUntil([&] {
            shows += first->readAll();
            return shows.count("show\n") >= 9;
        }));
        EXPECT_EQ(shows, QByteArray("show\n").repeated(9));
        if (crash) {
            first->kill();
            ASSERT_TRUE(first->waitForFinished());
            ASSERT_TRUE(QFile::exists(name));
        } else {
            first->closeWriteChannel();
            ASSERT_TRUE(first->waitForFinished());
            EXPECT_EQ(first->exitCode(), 0);
        }
    }
}
} // namespace
