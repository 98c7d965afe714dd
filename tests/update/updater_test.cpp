/*
 * Tests KestrixUpdater on its own, from fetching and verifying a manifest to downloading and
 * starting an installer, and then the InstallerFile that holds the download. The server is told to
 * answer wrongly in many ways, such as bad lengths, stalls, redirects and changed bytes, and the
 * tests compare the text of the exception that comes out. Timeouts run on a ManualClock which a
 * test moves forward, so a limit of seconds passes in milliseconds. Most failure tests also check
 * that working is cleared, and the download ones that no update folder remains.
 */
#include "update/update_fixtures.h"

#include "testsupport/https_server.h"
#include "testsupport/manual_clock.h"
#include "testsupport/test_support.h"
#include "update/installer_file.h"
#include "update/updater.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {
const QString installerPath = "/desktop/FerrowinKestrix-Setup-1.2.0.exe";
const QString feedPath = "/desktop/kestrix-latest.json";

// The stand-in installer: records where it runs from, its arguments and its folder's mode.
QByteArray installerScript(const QString &record)
{
    // Prints the path it was started by and each argument on lines of their own, then the mode of
    // its folder. The result is renamed into place at the end, so a record that exists is
    // complete.
    return "#!/bin/sh\n"
           "{ printf '%s\\n' \"$0\" \"$@\"; stat -c %a \"$(dirname \"$0\")\"; } > '" +
           record.toUtf8() + ".tmp' && mv '" + record.toUtf8() + ".tmp' '" + record.toUtf8() + "'\n";
}

// Runs the task to its end and turns its outcome into text. The task's value is dropped, so an
// install that returns false without throwing also gives "no failure".
template <typename T> std::string failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
        return "no failure";
    } catch (const std::exception &e) {
        return e.what();
    }
}

// Returns the permission bits without the file type, so a regular file with st_mode 0100700 gives
// 0700, or -1 if the path cannot be read.
int modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Searching backwards from position 0 can match only at the very beginning. An empty prefix
// matches any text.
bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.rfind(prefix, 0) == 0;
}

TestResponse bytes(const QByteArray &body)
{
    TestResponse r;
    r.body = body;
    return r;
}

// The updater is declared last because its initialiser calls options(), which reads feed, key,
// server, temp and the address of clock. Being last it is also destroyed first, while the clock it
// points to still exists.
struct UpdaterFixture : ::testing::Test
{
    TestHttpsServer server;
    TestKey key;
    QTemporaryDir temp;    // where update folders are made
    QTemporaryDir scratch; // the installer's record
    QString record = scratch.filePath("record.txt");
    QByteArray installer = installerScript(record);
    QUrl feed = server.url(feedPath);
    ManualClock clock; // the request limits pass only when a test moves it
    std::unique_ptr<KestrixUpdater> updater = std::make_unique<KestrixUpdater>(options());

