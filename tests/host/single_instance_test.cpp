#include "host/linux/single_instance.h"
#include "testsupport/test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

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
} // namespace
