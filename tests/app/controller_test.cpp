// Start-up, shut-down and the wiring between the services.
#include "app/kestrix_controller.h"
#include "testsupport/manual_clock.h"
#include "testsupport/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// Creates the parent folders first, because QFile makes a file but no missing directory. A failed
// ASSERT returns from this helper only, and the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An empty result stands for a missing or unreadable file as well as for an empty one.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Both objects are passed as plain pointers, so they have to outlive the controller built from
// these options.
WorkbenchOptions options(ChannelMessenger *messenger, Clock *clock = nullptr)
{
    WorkbenchOptions o;
    o.messenger = messenger;
    o.clock = clock;
    o.service = ServiceEndpoint{"127.0.0.1", 1, {}}; // nothing listens there
    return o;
}

// PATH set to one folder for the life of the object.
class ScopedSearchPath
{
public:
    // The old PATH is copied in the initialiser list, before the body overwrites it. The change is
    // process-wide, so the tests keep the object in a small block around initTask().
    explicit ScopedSearchPath(const QString &folder) : previous(qgetenv("PATH"))
    {
        qputenv("PATH", folder.toLocal8Bit());
    }
    ~ScopedSearchPath() { qputenv("PATH", previous); }

private:
    QByteArray previous;
};

// Member order matters: the data folder is in place before the controller is built, and since
// members are destroyed in reverse order, the controller goes before the clock and messenger it
// points to.
struct Fixture
{
    ScopedDataDir data;
    ChannelMessenger messenger;
    ManualClock clock;
    KestrixController controller{options(&messenger, &clock)};
};

TEST(Controller, InitialStateWithoutFiles)
{
    Fixture f;
    EXPECT_FALSE(f.controller.ready());
    {
        // PATH needs to be narrowed only while initTask() runs, as the search for an engine
        // belongs to it. An engine installed on the test machine would otherwise turn up in the
        // check of effectiveEngine() below.
        const ScopedSearchPath nothing(f.data.base());
        runTask(f.controller.initTask());
    }
    EXPECT_TRUE(f.controller.ready());
    const Settings &s = *f.controller.settings();
    EXPECT_TRUE(s.overlay());
    EXPECT_EQ(s.corner(), 1);
    EXPECT_DOUBLE_EQ(s.opacity(), 0.65);
    EXPECT_FALSE(s.shareUsage());
    EXPECT_TRUE(s.autoUpdate());
    EXPECT_TRUE(f.controller.dns()->savedResolvers().isEmpty());
    EXPECT_TRUE(f.controller.games()->customGames().isEmpty());
    // With no catalogue received, the built-in list is what the service offers.
    EXPECT_EQ(f.controller.games()->catalogGames(), builtInGames());
    EXPECT_EQ(f.controller.routes()->effectiveEngine(), ""); // none beside the test binary or on the PATH
    EXPECT_FALSE(f.controller.account()->signedIn());
    EXPECT_FALSE(QFileInfo::exists(f.data.dataDir())); // loading touches no file
    f.controller.dispose();
}

TEST(Controller, FindsAV2rayOnThePathWhenNoEngineIsBesideIt)
{
    Fixture f;
    const QString bin = f.data.base() + "/bin";
    writeFile(bin + "/v2ray", "#!/bin/sh\n");
    // A newly written file has no execute permission, and on Unix a search for programs passes
    // over such a file.
    QFile(bin + "/v2ray").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    {
        const ScopedSearchPath onlyV2ray(bin);
        runTask(f.controller.initTask());
    }
    // PATH is already restored here, so the path must have been kept from initTask().
    EXPECT_EQ(f.controller.routes()->effectiveEngine(), bin + "/v2ray");
    EXPECT_EQ(f.controller.routes()->engineKindInUse(), EngineKind::v2ray);
    // No second initTask() follows: setting the engine has to change the kind in use by itself,
    // even though the v2ray file is still there.
    f.controller.settings()->setEngine("/opt/xray/xray"); // the user's choice comes first
    EXPECT_EQ(f.controller.routes()->engineKindInUse(), EngineKind::xray);
    f.controller.dispose();
}

