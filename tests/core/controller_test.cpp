#include "controller.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {
TEST(Controller, InitialValues)
{
    ScopedDataDir data;
    ChannelMessenger messenger;
    KestrixController c(&messenger);
    runTask(c.initTask());
    EXPECT_TRUE(c.ready);
    EXPECT_TRUE(c.overlay);
    EXPECT_EQ(c.corner, 1);
    EXPECT_DOUBLE_EQ(c.opacity, 0.65);
    EXPECT_FALSE(c.shareUsage);
    EXPECT_TRUE(c.autoUpdate);
    EXPECT_TRUE(c.engine.isEmpty());
    EXPECT_EQ(c.dataDir, data.dataDir());
}
} // namespace