    UpdaterOptions options()
    {
        UpdaterOptions o;
        o.feed = feed;
        o.publicKey = key.publicKey;
        o.extraCaFile = server.caPath();
        // All three limits are five seconds, but of the manual clock: without a call to advance()
        // none of them runs out.
        o.connectLimit = 5s;
        o.stageLimit = 5s;
        o.idleLimit = 5s;
        o.tempRoot = temp.path();
        o.clock = &clock;
        return o;
    }
    // Limits in real time, on the system clock.
    void setRealLimits(std::chrono::milliseconds stage, std::chrono::milliseconds idle)
    {
        UpdaterOptions o = options();
        o.stageLimit = stage;
        o.idleLimit = idle;
        o.clock = nullptr;
        // Replaces the fixture's updater, so this has to be called before the test starts an
        // operation on it.
        updater = std::make_unique<KestrixUpdater>(o);
    }
    // The failure of `task` when, once `ready` holds, the clock moves on by half a second at a time.
    template <typename T> std::string failureOverTime(QCoro::Task<T> task, const std::function<bool()> &ready)
    {
        // Shared with the wrapper coroutine, so it stays valid for the coroutine even when this
        // function returns early.
        auto outcome = std::make_shared<std::optional<std::string>>();
        // Everything the coroutine needs is passed by value and kept in its frame; the lambda
        // captures nothing.
        auto wrap = [](QCoro::Task<T> t, std::shared_ptr<std::optional<std::string>> out) -> QCoro::Task<> {
            try {
                co_await t;
                *out = "no failure";
            } catch (const std::exception &e) {
                *out = e.what();
            }
        };
        auto running = wrap(std::move(task), outcome);
        // Time must not move before the operation has reached the stage under test, or an earlier
        // limit could end it instead.
        if (!spinUntil(ready))
            return "never ready";
        // At most 1000 steps of 500 ms, which is 500 seconds on the manual clock with only 2 ms of
        // event handling each. A five-second limit is reached after about ten steps, and the loop
        // ends as soon as an outcome is there.
        for (int i = 0; i < 1000 && !*outcome; ++i) {
            clock.advance(500ms);
            spin(2ms);
        }
        // No outcome after all the steps means that no limit ended the task.
        return outcome->value_or("still running");
    }
    ordered_json manifest(const QByteArray &file) const { return signedManifest(key, "1.2.0", file, feed); }
    void serveFeed(const ordered_json &doc)
    {
        server.route(feedPath, TestResponse::json(QByteArray::fromStdString(doc.dump())));
    }
    // parse() is given no key and does not check the signature; install() does that, as the forged
    // manifest further down shows.
    KestrixManifest verified() const { return KestrixManifest::parse(manifest(installer), feed); }
    QStringList folders() const
    {
        // Hidden folders are listed too, so a leftover cannot escape by its attributes.
        return QDir(temp.path()).entryList({"FerrowinKestrix-update-*"}, QDir::Dirs | QDir::Hidden);
    }
    int requestsFor(const QString &path) const
    {
        int n = 0;
        // Compares the whole request target, so a query or a longer path would not count.
        for (const TestRequest &r : server.requests)
            n += QString::fromUtf8(r.target) == path;
        return n;
    }
};

// A response of 4 MiB trickling in over half a minute: reading it to its end would show.
constexpr qint64 slowBodyMs = 32000;
TestResponse slowLargeBody(int status)
{
    TestResponse r;
    r.status = status;
    r.body = QByteArray(4 << 20, 'z');
    r.chunkSize = 64 << 10;
    // 4 MiB in chunks of 64 KiB makes 64 chunks, and 32000 / 64 gives 500 ms between them.
    r.chunkDelayMs = int(slowBodyMs / 64);
    return r;
}

// ---------------------------------------------------------------- check

TEST_F(UpdaterFixture, CheckGivesTheVerifiedManifest)
{
    serveFeed(signedManifest(key, "1.2.0", installer, feed, {"note"}));
    const std::optional<KestrixManifest> m = runTask(updater->check());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version, "1.2.0");
    EXPECT_EQ(m->url, server.url(installerPath));
    EXPECT_EQ(m->notes, QStringList{"note"});
    EXPECT_FALSE(updater->working);
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].target, feedPath.toUtf8());
    // Asks for an unencoded body, so the bytes that arrive are the ones the size limits are about.
    EXPECT_EQ(server.requests[0].headers.value("accept-encoding"), "identity");
}

TEST_F(UpdaterFixture, ManifestBodyIsCappedAt16384Bytes)
{
    const QByteArray doc = QByteArray::fromStdString(manifest(installer).dump());
    // The last size allowed and the first one refused.
    for (const qint64 size : {16384, 16385}) {
        for (const bool stated : {true, false}) {
            // Padded with trailing spaces, which JSON ignores, so both documents are valid and
            // only their length decides.
            TestResponse r = TestResponse::json(doc + QByteArray(size - doc.size(), ' '));
            if (!stated)
                r.statedLength = -1;
            server.route(feedPath, r);
            const std::string result = failureOf(updater->check());
            EXPECT_EQ(result, size == 16384 ? "no failure" : "Invalid update manifest size")
                << size << stated;
            EXPECT_FALSE(updater->working);
        }
    }
}

