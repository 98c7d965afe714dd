/*
 * Drives UpdateService through whole update checks against a local HTTPS server, with a shell
 * script in place of the real installer. Each test sets the routes the server answers, runs
 * checkUpdate() to its end and then looks at the message, the release notice, the recorded exit
 * codes and the files left on disk. The argument of checkUpdate() tells a check the user asked for
 * (true) from an automatic one (false), and much of the expected behaviour turns on it. Exit, idle
 * state and delivery are injected, so nothing here ends the test process.
 */
#include "core/workbench.h"
#include "update/update_fixtures.h"
#include "update/update_service.h"

#include "testsupport/https_server.h"
#include "testsupport/test_support.h"
#include "update/updater.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
const QString installLater = QStringLiteral(
    "به‌روزرسانی بعد از پایان اتصال یا بازی نصب می‌شود.");
const QString nothingNew = QStringLiteral("نسخهٔ جدیدی برای نصب پیدا نشد.");
const QString updateFailed =
    QStringLiteral("دریافت یا اعتبارسنجی به‌روزرسانی انجام نشد.");
const QString feedPath = "/desktop/kestrix-latest.json";

// Members are initialised in the order they are declared, and later ones use earlier ones: bench
// takes the address of messenger, controller takes bench, feed needs the running server, and the
// installer script contains the paths from data and record. Moving a member above one it uses
// would read an object that is not yet built.
struct CheckFixture : ::testing::Test
{
    ScopedDataDir data;
    ChannelMessenger messenger;
    // The lambda is called at once, which lets the options be filled field by field inside a
    // member initialiser.
    Workbench bench{[this] {
        WorkbenchOptions o;
        o.messenger = &messenger;
        o.customerSession = false;
        return o;
    }()};
    UpdateService controller{bench};
    std::shared_ptr<KestrixUpdater> updater;
    TestHttpsServer server;
    TestKey key;
    QTemporaryDir temp;
    QTemporaryDir scratch;
    QString record = scratch.filePath("record.txt");
    QUrl feed = server.url(feedPath);
    QList<int> exits;
    bool inGame = false;

    // The stand-in installer records its first argument and whether the settings were on disk.
    QByteArray installer = "#!/bin/sh\n{ echo \"$1\"; test -f '" + QFile::encodeName(data.dataDir()) +
                           "/settings.json' && echo settings-saved; } > '" + record.toUtf8() +
                           ".tmp' && mv '" + record.toUtf8() + ".tmp' '" + record.toUtf8() + "'\n";

    void SetUp() override
    {
        UpdaterOptions o;
        o.feed = feed;
        // The updater gets the public half of this test's key, so manifests signed by another
        // TestKey fail its check.
        o.publicKey = key.publicKey;
        o.extraCaFile = server.caPath();
        o.tempRoot = temp.path();
        updater = std::make_shared<KestrixUpdater>(o);
        controller.setUpdater(updater);
        // The exit code is only recorded; an exits list holding one 0 means the service asked once
        // to end the program.
        controller.setExit([this](int code) { exits.append(code); });
        // inGame and busy() are read anew at each call, so a test can change the answer while a
        // check is still running.
        controller.setIdleCheck([this] { return !bench.busy() && !inGame; });
        controller.setDelivery(UpdateDelivery::installer); // as on Windows; the package case is below
    }
    // Serves a matching pair: the signed manifest at the feed path and the script at the address
    // installerUrl() puts in that manifest. The two spellings of the installer path must stay the
    // same, or the download would miss its route.
    void offer(const QString &version, const QStringList &notes = {})
    {
        server.route(feedPath, TestResponse::json(QByteArray::fromStdString(
                                   signedManifest(key, version, installer, feed, notes).dump())));
        TestResponse file;
        file.body = installer;
        server.route("/desktop/FerrowinKestrix-Setup-" + version + ".exe", file);
    }
    // Counts over all requests since the test began, so a zero at the end of a test covers each
    // check made in it. contains() adds 0 or 1 per request.
    int installerRequests() const
    {
        int n = 0;
        for (const TestRequest &r : server.requests)
            n += r.target.contains("FerrowinKestrix-Setup-");
        return n;
    }
    // The script writes to a .tmp file and renames it, so once the record exists its content is
    // complete. The installer is a separate process, hence the wait of up to five seconds.
    bool installerRan()
    {
        return spinUntil([&] { return QFile::exists(record); }, 5s);
    }
    // Update folders still present under the updater's temporary root; an empty list after a check
    // means that nothing was left there.
    QStringList folders() const
    {
        return QDir(temp.path()).entryList({"FerrowinKestrix-update-*"}, QDir::Dirs);
    }
};

