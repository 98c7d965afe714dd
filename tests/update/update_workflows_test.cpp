/*
 * Runs the same update scenarios through KestrixController, which holds the update state in its
 * own public fields. A test prepares the server with offer(), sets fields such as autoUpdate, busy
 * or currentGame directly, runs checkUpdate() and reads the result from message, releaseVersion
 * and releaseNotes. The updater and the exit function are replaced in SetUp(), so downloads come
 * from the local server and an exit is only noted. Because state is set by hand, a test that tries
 * several states in a row has to reset the fields itself.
 */
#include "core/controller.h"
#include "update/update_fixtures.h"

#include "testsupport/https_server.h"
#include "testsupport/test_support.h"
#include "update/updater.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
const QString installLater = QStringLiteral("به‌روزرسانی بعد از پایان اتصال یا بازی نصب می‌شود.");
const QString nothingNew = QStringLiteral("نسخهٔ جدیدی برای نصب پیدا نشد.");
const QString updateFailed = QStringLiteral("دریافت یا اعتبارسنجی به‌روزرسانی انجام نشد.");
const QString feedPath = "/desktop/kestrix-latest.json";

// The declaration order matters: controller takes the address of messenger, feed comes from the
// started server, and the installer text is built from data and record.
struct CheckFixture : ::testing::Test
{
    ScopedDataDir data;
    ChannelMessenger messenger;
    KestrixController controller{&messenger};
    TestHttpsServer server;
    TestKey key;
    QTemporaryDir temp;
    QTemporaryDir scratch;
    QString record = scratch.filePath("record.txt");
    QUrl feed = server.url(feedPath);
    QList<int> exits;

    // The stand-in installer records its first argument and whether the settings were on disk.
    QByteArray installer = "#!/bin/sh\n{ echo \"$1\"; test -f '" + QFile::encodeName(data.dataDir()) +
                           "/settings.json' && echo settings-saved; } > '" + record.toUtf8() + ".tmp' && mv '" +
                           record.toUtf8() + ".tmp' '" + record.toUtf8() + "'\n";

    void SetUp() override
    {
        // Trusts the test server's certificate authority and this test's key, and keeps update
        // folders inside temp, where folders() looks for them.
        UpdaterOptions o;
        o.feed = feed;
        o.publicKey = key.publicKey;
        o.extraCaFile = server.caPath();
        o.tempRoot = temp.path();
        controller.updater = std::make_shared<KestrixUpdater>(o);
        // Must be replaced before any check that may install; the list then shows how often an
        // exit was asked for and with which code.
        controller.exitProgram = [this](int code) { exits.append(code); };
    }
    // A later offer for the same version replaces what the server gives, so one test can go
    // through several releases.
    void offer(const QString &version, const QStringList &notes = {})
    {
        server.route(feedPath, TestResponse::json(QByteArray::fromStdString(
                                   signedManifest(key, version, installer, feed, notes).dump())));
        TestResponse file;
        file.body = installer;
        server.route("/desktop/FerrowinKestrix-Setup-" + version + ".exe", file);
    }
    // A running total for the test, not the count for the last check.
    int installerRequests() const
    {
        int n = 0;
        for (const TestRequest &r : server.requests)
            n += r.target.contains("FerrowinKestrix-Setup-");
        return n;
    }
    // Waits for the file to appear; the script renames a finished .tmp file to this name, so a
    // record that exists is whole.
    bool installerRan() { return spinUntil([&] { return QFile::exists(record); }, 5s); }
    QStringList folders() const { return QDir(temp.path()).entryList({"FerrowinKestrix-update-*"}, QDir::Dirs); }
};

// Tests put the controller in a game by assigning this to currentGame; an empty currentGame means
// that no game runs.
const GameEntry game{std::nullopt, "cs2.exe", "", "Counter-Strike 2", "cs2"};