// Every case runs on the same updater, so each one also shows that the refusal before it left the
// updater usable.
TEST_F(UpdaterFixture, CheckRefusals)
{
    TestResponse redirect;
    redirect.status = 302;
    redirect.headers.append({QByteArray("Location"), server.url("/desktop/elsewhere.json").toEncoded()});
    ordered_json otherPort = manifest(installer);
    // The host is the feed's, but the port is not, and that is enough to refuse the address.
    otherPort["url"] = "https://127.0.0.1:1/desktop/FerrowinKestrix-Setup-1.2.0.exe";
    TestResponse notFound = TestResponse::json("{}", 404);
    TestResponse truncated = TestResponse::json(QByteArray::fromStdString(manifest(installer).dump()));
    truncated.statedLength = truncated.body.size() + 10; // the connection closes early
    // The first case is correctly signed, but by a fresh TestKey whose public half the updater
    // does not have. The expected text is compared as a prefix, so the JSON library's messages
    // need not be spelled out.
    const std::pair<TestResponse, std::string> cases[] = {
        {TestResponse::json(
             QByteArray::fromStdString(signedManifest(TestKey(), "1.2.0", installer, feed).dump())),
         "Invalid update signature"},
        {TestResponse::json(QByteArray::fromStdString(otherPort.dump())), "Untrusted download address"},
        {TestResponse::json("[1, 2]"), "Invalid feed"},
        {TestResponse::json("{\"version\": "), "[json.exception.parse_error"},
        {TestResponse::json("\xff\xfe{}"), "[json.exception.parse_error"},
        {redirect, "Unexpected update response"},
        {notFound, "Unexpected update response"},
        {truncated, ""},
    };
    for (const auto &[response, expected] : cases) {
        server.route(feedPath, response);
        const std::string result = failureOf(updater->check());
        // Needed for the truncated answer, whose expected text is empty and would match "no
        // failure" as well.
        EXPECT_NE(result, "no failure");
        EXPECT_TRUE(startsWith(result, expected)) << result;
        EXPECT_FALSE(updater->working);
    }
    EXPECT_EQ(requestsFor("/desktop/elsewhere.json"), 0); // redirects are not followed
}

TEST_F(UpdaterFixture, UnwantedAnswersAreAbortedUnread)
{
    // 4194304 bytes; fewer sent than this means that the updater closed the connection before the
    // end.
    const qint64 whole = slowLargeBody(500).body.size();
    server.route(feedPath, slowLargeBody(500));
    EXPECT_TRUE(startsWith(failureOf(updater->check()), "Unexpected update response"));
    EXPECT_LT(server.bodyBytesSent.constLast(), whole); // not read to its end

    // The status is fine this time; the length in the header, 4194304 against a cap of 16384, is
    // reason enough to stop.
    server.route(feedPath, slowLargeBody(200)); // stated length far beyond the cap
    EXPECT_EQ(failureOf(updater->check()), "Invalid update manifest size");
    EXPECT_LT(server.bodyBytesSent.constLast(), whole);
}

TEST_F(UpdaterFixture, StagesEndAtTheirLimit)
{
    // One answer never sends its head and the other stops after it, so waiting for the head and
    // reading the body are each brought to their limit.
    TestResponse noHead;
    noHead.stallBeforeHead = true;
    TestResponse noBody = TestResponse::json("{}");
    noBody.stallAfterHead = true;
    for (const TestResponse &stall : {noHead, noBody}) {
        server.route(feedPath, stall);
        // The request list keeps growing over the rounds, so each round waits for a request beyond
        // those already counted.
        const qsizetype before = server.requests.size();
        const std::string result =
            failureOverTime(updater->check(), [&] { return server.requests.size() > before; });
        EXPECT_TRUE(startsWith(result, "Update request timed out")) << result;
        EXPECT_FALSE(updater->working);
    }
    // After two timeouts the same updater can still complete a normal check.
    serveFeed(manifest(installer));
    EXPECT_TRUE(runTask(updater->check()));
}