// Where the system's packages deliver the program (Linux), the signed manifest is read and verified
// and a newer version announced with its signed notes; the installer is never fetched or started.
TEST_F(CheckFixture, APackagedProgramAnnouncesTheVersionAndDownloadsNothing)
{
#ifdef Q_OS_LINUX
    EXPECT_EQ(UpdateService::platformDelivery(), UpdateDelivery::package);
#endif
    // Replaces the delivery chosen in SetUp(); it must be set before the first check.
    controller.setDelivery(UpdateDelivery::package);
    offer("1.2.0", {"faster routes", "fixes"});
    runTask(controller.checkUpdate(false)); // automatic, with automatic updates on
    EXPECT_EQ(controller.releaseVersion(), QString("1.2.0"));
    EXPECT_EQ(controller.releaseNotes(), QStringList({"faster routes", "fixes"}));
    EXPECT_TRUE(controller.showReleaseNotice());
    // An automatic check raises the release notice but leaves the message empty. The manual check
    // below finds the same version and does set a message.
    EXPECT_EQ(bench.message(), "");

    runTask(controller.checkUpdate(true));
    EXPECT_EQ(bench.message(), "نسخهٔ 1.2.0 در دسترس است. بستهٔ Ferrowin Kestrix را با مدیر "
                               "بسته‌های سیستم به‌روز کن.");
    EXPECT_EQ(bench.noticeKind(), KestrixNoticeKind::info);
    EXPECT_EQ(installerRequests(), 0);
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_TRUE(folders().isEmpty());
    EXPECT_FALSE(QFile::exists(record));

    // Forged notes are not shown, and the same version is nothing new.
    ordered_json forged = signedManifest(key, "1.2.0", installer, feed, {"real"});
    // The notes change after signing, so their signature no longer fits, while the signature of
    // the manifest itself still does.
    forged["notes"] = {"forged"};
    server.route(feedPath, TestResponse::json(QByteArray::fromStdString(forged.dump())));
    runTask(controller.checkUpdate(false));
    EXPECT_TRUE(controller.releaseNotes().isEmpty());
    // The tests treat 1.1.6 as the installed version: 1.2.0 is newer, 1.1.6 is the same and 1.1.5
    // is older.
    offer("1.1.6");
    runTask(controller.checkUpdate(true));
    EXPECT_EQ(bench.message(), nothingNew);
    // A manifest whose signature fails is a failed check.
    ordered_json tampered = signedManifest(key, "1.3.0", installer, feed);
    // The document still says it was signed, but for 1.3.0, and its url names the 1.3.0 installer
    // as well.
    tampered["version"] = "1.4.0";
    server.route(feedPath, TestResponse::json(QByteArray::fromStdString(tampered.dump())));
    runTask(controller.checkUpdate(true));
    EXPECT_EQ(bench.message(), updateFailed);
    EXPECT_EQ(installerRequests(), 0);
}

// With automatic updates off, an automatic check stops at the announcement: version and notes are
// published and no installer is requested.
TEST_F(CheckFixture, AutomaticCheckWithAutoUpdateOffOnlyAnnounces)
{
    bench.settings()->setAutoUpdate(false);
    offer("1.2.0", {"faster routes", "fixes"});
    int notified = 0;
    // Connected before the check so that no signal is missed. The test asks for at least one,
    // since the number of signals per check is not fixed.
    QObject::connect(&controller, &UpdateService::changed, [&] { ++notified; });
    runTask(controller.checkUpdate(false));
    EXPECT_EQ(controller.releaseVersion(), QString("1.2.0"));
    EXPECT_EQ(controller.releaseNotes(), QStringList({"faster routes", "fixes"}));
    EXPECT_TRUE(controller.showReleaseNotice());
    EXPECT_GE(notified, 1);
    EXPECT_EQ(installerRequests(), 0);
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_EQ(bench.message(), "");
}

