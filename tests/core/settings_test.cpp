/*
 * Checks how Settings turns JSON text into values and back, and when it writes them. Loading
 * follows a fixed key order, whatever the order in the text, and ends at the first value it can't
 * accept while keeping what it has read. Changes go through setters that clamp, notify and restart
 * a 300 ms timer; persist writes at once through StateFiles. The manual clock lets the tests step
 * to either side of that delay, while the file writes themselves are real and have to be waited
 * for.
 */
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/state_files.h"
#include "core/tasks.h"
#include "testsupport/manual_clock.h"
#include "testsupport/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nlohmann::ordered_json;

namespace {
// A missing file reads as empty, so a content check on it fails without a separate test for
// existence.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Settings over a temporary data folder and a manual clock, with two lists as the services add them.
struct Fixture
{
    Fixture()
    {
        // Each list has a key, a function that takes the loaded array and one that supplies the
        // array to write. The order of registration is the order of reading and writing:
        // resolvers, then games.
        settings.addList(
            {"resolvers", [this](const ordered_json &a) { resolvers = a; }, [this] { return resolvers; }});
        settings.addList({"games", [this](const ordered_json &a) { games = a; }, [this] { return games; }});
    }
    QString path() const { return dir.path() + "/settings.json"; }

    // Declaration order matters: `settings` is built from the folder, files, clock and lifetime
    // above it. The two arrays may follow it because the list functions touch them only when
    // called.
    QTemporaryDir dir;
    StateFiles files{dir.path()};
    ManualClock clock;
    LifetimeFlag life;
    Settings settings{files, clock, Lifetime(life)};
    ordered_json resolvers = ordered_json::array();
    ordered_json games = ordered_json::array();
};

// One row of the table. Fields left out of `expected` keep the defaults of SettingsValues, so `{}`
// means that loading changed nothing.
struct LoadCase
{
    const char *name;
    const char *json;
    SettingsValues expected;
};

class SettingsLoad : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P(SettingsLoad, ReadsKeysInOrderAndStopsAtWrongTypes)
{
    const LoadCase &c = GetParam();
    Fixture f;
    f.settings.load(c.json);
    EXPECT_EQ(f.settings.engine(), c.expected.engine);
    EXPECT_EQ(f.settings.overlay(), c.expected.overlay);
    EXPECT_EQ(f.settings.corner(), c.expected.corner);
    EXPECT_DOUBLE_EQ(f.settings.opacity(), c.expected.opacity);
    EXPECT_EQ(f.settings.shareUsage(), c.expected.shareUsage);
    EXPECT_EQ(f.settings.autoUpdate(), c.expected.autoUpdate);
    EXPECT_EQ(f.settings.seenReleaseVersion(), c.expected.seenRelease);
    EXPECT_EQ(f.settings.routeFailover(), c.expected.routeFailover);
}

// Wrong types are treated in two ways. In "lenient_types" the engine, switches and release version
// keep their defaults and reading goes on; a real corner or a text opacity ends it. In
// "real_corner_stops", shareUsage is applied although it follows corner in the text, because it is
// read earlier. "huge_corner" is 2^64 - 1: narrowed to a signed number it would be -1 and clamp to
// 0, but it must clamp to 3.
INSTANTIATE_TEST_SUITE_P(
    Table,
    SettingsLoad,
    ::testing::Values(
        LoadCase{"not_json", "{oops", {}},
        LoadCase{"not_an_object", "[1,2]", {}},
        LoadCase{"empty_object", "{}", {}},
        LoadCase{
            "all_keys",
            R"({"engine":"/opt/xray","overlay":false,"corner":3,"opacity":0.5,"shareUsage":true,)"
            R"("autoUpdate":false,"seenReleaseVersion":"1.1.7","routeFailover":false,"resolvers":[],"games":[]})",
            {"/opt/xray", false, 3, 0.5, true, false, QString("1.1.7"), false}},
        LoadCase{"clamped_low", R"({"corner":-3,"opacity":0.1})", {{}, true, 0, 0.25, false, true, {}}},
        LoadCase{"clamped_high", R"({"corner":9,"opacity":7})", {{}, true, 3, 1.0, false, true, {}}},
        LoadCase{"huge_corner", R"({"corner":18446744073709551615})", {{}, true, 3, 0.65, false, true, {}}},
        LoadCase{
            "lenient_types",
            R"({"engine":5,"overlay":"no","shareUsage":"yes","autoUpdate":0,"seenReleaseVersion":7,"routeFailover":0})",
            {{}, true, 1, 0.65, false, true, {}}},
        // A real corner ends the loading there: opacity keeps its initial value, earlier keys stay.
        LoadCase{"real_corner_stops",
                 R"({"opacity":0.5,"corner":2.0,"overlay":false,"shareUsage":true})",
                 {{}, false, 1, 0.65, true, true, {}}},
        LoadCase{
            "text_opacity_stops", R"({"corner":2,"opacity":"0.5"})", {{}, true, 2, 0.65, false, true, {}}},
        LoadCase{"integer_opacity", R"({"opacity":1})", {{}, true, 1, 1.0, false, true, {}}}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(Settings, ListsAreReadInOrderAndOneThatIsNotAnArrayStopsTheLoading)
{
    Fixture f;
    // The object under "resolvers" ends the loading after corner and opacity have been applied, so
    // both are kept.
    f.settings.load(R"({"corner":0,"opacity":0.3,"resolvers":{},"games":[{"name":"x"}]})");
    EXPECT_EQ(f.settings.corner(), 0);
    EXPECT_DOUBLE_EQ(f.settings.opacity(), 0.3);
    EXPECT_EQ(f.resolvers, ordered_json::array());
    EXPECT_EQ(f.games, ordered_json::array()); // never reached

    Fixture g;
    // Registered after the fixture's two lists, so it is read last. An exception from a list's
    // reader must not escape load.
    g.settings.addList({"last", [](const ordered_json &) { throw std::runtime_error("refused"); },
                        [] { return ordered_json::array(); }});
    // In the text "last" stands before "resolvers"; [2] still arrives because the order of
    // registration decides.
    g.settings.load(R"({"games":[1],"last":[],"resolvers":[2]})");
    EXPECT_EQ(g.resolvers.dump(), "[2]");
    EXPECT_EQ(g.games.dump(), "[1]");
}

TEST(Settings, WritesKeysInOrderAndReleaseVersionOnlyWhenSet)
{
    Fixture f;
    f.settings.setEngine("/opt/xray");
    f.settings.setCorner(2);
    f.games = ordered_json::array({{{"name", "G"}}});
    runTask(f.settings.persist());
    // Compared byte for byte, so a change in key order, spacing or number format fails here.
    EXPECT_EQ(readFile(f.path()),
              R"({"engine":"/opt/xray","overlay":true,"corner":2,"opacity":0.65,"shareUsage":false,)"
              R"("autoUpdate":true,"routeFailover":true,"resolvers":[],"games":[{"name":"G"}]})");
    // The key is absent above while no version is set; once set it goes between routeFailover and
    // the lists.
    f.settings.setSeenReleaseVersion(QString("1.1.7"));
    runTask(f.settings.persist());
    EXPECT_TRUE(readFile(f.path()).contains(
        R"("autoUpdate":true,"routeFailover":true,"seenReleaseVersion":"1.1.7","resolvers")"));
}

TEST(Settings, ScreensWritesAreClamped)
{
    Fixture f;
    const std::pair<int, int> corners[] = {{-1, 0}, {0, 0}, {3, 3}, {5, 3}, {INT_MIN, 0}};
    for (const auto &[given, kept] : corners) {
        f.settings.setCorner(given);
        EXPECT_EQ(f.settings.corner(), kept) << given;
    }
    const std::pair<double, double> opacities[] = {{0.1, 0.25}, {0.5, 0.5}, {1.5, 1.0}, {-3, 0.25}};
    for (const auto &[given, kept] : opacities) {
        f.settings.setOpacity(given);
        EXPECT_DOUBLE_EQ(f.settings.opacity(), kept) << given;
    }
    // NaN fails every comparison, so a plain clamp could let it through. The value before was
    // 0.25, so 0.65 is a return to the default and not the old value kept.
    f.settings.setOpacity(std::nan(""));
    EXPECT_DOUBLE_EQ(f.settings.opacity(), 0.65);
    EXPECT_EQ(f.settings.opacityText(), QStringLiteral("65٪"));
}

TEST(Settings, TenQuickChangesGiveOneWriteAfterTheLast)
{
    Fixture f;
    int notifications = 0;
    QObject::connect(&f.settings, &Settings::changed, [&] { ++notifications; });
    for (int i = 0; i < 10; ++i) {
        // Each corner differs from the one before, starting from the default 1, so all ten calls
        // are real changes. The last is 9 % 4 = 1, the value expected in the file.
        f.settings.setCorner(i % 4);
        f.clock.advance(200ms);
    }
    EXPECT_EQ(notifications, 10);
    // Any write already queued is finished first; otherwise the missing file could just mean a
    // slow write.
    f.files.waitForDone();
    EXPECT_FALSE(QFileInfo::exists(f.path())); // nothing written while changes keep coming
    // The loop ended 200 ms after the last change, so this reaches 299 ms with the timer still
    // pending.
    f.clock.advance(99ms);
    EXPECT_EQ(f.clock.activeTimers(), 1);
    f.clock.advance(1ms); // 300 ms after the last change
    EXPECT_EQ(f.clock.activeTimers(), 0);
    // The timer only starts the write, which finishes on its own, so the test spins until the file
    // appears.
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(f.path()); }));
    EXPECT_TRUE(readFile(f.path()).contains(R"("corner":1)"));
}

TEST(Settings, PersistCallsWriteInOrderAndAFailureKeepsTheOldFile)
{
    Fixture f;
    f.settings.setCorner(0);
    // Held without waiting, so that a second call is made before anything has waited for this one.
    auto first = f.settings.persist();
    f.settings.setCorner(3);
    runTask(f.settings.persist());
    // Waiting for the second call was enough to complete the first, so the older corner 0 can't
    // land on top of 3.
    EXPECT_TRUE(first.isReady());
    EXPECT_TRUE(readFile(f.path()).contains(R"("corner":3)"));

    // A directory where the temporary file must go makes the write fail before the rename.
    ASSERT_TRUE(QDir().mkpath(f.path() + ".tmp"));
    f.settings.setCorner(1);
    runTask(f.settings.persist()); // its failure is ignored
    EXPECT_TRUE(readFile(f.path()).contains(R"("corner":3)"));
}

TEST(Settings, NoSaveIsScheduledOnceTheOwnerIsGone)
{
    Fixture f;
    // The value still changes after the owner's end; only the delayed save is dropped.
    f.life.end();
    f.settings.setOverlay(false);
    EXPECT_EQ(f.clock.activeTimers(), 0);
    EXPECT_FALSE(f.settings.overlay());
}
} // namespace