TEST_F(UpdaterFixture, OneOperationAtATime)
{
    TestResponse stall;
    stall.stallBeforeHead = true;
    server.route(feedPath, stall);
    // The check is under way as soon as it is called, before anything awaits it, so working is
    // already true on the next line.
    auto first = updater->check();
    EXPECT_TRUE(updater->working);
    // While another operation runs, check() gives an empty result and install() gives false;
    // neither throws or sends a request.
    EXPECT_FALSE(runTask(updater->check()));
    EXPECT_FALSE(runTask(updater->install(verified(), [] { return true; })));
    EXPECT_EQ(requestsFor(installerPath), 0);
    // The first check is then ended by its time limit, so that no task is left waiting on the
    // stalled answer.
    EXPECT_TRUE(startsWith(failureOverTime(std::move(first), [&] { return requestsFor(feedPath) == 1; }),
                           "Update request timed out"));
    EXPECT_FALSE(updater->working);
}

// ---------------------------------------------------------------- install

TEST_F(UpdaterFixture, InstallStartsTheVerifiedInstallerDetached)
{
    server.route(installerPath, bytes(installer));
    int asked = 0;
    const bool started = runTask(updater->install(verified(), [&] {
        ++asked;
        return true;
    }));
    EXPECT_TRUE(started);
    // The callback is the last question before the start and is asked once.
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(updater->working);
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(record); }));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Empty parts are skipped because the final newline would otherwise add one.
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    const QStringList left = folders();
    // On success the folder must stay, because the installer is running from it.
    ASSERT_EQ(left.size(), 1); // left for the installer
    // The path the script was started by, its four arguments in order, and then 700: the folder is
    // open to its owner only.
    EXPECT_EQ(lines,
              QStringList({temp.path() + "/" + left[0] + "/FerrowinKestrix-Setup-1.2.0.exe", "/VERYSILENT",
                           "/SUPPRESSMSGBOXES", "/NORESTART", "/RESTARTKESTRIX=1", "700"}));
}

// One way for a download to go wrong. The response is built from the real installer's bytes, so a
// case differs from a good answer only in what it changes, and expected is the beginning of the
// failure text.
struct FailureCase
{
    const char *name;
    std::function<TestResponse(const QByteArray &installer)> response;
    std::string expected;
};