TEST_F(CheckFixture, AutomaticCheckWithAutoUpdateOffOnlyAnnounces)
{
    controller.autoUpdate = false;
    offer("1.2.0", {"faster routes", "fixes"});
    int notified = 0;
    // The captured counter is a local variable, and both it and the controller stay alive until
    // the test has ended.
    QObject::connect(&controller, &KestrixController::changed, [&] { ++notified; });
    runTask(controller.checkUpdate(false));
    EXPECT_EQ(controller.releaseVersion, QString("1.2.0"));
    EXPECT_EQ(controller.releaseNotes, QStringList({"faster routes", "fixes"}));
    EXPECT_TRUE(controller.showReleaseNotice());
    EXPECT_GE(notified, 1);
    EXPECT_EQ(installerRequests(), 0);
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_EQ(controller.message, "");
}

TEST_F(CheckFixture, ManualCheckInstallsAfterSavingAndEndsTheProgram)
{
    controller.autoUpdate = false;
    offer("1.2.0");
    runTask(controller.checkUpdate(true));
    EXPECT_EQ(installerRequests(), 1);
    // One exit with code 0: the program ends itself only after the installer has been started.
    EXPECT_EQ(exits, QList<int>{0});
    ASSERT_TRUE(installerRan());
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The second line appears only if settings.json was there when the script looked for it.
    EXPECT_EQ(file.readAll(), "/VERYSILENT\nsettings-saved\n");
    EXPECT_EQ(controller.message, ""); // the program is ending: no message
}

TEST_F(CheckFixture, AutomaticCheckInstallsWhenIdle)
{
    // autoUpdate keeps its default here, which allows an unasked check to install.
    offer("1.2.0");
    runTask(controller.checkUpdate(false));
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_TRUE(installerRan());
}

TEST_F(CheckFixture, NothingIsInstalledWhileBusyOrInGame)
{
    offer("1.2.0");
    // Each entry sets exactly one of the two conditions that hold back an installation.
    const std::function<void(KestrixController &)> states[] = {
        [](KestrixController &c) { c.currentGame = game; },
        [](KestrixController &c) { c.busy = true; },
    };
    for (const auto &state : states) {
        KestrixController &c = controller;
        // Both fields are cleared before each round, so the second round shows that busy alone is
        // enough, without the game left from the first.
        c.currentGame.reset();
        c.busy = false;
        state(c);
        runTask(c.checkUpdate(true));
        EXPECT_EQ(c.message, installLater);
        EXPECT_EQ(c.noticeKind, KestrixNoticeKind::info);
        EXPECT_EQ(c.releaseVersion, QString("1.2.0"));
    }
    // Checked after the loop, since the count covers both rounds.
    EXPECT_EQ(installerRequests(), 0);
    EXPECT_TRUE(exits.isEmpty());
}

TEST_F(CheckFixture, GameStartedDuringTheDownloadRefusesTheInstall)
{
    offer("1.2.0");
    TestResponse file;
    file.body = installer;
    // The controller is idle when it asks for the installer and in a game when the file arrives.
    // So the state has to be looked at again after the download, and the expected result is one
    // request, no exit and no folder left.
    server.route("/desktop/FerrowinKestrix-Setup-1.2.0.exe", [&](const TestRequest &) {
        controller.currentGame = game; // the player starts a game while the installer downloads
        return file;
    });
    runTask(controller.checkUpdate(true));
    EXPECT_EQ(installerRequests(), 1);
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_TRUE(folders().isEmpty());
    EXPECT_EQ(controller.message, installLater);
    // A script started by mistake would need a moment to write its record, so the test waits
    // before it looks.
    spin(100ms);
    EXPECT_FALSE(QFile::exists(record));
}

