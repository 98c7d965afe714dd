#include "core/controller.h"
#include "core/state_files.h"
#include "testsupport/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Loaded
{
    QString engine;
    bool overlay = true;
    int corner = 1;
    double opacity = 0.65;
    bool shareUsage = false;
    bool autoUpdate = true;
    std::optional<QString> seen;
};

struct LoadCase
{
    const char *name;
    const char *json;
    Loaded expected;
};

class SettingsLoad : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P(SettingsLoad, ReadsKeysInOrderAndStopsAtWrongTypes)
{
    const LoadCase &c = GetParam();
    ScopedDataDir data;
    writeFile(data.dataDir() + "/settings.json", c.json);
    ChannelMessenger messenger;
    KestrixController controller(&messenger);
    runTask(controller.initTask());
    EXPECT_EQ(controller.engine, c.expected.engine);
    EXPECT_EQ(controller.overlay, c.expected.overlay);
    EXPECT_EQ(controller.corner, c.expected.corner);
    EXPECT_DOUBLE_EQ(controller.opacity, c.expected.opacity);
    EXPECT_EQ(controller.shareUsage, c.expected.shareUsage);
    EXPECT_EQ(controller.autoUpdate, c.expected.autoUpdate);
    EXPECT_EQ(controller.seenReleaseVersion, c.expected.seen);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsLoad,
    ::testing::Values(
        LoadCase{"not_json", "{oops", {}},
        LoadCase{"not_an_object", "[1,2]", {}},
        LoadCase{"empty_object", "{}", {}},
        LoadCase{"all_keys",
                 R"({"engine":"/opt/xray","overlay":false,"corner":3,"opacity":0.5,"shareUsage":true,)"
                 R"("autoUpdate":false,"seenReleaseVersion":"1.1.7","resolvers":[],"games":[]})",
                 {"/opt/xray", false, 3, 0.5, true, false, QString("1.1.7")}},
        LoadCase{"clamped_low", R"({"corner":-3,"opacity":0.1})", {{}, true, 0, 0.25, false, true, {}}},
        LoadCase{"clamped_high", R"({"corner":9,"opacity":7})", {{}, true, 3, 1.0, false, true, {}}},
        LoadCase{"huge_corner", R"({"corner":18446744073709551615})", {{}, true, 3, 0.65, false, true, {}}},
        LoadCase{"lenient_types",
                 R"({"engine":5,"overlay":"no","shareUsage":"yes","autoUpdate":0,"seenReleaseVersion":7})",
                 {{}, true, 1, 0.65, false, true, {}}},
        // A real corner ends the loading there: opacity keeps its initial value, earlier keys stay.
        LoadCase{"real_corner_stops", R"({"opacity":0.5,"corner":2.0,"overlay":false,"shareUsage":true})",
                 {{}, false, 1, 0.65, true, true, {}}},
        LoadCase{"text_opacity_stops", R"({"corner":2,"opacity":"0.5"})", {{}, true, 2, 0.65, false, true, {}}},
        LoadCase{"integer_opacity", R"({"opacity":1})", {{}, true, 1, 1.0, false, true, {}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Settings, ResolversOrGamesNotAnArrayStopTheLoading)
{
    ScopedDataDir data;
    writeFile(data.dataDir() + "/settings.json", R"({"corner":0,"opacity":0.3,"resolvers":{},"games":[]})");
    ChannelMessenger messenger;
    KestrixController controller(&messenger);
    runTask(controller.initTask());
    EXPECT_EQ(controller.corner, 0);
    EXPECT_DOUBLE_EQ(controller.opacity, 0.3);
    EXPECT_TRUE(controller.savedResolvers.isEmpty());
    EXPECT_TRUE(controller.customGames.isEmpty());
}

TEST(Settings, WritesKeysInOrderAndReleaseVersionOnlyWhenSet)
{
    ScopedDataDir data;
    ChannelMessenger messenger;
    KestrixController controller(&messenger);
    controller.engine = "/opt/xray";
    controller.corner = 2;
    runTask(controller._persist());
    EXPECT_EQ(readFile(data.dataDir() + "/settings.json"),
              R"({"engine":"/opt/xray","overlay":true,"corner":2,"opacity":0.65,"shareUsage":false,)"
              R"("autoUpdate":true,"resolvers":[],"games":[]})");

    controller.releaseVersion = "1.1.7";
    controller.dismissReleaseNotice();
    runTask(controller._persist());
    EXPECT_TRUE(readFile(data.dataDir() + "/settings.json").contains(R"("autoUpdate":true,"seenReleaseVersion":"1.1.7","resolvers")"));
    EXPECT_FALSE(controller.showReleaseNotice());
}

TEST(Settings, StateFilesAreOwnerOnly)
{
    ScopedDataDir data;
    ChannelMessenger messenger;
    KestrixController controller(&messenger);
    runTask(controller._persist());
#ifndef Q_OS_WIN
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileInfo dir(data.dataDir()), file(data.dataDir() + "/settings.json");
    EXPECT_EQ(dir.permissions() & others, 0);
    EXPECT_EQ(file.permissions() & others, 0);
    EXPECT_TRUE(dir.permissions().testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    EXPECT_TRUE(file.permissions().testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
#endif
}

TEST(Settings, FailedWriteKeepsTheOldFile)
{
    ScopedDataDir data;
    ChannelMessenger messenger;
    KestrixController controller(&messenger);
    writeFile(data.dataDir() + "/settings.json", "old");
    // A directory where the temporary file must go makes the write fail before the rename.
    ASSERT_TRUE(QDir().mkpath(data.dataDir() + "/settings.json.tmp"));
    runTask(controller._persist()); // its failure is ignored
    EXPECT_EQ(readFile(data.dataDir() + "/settings.json"), "old");
    EXPECT_THROW(runTask(controller._write("settings.json", "new")), std::exception);
    EXPECT_EQ(readFile(data.dataDir() + "/settings.json"), "old");

    // A rename that fails: the target is a non-empty directory.
    ASSERT_TRUE(QDir().rmdir(data.dataDir() + "/settings.json.tmp"));
    ASSERT_TRUE(QDir().mkpath(data.dataDir() + "/blocked/inner"));
    EXPECT_THROW(runTask(controller._write("blocked", "new")), std::exception);
    EXPECT_TRUE(QFileInfo(data.dataDir() + "/blocked/inner").isDir());
    EXPECT_FALSE(QFileInfo::exists(data.dataDir() + "/blocked.tmp"));
}

TEST(Settings, TenQuickChangesGiveOneWrite)
{
    ScopedDataDir data;
    ChannelMessenger messenger;
    KestrixController controller(&messenger);
    int notifications = 0;
    QObject::connect(&controller, &KestrixController::changed, [&] { ++notifications; });
    const QString path = data.dataDir() + "/settings.json";
    for (int i = 0; i < 10; ++i) {
        controller.corner = i % 4;
        controller.settingsChanged();
        spin(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(notifications, 10);
    EXPECT_FALSE(QFileInfo::exists(path)); // nothing written while changes keep coming
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(path); }));
    const QDateTime first = QFileInfo(path).lastModified();
    EXPECT_TRUE(readFile(path).contains(R"("corner":1)"));
    spin(std::chrono::milliseconds(400));
    EXPECT_EQ(QFileInfo(path).lastModified(), first);
}

TEST(Settings, PersistCallsWriteInOrder)
{
    ScopedDataDir data;
    ChannelMessenger messenger;
    KestrixController controller(&messenger);
    controller.corner = 0;
    auto first = controller._persist();
    controller.corner = 3;
    auto second = controller._persist();
    runTask(std::move(second));
    EXPECT_TRUE(first.isReady());
    EXPECT_TRUE(readFile(data.dataDir() + "/settings.json").contains(R"("corner":3)"));
}

TEST(Settings, DataDirectory)
{
    {
        ScopedDataDir data;
        EXPECT_EQ(kestrixData(), data.base() + "/Ferrowin Kestrix");
    }
    const QByteArray saved = qgetenv("LOCALAPPDATA");
    qunsetenv("LOCALAPPDATA");
    const QString fallback = kestrixData();
    if (!saved.isNull())
        qputenv("LOCALAPPDATA", saved);
    EXPECT_TRUE(fallback.endsWith("/Ferrowin Kestrix"));
#ifndef Q_OS_WIN
    EXPECT_FALSE(fallback.startsWith(QDir::tempPath())); // never the shared temporary folder
#endif
}
} // namespace