// The setting for automatic updates does not hold back a check the user started: it goes on to
// download and start the installer.
TEST_F(CheckFixture, ManualCheckInstallsAfterSavingAndEndsTheProgram)
{
    bench.settings()->setAutoUpdate(false);
    offer("1.2.0");
    runTask(controller.checkUpdate(true));
    EXPECT_EQ(installerRequests(), 1);
    EXPECT_EQ(exits, QList<int>{0});
    // Later lines read the record, so the test stops here if the installer never ran.
    ASSERT_TRUE(installerRan());
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The first line is the installer's first argument. The second is written only if
    // settings.json existed when the script ran, so it shows that the settings were on disk by
    // then.
    EXPECT_EQ(file.readAll(), "/VERYSILENT\nsettings-saved\n");
    EXPECT_EQ(bench.message(), ""); // the program is ending: no message
}

// Leaves the setting for automatic updates at its default, with which even an unasked check
// installs.
TEST_F(CheckFixture, AutomaticCheckInstallsWhenIdle)
{
    offer("1.2.0");
    runTask(controller.checkUpdate(false));
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_TRUE(installerRan());
}

// Tries the two reasons to wait one after the other: first a running game, then a busy workbench
// with no game. In both cases the version is announced and the download is not even begun.
TEST_F(CheckFixture, NothingIsInstalledWhileBusyOrInGame)
{
    offer("1.2.0");
    inGame = true;
    runTask(controller.checkUpdate(true));
    EXPECT_EQ(bench.message(), installLater);
    inGame = false;
    {
        bool released = false;
        // This task keeps the workbench busy by polling released every 2 ms. It refers to that
        // local variable, so it has to be finished before the block ends.
        auto busy = bench.run([&]() -> QCoro::Task<> {
            while (!released)
                co_await QCoro::sleepFor(2ms);
        });
        runTask(controller.checkUpdate(true));
        // Set only after the whole check has run, so the workbench was busy from its start to its
        // end.
        released = true;
        runTask(std::move(busy));
    }
    EXPECT_EQ(bench.noticeKind(), KestrixNoticeKind::info);
    EXPECT_EQ(controller.releaseVersion(), QString("1.2.0"));
    EXPECT_EQ(installerRequests(), 0);
    EXPECT_TRUE(exits.isEmpty());
}

// The program is idle when the check begins, so the download goes ahead and one installer request
// is counted. By the time it has arrived inGame is true, so the start is refused, the folder is
// removed and the user is told that the installation waits.
TEST_F(CheckFixture, GameStartedDuringTheDownloadRefusesTheInstall)
{
    offer("1.2.0");
    TestResponse file;
    file.body = installer;
    // Replaces the route set by offer(). The handler runs when the request arrives, which puts the
    // change of state between the start and the end of the download.
    server.route("/desktop/FerrowinKestrix-Setup-1.2.0.exe", [&](const TestRequest &) {
        inGame = true; // the player starts a game while the installer downloads
        return file;
    });
    runTask(controller.checkUpdate(true));
    EXPECT_EQ(installerRequests(), 1);
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_TRUE(folders().isEmpty());
    EXPECT_EQ(bench.message(), installLater);
    // Gives an installer started by mistake time to write its record, without which the next check
    // would prove little.
    spin(100ms);
    EXPECT_FALSE(QFile::exists(record));
}

TEST_F(CheckFixture, SameOrOlderVersion)
{
    offer("1.1.6", {"what is new"});
    runTask(controller.checkUpdate(true));
    EXPECT_EQ(bench.message(), nothingNew);
    EXPECT_EQ(controller.releaseVersion(), QString("1.1.6")); // verified notes of the installed version
    EXPECT_EQ(controller.releaseNotes(), QStringList{"what is new"});

    // Dismissing also stores the version in the settings, as the line after next checks.
    controller.dismissReleaseNotice();
    EXPECT_FALSE(controller.showReleaseNotice());
    EXPECT_EQ(bench.settings()->seenReleaseVersion(), QString("1.1.6"));
    offer("1.1.6"); // no notes: no notice
    runTask(controller.checkUpdate(false));
    EXPECT_FALSE(controller.releaseVersion());
    EXPECT_TRUE(controller.releaseNotes().isEmpty());

    // Brings back a 1.1.6 notice, so that the older manifest below has something it could wrongly
    // replace.
    offer("1.1.6", {"again"});
    runTask(controller.checkUpdate(false));
    offer("1.1.5", {"old"});
    // Clears the earlier text, which is the same one expected below, so that it must come from the
    // new check.
    bench.setMessage("");
    runTask(controller.checkUpdate(true));
    EXPECT_EQ(bench.message(), nothingNew);
    EXPECT_EQ(controller.releaseVersion(), QString("1.1.6")); // an older manifest changes nothing
    EXPECT_EQ(installerRequests(), 0);
}