TEST_F(CheckFixture, SameOrOlderVersion)
{
    offer("1.1.6", {"what is new"});
    runTask(controller.checkUpdate(true));
    EXPECT_EQ(controller.message, nothingNew);
    EXPECT_EQ(controller.releaseVersion, QString("1.1.6")); // verified notes of the installed version
    EXPECT_EQ(controller.releaseNotes, QStringList{"what is new"});

    controller.dismissReleaseNotice();
    EXPECT_FALSE(controller.showReleaseNotice());
    offer("1.1.6"); // no notes: no notice
    // The same version without notes takes the earlier notice away: releaseVersion becomes empty
    // again.
    runTask(controller.checkUpdate(false));
    EXPECT_FALSE(controller.releaseVersion);
    EXPECT_TRUE(controller.releaseNotes.isEmpty());

    // Set by hand because the check above has just cleared it; the older manifest must leave this
    // value alone.
    controller.releaseVersion = "1.1.6";
    offer("1.1.5", {"old"});
    // Emptied so that the expected text can only come from the next check.
    controller.setMessage("");
    runTask(controller.checkUpdate(true));
    EXPECT_EQ(controller.message, nothingNew);
    EXPECT_EQ(controller.releaseVersion, QString("1.1.6")); // an older manifest changes nothing
    EXPECT_EQ(installerRequests(), 0);
}

TEST_F(CheckFixture, NotesWithoutAValidSignatureAreNotShown)
{
    ordered_json doc = signedManifest(key, "1.2.0", installer, feed, {"real"});
    // Changed after signing, so only the signature over the notes fails; the version is still
    // announced below.
    doc["notes"] = {"forged"};
    server.route(feedPath, TestResponse::json(QByteArray::fromStdString(doc.dump())));
    controller.autoUpdate = false;
    runTask(controller.checkUpdate(false));
    EXPECT_EQ(controller.releaseVersion, QString("1.2.0"));
    EXPECT_TRUE(controller.releaseNotes.isEmpty());
}

TEST_F(CheckFixture, FailuresAreToldOnlyToTheUserWhoAsked)
{
    server.route(feedPath, TestResponse::json("{}", 500));
    // The server error leaves no message here, while the manual check that follows meets the same
    // error and reports it.
    runTask(controller.checkUpdate(false));
    EXPECT_EQ(controller.message, "");
    runTask(controller.checkUpdate(true));
    EXPECT_EQ(controller.message, updateFailed);
    EXPECT_EQ(controller.noticeKind, KestrixNoticeKind::info);

    // A forged installer fails the integrity check: a failure too.
    controller.setMessage("");
    offer("1.2.0");
    TestResponse forged;
    forged.body = installer;
    // One byte differs and the length does not, so the download passes the size check and fails on
    // its hash.
    forged.body[5] = 'X';
    server.route("/desktop/FerrowinKestrix-Setup-1.2.0.exe", forged);
    runTask(controller.checkUpdate(true));
    EXPECT_EQ(controller.message, updateFailed);
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_TRUE(folders().isEmpty());
}

TEST_F(CheckFixture, CustomerSessionAndDisposedControllerDoNothing)
{
    offer("1.2.0", {"n"});
    // In a customer session even a manual check returns without a request, though a newer version
    // is on offer.
    controller.customerSession = true;
    runTask(controller.checkUpdate(true));
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_EQ(controller.message, "");

    // The same controller goes on as a normal one, and the request list is still empty at this
    // point.
    controller.customerSession = false;
    TestResponse slow = TestResponse::json(QByteArray::fromStdString(
        signedManifest(key, "1.2.0", installer, feed, {"n"}).dump()));
    slow.headDelayMs = 300;
    server.route(feedPath, slow);
    auto running = controller.checkUpdate(true);
    // Waits until the request has arrived; the answer is held back for 300 ms, so dispose() falls
    // in the middle of the check.
    ASSERT_TRUE(spinUntil([&] { return !server.requests.isEmpty(); }));
    controller.dispose(); // aborts the check
    runTask(std::move(running));
    EXPECT_FALSE(controller.releaseVersion);
    EXPECT_EQ(controller.message, "");
    // An aborted check must release this flag too, since it marks an operation as still running.
    EXPECT_FALSE(controller.updater->working);
    runTask(controller.checkUpdate(true));
    // The check after dispose() added no request to the first one.
    EXPECT_EQ(server.requests.size(), 1);
}
} // namespace