TEST(Controller, SettingsFileFeedsEveryService)
{
    Fixture f;
    // The adjacent literals join into one JSON document with values that need tidying: the
    // resolver with an empty name is dropped, " Game " becomes "Game", "Game.EXE" becomes "game"
    // and the number 570 becomes the text "570".
    writeFile(
        f.data.dataDir() + "/settings.json",
        R"({"engine":"/opt/xray","corner":2,"resolvers":[{"name":"Mine","addresses":["9.9.9.9"]},{"name":""}],)"
        R"("games":[{"name":" Game ","exe":"Game.EXE","host":"game.example.com","slug":570,)"
        R"("cover":"https://elsewhere.example.com/uploads/a.png"}]})");
    runTask(f.controller.initTask());
    EXPECT_EQ(f.controller.settings()->corner(), 2);
    EXPECT_EQ(f.controller.routes()->effectiveEngine(), "/opt/xray");
    ASSERT_EQ(f.controller.dns()->savedResolvers().size(), 1);
    EXPECT_EQ(f.controller.dns()->savedResolvers().front().name, "Mine");
    const GameEntry expected{std::nullopt, "game", "game.example.com", "Game", "570"};
    EXPECT_EQ(f.controller.games()->customGames(), QList<GameEntry>{expected});

    // What is written back holds the same lists, the game without its cover.
    f.controller.settings()->setOverlay(false);
    // Time moves only by hand here, so the debounce started by the change gets its chance to fire
    // without a real wait.
    f.clock.advance(300ms);
    f.controller.dispose();
    // Settings are written through a queue, so reading the file before the queue is done could
    // still find the text written at the top of the test.
    f.controller.workbench()->files().waitForDone();
    const QByteArray saved = readFile(f.data.dataDir() + "/settings.json");
    EXPECT_TRUE(saved.contains(R"("resolvers":[{"name":"Mine","addresses":["9.9.9.9"]}])")) << saved.data();
    EXPECT_TRUE(
        saved.contains(R"("games":[{"name":"Game","exe":"game","host":"game.example.com","slug":"570"}])"))
        << saved.data();
}

TEST(Controller, WindowVisibleFromTheHostUntilDisposed)
{
    Fixture f;
    runTask(f.controller.initTask());
    // A channel on the host end of the same messenger lets the test play the host and call into
    // the controller.
    MethodChannel host(kestrixChannelName, &f.messenger, ChannelMessenger::End::Host);
    struct Step
    {
        ChannelValue argument;
        bool visible;
    };
    // Only a boolean true counts as visible. The string, the integer 1 and the null value each
    // follow a true step, so their false is a real change and not a leftover.
    const Step steps[] = {{false, false}, {true, true},       {"yes", false},
                          {true, true},   {qint32(1), false}, {{}, false}};
    Workbench &bench = *f.controller.workbench();
    for (const Step &s : steps) {
        EXPECT_TRUE(runTask(host.invokeMethod("windowVisible", s.argument)).isNull());
        EXPECT_EQ(bench.windowVisible(), s.visible);
    }
    // Starts from true, so that an unknown method wrongly taken for windowVisible would show up
    // through its false argument.
    bench.setWindowVisible(true);
    EXPECT_TRUE(runTask(host.invokeMethod("somethingElse", false)).isNull());
    EXPECT_TRUE(bench.windowVisible());

    f.controller.dispose(); // removes the handler
    // The messenger is still alive, so the call ends as not implemented rather than as closed.
    EXPECT_THROW(runTask(host.invokeMethod("windowVisible", false)), MissingImplementationError);
}

TEST(Controller, TimersRunFromReadyUntilDispose)
{
    Fixture f;
    EXPECT_EQ(f.clock.activeTimers(), 0);
    // The catalogue request may still be failing when this returns, which is why the timer count
    // is polled and not checked at once.
    runTask(f.controller.initTask());
    // Usage, monitor and update, once the catalogue request's own limit has gone with its refusal.
    ASSERT_TRUE(spinUntil([&] { return f.clock.activeTimers() == 3; }));
    f.controller.settings()->setCorner(0);
    EXPECT_EQ(f.clock.activeTimers(), 4); // and the settings debounce
    f.controller.dispose();
    EXPECT_EQ(f.clock.activeTimers(), 0);
    // A change after dispose() must not arm the debounce again, or a timer would outlive the
    // shut-down.
    f.controller.settings()->setCorner(3);
    EXPECT_EQ(f.clock.activeTimers(), 0);
}

TEST(Controller, DisposeWritesTheSettingsBeforeTheControllerIsGone)
{
    // Declared outside the block, so the folder is still there when the file is read after the
    // controller, clock and messenger are gone.
    ScopedDataDir data;
    {
        ChannelMessenger messenger;
        ManualClock clock;
        KestrixController controller(options(&messenger, &clock));
        runTask(controller.initTask());
        // The clock is never advanced, so the debounce cannot have caused the write; it has to
        // come from dispose().
        controller.settings()->setCorner(0); // pending debounce
        controller.dispose();
    } // destroyed without spinning the loop: the queued write still lands
    EXPECT_TRUE(readFile(data.dataDir() + "/settings.json").contains(R"("corner":0)"));
}

TEST(Controller, DisposeDuringTheAccountRestoreStartsNothing)
{
    ScopedDataDir data;
    writeFile(data.dataDir() + "/account.dpapi", "sealed");
    ChannelMessenger messenger;
    ManualClock clock;
    KestrixController controller(options(&messenger, &clock));
    int notified = 0;
    // One counter serves both signals, so zero at the end means that neither fired.
    QObject::connect(&controller, &KestrixController::readyChanged, [&] { ++notified; });
    QObject::connect(controller.account(), &AccountService::changed, [&] { ++notified; });
    // The host unseals the session only after the controller was disposed.
    messenger.setHandler(ChannelMessenger::End::Host, kestrixChannelName,
                         [&](const QString &method, const ChannelValue &) {
                             if (method == "unprotect")
                                 controller.dispose();
                             return MethodReply::success(QByteArray(R"({"refreshToken":"r"})"));
                         });
    // The restore asks the host to unseal the account file, and the handler disposes the
    // controller before it answers with a usable session. When initTask() resumes with that answer
    // it has to stop: not ready, no timers, no signals, and the file as it was.
    runTask(controller.initTask());
    EXPECT_FALSE(controller.ready());
    EXPECT_EQ(clock.activeTimers(), 0);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(readFile(data.dataDir() + "/account.dpapi"), "sealed");
}

TEST(Controller, CatalogueReachesGamesAndResolvers)
{
    Fixture f;
    const auto catalog = nlohmann::ordered_json::parse(
        R"({"games":[{"name":"G","exe":"g","host":"g.example.com"}],"resolvers":[{"name":"R","addresses":["9.9.9.9"]}]})");
    // Emitting the signal directly needs neither a server nor initTask(). The checks follow
    // without a turn of the event loop, so the services must be updated inside the emit.
    Q_EMIT f.controller.account()->catalogReceived(catalog);
    EXPECT_EQ(f.controller.games()->catalogGames().size(), 1);
    EXPECT_EQ(f.controller.dns()->catalogResolvers().size(), 1);

    // "games" that is not an array ends the reading before the resolvers.
    Q_EMIT f.controller.account()->catalogReceived(
        nlohmann::ordered_json::parse(R"({"games":{},"resolvers":[{"name":"S","addresses":["8.8.8.8"]}]})"));
    EXPECT_EQ(f.controller.dns()->catalogResolvers().front().name, "R");
}
} // namespace