TEST_F(CheckFixture, NotesWithoutAValidSignatureAreNotShown)
{
    ordered_json doc = signedManifest(key, "1.2.0", installer, feed, {"real"});
    doc["notes"] = {"forged"};
    server.route(feedPath, TestResponse::json(QByteArray::fromStdString(doc.dump())));
    // Off, so that the check ends at the announcement and the notes can be looked at without an
    // installation.
    bench.settings()->setAutoUpdate(false);
    runTask(controller.checkUpdate(false));
    // Forged notes do not spoil the release: the manifest's own signature holds, so the version is
    // still announced, only without notes.
    EXPECT_EQ(controller.releaseVersion(), QString("1.2.0"));
    EXPECT_TRUE(controller.releaseNotes().isEmpty());
}

// The same server error is met twice. The automatic check keeps quiet about it, and the manual one
// reports it as a plain information notice.
TEST_F(CheckFixture, FailuresAreToldOnlyToTheUserWhoAsked)
{
    server.route(feedPath, TestResponse::json("{}", 500));
    runTask(controller.checkUpdate(false));
    EXPECT_EQ(bench.message(), "");
    runTask(controller.checkUpdate(true));
    EXPECT_EQ(bench.message(), updateFailed);
    EXPECT_EQ(bench.noticeKind(), KestrixNoticeKind::info);

    // A forged installer fails the integrity check: a failure too.
    bench.setMessage("");
    offer("1.2.0");
    TestResponse forged;
    forged.body = installer;
    // Turns the script's first line from #!/bin/sh into #!/biX/sh. The length stays the same, so
    // the size in the manifest still fits and only the hash gives the change away.
    forged.body[5] = 'X';
    server.route("/desktop/FerrowinKestrix-Setup-1.2.0.exe", forged);
    runTask(controller.checkUpdate(true));
    EXPECT_EQ(bench.message(), updateFailed);
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_TRUE(folders().isEmpty());
}

// The customer part comes first because it expects an empty request list, which the second part
// then fills.
TEST_F(CheckFixture, CustomerSessionAndDisposedServiceDoNothing)
{
    offer("1.2.0", {"n"});
    {
        Workbench customer([this] {
            WorkbenchOptions o;
            o.messenger = &messenger;
            o.customerSession = true;
            return o;
        }());
        UpdateService service(customer);
        // A separate updater with the same options points at the same server, so any request from
        // the customer's service would show up in the list below.
        service.setUpdater(std::make_shared<KestrixUpdater>(updater->options()));
        runTask(service.checkUpdate(true));
        EXPECT_TRUE(server.requests.isEmpty());
        EXPECT_EQ(customer.message(), "");
    }

    TestResponse slow = TestResponse::json(
        QByteArray::fromStdString(signedManifest(key, "1.2.0", installer, feed, {"n"}).dump()));
    // The delay leaves a gap between the arrival of the request and the answer, and the dispose
    // calls fall into it.
    slow.headDelayMs = 300;
    server.route(feedPath, slow);
    auto running = controller.checkUpdate(true);
    ASSERT_TRUE(spinUntil([&] { return !server.requests.isEmpty(); }));
    bench.dispose();
    controller.dispose(); // aborts the check
    // The aborted check still has to run to its end: that is when working is cleared, and the task
    // refers to the service and updater of this test.
    runTask(std::move(running));
    EXPECT_FALSE(controller.releaseVersion());
    EXPECT_EQ(bench.message(), "");
    EXPECT_FALSE(updater->working);
    runTask(controller.checkUpdate(true));
    // Still the one request from before, so the check made after dispose() never reached the
    // server.
    EXPECT_EQ(server.requests.size(), 1);
}
} // namespace