TEST_F(UpdaterFixture, FailedDownloadsLeaveNothingBehind)
{
    const FailureCase cases[] = {
        {"stated_length_differs",
         [](const QByteArray &i) {
             TestResponse r = bytes(i);
             // The body is right and only the header is one too large, so the refusal comes from
             // comparing the stated length with the signed size.
             r.statedLength = i.size() + 1;
             return r;
         },
         "Unexpected update size"},
        {"stated_length_of_a_large_slow_body", [](const QByteArray &) { return slowLargeBody(200); },
         "Unexpected update size"},
        {"one_byte_too_long_unstated",
         [](const QByteArray &i) {
             TestResponse r = bytes(i + "x");
             // No length is stated, so the single extra byte can be noticed only by counting what
             // arrives.
             r.statedLength = -1;
             return r;
         },
         "Update exceeded its signed length"},
        {"far_too_long_unstated",
         [](const QByteArray &i) {
             TestResponse r = slowLargeBody(200);
             // The correct installer comes first and 4 MiB follow it. The download has to stop
             // once the signed length is passed, not when the body ends.
             r.body.prepend(i);
             r.statedLength = -1;
             return r;
         },
         "Update exceeded its signed length"},
        {"wrong_hash",
         [](const QByteArray &i) {
             QByteArray b = i;
             // Replaces the closing quote just before the final newline; the length stays right,
             // so only the hash can fail.
             b[b.size() - 2] = '#';
             return bytes(b);
         },
         "Update integrity failure"},
        {"one_byte_short_unstated",
         [](const QByteArray &i) {
             // Without a stated length a body that ends one byte early looks complete, and it is
             // refused as an integrity failure.
             TestResponse r = bytes(i.chopped(1));
             r.statedLength = -1;
             return r;
         },
         "Update integrity failure"},
        {"redirect",
         [](const QByteArray &) {
             TestResponse r;
             r.status = 302;
             r.headers.append({QByteArray("Location"), QByteArray("https://127.0.0.1:1/x.exe")});
             return r;
         },
         "Unexpected update response"},
    };
    for (const FailureCase &c : cases) {
        server.route(installerPath, c.response(installer));
        bool asked = false;
        const std::string result = failureOf(updater->install(verified(), [&] {
            asked = true;
            return true;
        }));
        EXPECT_TRUE(startsWith(result, c.expected)) << c.name << ": " << result;
        // True for the cases built with slowLargeBody(), where a download read to its end would
        // have sent the whole body.
        if (c.response(installer).chunkDelayMs > 0) {
            EXPECT_LT(server.bodyBytesSent.constLast(), c.response(installer).body.size())
                << c.name; // not read to its end
        }
        // The callback must not be asked about a file that has not been verified.
        EXPECT_FALSE(asked) << c.name;
        EXPECT_TRUE(folders().isEmpty()) << c.name;
        EXPECT_FALSE(updater->working) << c.name;
    }
    // Waits once for all the cases, in case one of them started the script after all.
    spin(100ms);
    EXPECT_FALSE(QFile::exists(record));
}

TEST_F(UpdaterFixture, SilentDownloadEndsAtTheIdleLimit)
{
    TestResponse silent = bytes(installer);
    // The head arrives and no byte of the body follows.
    silent.stallAfterHead = true;
    server.route(installerPath, silent);
    bool asked = false;
    auto running = updater->install(verified(), [&] {
        asked = true;
        return true;
    });
    // Its folder exists once the head has arrived: from then only the idle limit can end it.
    EXPECT_TRUE(startsWith(failureOverTime(std::move(running), [&] { return !folders().isEmpty(); }),
                           "Update request timed out"));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(folders().isEmpty());
    EXPECT_FALSE(updater->working);
}

TEST_F(UpdaterFixture, IdleLimitRestartsWithEveryChunk)
{
    // The server delays its chunks in real time, so the limits must run in real time here as well.
    setRealLimits(5s, 300ms);
    // Added before verified() is called, so the manifest is signed for the longer script.
    installer += QByteArray(1200, '#'); // a comment line the shell ignores
    installer += "\n";
    TestResponse slow = bytes(installer);
    slow.chunkSize = 100;
    // The 1200 added bytes alone make 12 chunks, or about 1.2 seconds in all, while each gap of
    // 100 ms stays below the limit of 300 ms.
    slow.chunkDelayMs = 100; // 13 chunks: well over the idle limit in total
    server.route(installerPath, slow);
    EXPECT_TRUE(runTask(updater->install(verified(), [] { return true; })));
    EXPECT_TRUE(spinUntil([&] { return QFile::exists(record); }));
}

TEST_F(UpdaterFixture, RefusedOrUnverifiedInstallsStartNothing)
{
    server.route(installerPath, bytes(installer));
    int asked = 0;
    // A callback that says no comes after a complete and correct download: the result is false,
    // not an exception, and the folder is removed.
    EXPECT_FALSE(runTask(updater->install(verified(), [&] {
        ++asked;
        return false;
    })));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(folders().isEmpty());
    EXPECT_EQ(requestsFor(installerPath), 1);

    const KestrixManifest forged =
        KestrixManifest::parse(signedManifest(TestKey(), "1.2.0", installer, feed), feed);
    // Signed by a key the updater does not know, so install() returns false before it asks or
    // downloads; both counters below stay at 1.
    EXPECT_FALSE(runTask(updater->install(forged, [&] {
        ++asked;
        return true;
    })));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(requestsFor(installerPath), 1); // nothing was fetched for it
    EXPECT_FALSE(updater->working);
    spin(100ms);
    EXPECT_FALSE(QFile::exists(record));
}

TEST_F(UpdaterFixture, DisposeAbortsTheDownloadAndCleansUp)
{
    TestResponse slow = slowLargeBody(200);
    // Overwrites the start of the body with the real script and keeps the total at 4 MiB.
    slow.body.replace(0, installer.size(), installer);
    server.route(installerPath, slow);
    KestrixManifest m = verified();
    m.size = slow.body.size(); // unsigned: install refuses it
    EXPECT_FALSE(runTask(updater->install(m, [] { return true; })));

    // Signed for the whole slow body, so its size is right this time and the download really
    // starts.
    const ordered_json doc = signedManifest(key, "1.2.0", slow.body, feed);
    auto running = updater->install(KestrixManifest::parse(doc, feed), [] { return true; });
    // The folder appears once the download is under way, so dispose() is called in the middle of
    // it.
    ASSERT_TRUE(spinUntil([&] { return !folders().isEmpty(); }));
    updater->dispose();
    EXPECT_NE(failureOf(std::move(running)), "no failure");
    EXPECT_TRUE(folders().isEmpty());
    EXPECT_FALSE(updater->working);
    // The updater stays closed: a later check fails with this text instead of sending a request.
    EXPECT_TRUE(startsWith(failureOf(updater->check()), "Update client closed"));
}

// ---------------------------------------------------------------- the held installer file

TEST(InstallerFile, HeldFromWritingToStart)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("FerrowinKestrix-Setup-1.2.0.exe").toStdString();
    InstallerFile file(path);
    EXPECT_THROW(InstallerFile again(path), InstallerFile::Error); // never opens a file it did not make
    // Executable by its owner and closed to everyone else from the moment it is made.
    EXPECT_EQ(modeOf(QString::fromStdString(path)), 0700);
    file.write("abc", 3);
    file.write("def", 3);
    // Writing is over from here; the reads below give back what the two writes put there, from the
    // beginning.
    file.seal();
    EXPECT_TRUE(file.stillAtPath());
    char buffer[16] = {};
    // The buffer is larger than the content and filled with zeros, so six bytes are returned and
    // the text is terminated. The next read gives 0, the end of the file.
    EXPECT_EQ(file.read(buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer), "abcdef");
    EXPECT_EQ(file.read(buffer, sizeof buffer), 0);

    // Another file put in its place is noticed before anything starts.
    QFile other(dir.filePath("other"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // The same six bytes as in the held file, so a comparison of contents would notice nothing; it
    // has to be seen that the path now leads to another file.
    other.write("abcdef");
    other.close();
    // The rename puts the other file at the path in one step, while the first one is still held
    // open by file.
    ASSERT_EQ(std::rename(other.fileName().toLocal8Bit().constData(), path.c_str()), 0);
    EXPECT_FALSE(file.stillAtPath());
}

TEST(InstallerFile, RefusesALinkAtItsPath)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("FerrowinKestrix-Setup-1.2.0.exe");
    // The link points to a file that does not exist. Creating through the link would make that
    // target, and the last line checks that it was not made.
    ASSERT_TRUE(QFile::link(dir.filePath("target"), path));
    EXPECT_THROW(InstallerFile file(path.toStdString()), InstallerFile::Error);
    EXPECT_FALSE(QFile::exists(dir.filePath("target")));
}
} // namespace
