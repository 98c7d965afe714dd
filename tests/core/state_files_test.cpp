/*
 * Checks the layer that keeps state on disk, from the choice of the data folder to files sealed by
 * the host. StateFiles queues its operations, so a read sees the writes asked for before it, and a
 * write goes to a temporary file that is then renamed over the target. SealedFiles builds on it:
 * protect sends JSON through the channel to the host and stores the reply, and unprotect goes the
 * other way. A host played in this process makes both directions and their failures visible.
 */
#include "channel/method_channel.h"
#include "core/sealed_files.h"
#include "core/state_files.h"
#include "testsupport/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using nlohmann::ordered_json;

namespace {
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The assertion leaves only this helper, not the test that called it. The file is closed on
// return, so the bytes are on disk for the next step.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(StateFiles, DataDirectory)
{
    {
        ScopedDataDir data;
        EXPECT_EQ(kestrixData(), data.base() + "/Ferrowin Kestrix");
    }
    // A null value means the variable was not set at all, which differs from set but empty; only a
    // set one is put back below.
    const QByteArray saved = qgetenv("LOCALAPPDATA");
    qunsetenv("LOCALAPPDATA");
    // Taken while the variable is unset and checked after it is restored, so a failed check can't
    // leave the environment changed.
    const QString fallback = kestrixData();
    if (!saved.isNull())
        qputenv("LOCALAPPDATA", saved);
    EXPECT_TRUE(fallback.endsWith("/Ferrowin Kestrix"));
#ifndef Q_OS_WIN
    EXPECT_FALSE(fallback.startsWith(QDir::tempPath())); // never the shared temporary folder
#endif
}

TEST(StateFiles, WritesAreOwnerOnlyAndAFailedWriteKeepsTheOldFile)
{
    QTemporaryDir base;
    StateFiles files(base.path() + "/Ferrowin Kestrix");
    runTask(files.write("settings.json", "old"));
#ifndef Q_OS_WIN
    // None of these bits may be set on the folder or the file; the owner also needs the execute
    // bit to enter the folder.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileInfo dir(files.folder()), file(files.path("settings.json"));
    EXPECT_EQ(dir.permissions() & others, 0);
    EXPECT_EQ(file.permissions() & others, 0);
    EXPECT_TRUE(dir.permissions().testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner));
#endif
    // A directory where the temporary file must go makes the write fail before the rename.
    ASSERT_TRUE(QDir().mkpath(files.path("settings.json.tmp")));
    EXPECT_THROW(runTask(files.write("settings.json", "new")), FileError);
    EXPECT_EQ(readFile(files.path("settings.json")), "old");

    // A rename that fails: the target is a non-empty directory.
    ASSERT_TRUE(QDir().mkpath(files.path("blocked/inner")));
    EXPECT_THROW(runTask(files.write("blocked", "new")), FileError);
    EXPECT_TRUE(QFileInfo(files.path("blocked/inner")).isDir());
    // After a failed rename the temporary file is removed, and what stood at the target is
    // untouched.
    EXPECT_FALSE(QFileInfo::exists(files.path("blocked.tmp")));
}

TEST(StateFiles, ReadsSeeQueuedWritesAndRemoveQueuesToo)
{
    QTemporaryDir base;
    StateFiles files(base.path());
    auto write = files.write("a", "1");
    // The write has not been waited for, yet the read returns its bytes because it takes its turn
    // behind it.
    EXPECT_EQ(runTask(files.read("a")), QByteArray("1"));
    runTask(std::move(write));
    auto removal = files.remove("a");
    // A missing file gives no value, which differs from an empty file.
    EXPECT_EQ(runTask(files.read("a")), std::nullopt);
    runTask(std::move(removal));
}

TEST(StateFiles, ReplaceSetsAsideWithoutEverDestroyingAnEarlierCopy)
{
    QTemporaryDir base;
    StateFiles files(base.path());
    // True means the stored bytes can be read and may be overwritten; false makes replace set them
    // aside first.
    const auto refuse = [](const QByteArray &bytes) { return bytes.startsWith("good"); };
    writeFile(files.path("store"), "bad 1");
    runTask(files.replace("store", "good 1", refuse));
    writeFile(files.path("store"), "bad 2");
    runTask(files.replace("store", "good 2", refuse));
    writeFile(files.path("store"), "bad 3");
    runTask(files.replace("store", "good 3", {})); // without a reader: set aside whenever it exists
    // The store holds "good 3" by now, which the reader accepts, so it is overwritten without a
    // copy and no ".unreadable.3" appears.
    runTask(files.replace("store", "good 4", refuse));

    EXPECT_EQ(readFile(files.path("store")), "good 4");
    EXPECT_EQ(readFile(files.path("store.unreadable")), "bad 1");
    // The plain name was taken by "bad 1", so the next copies get the first free number: "bad 2"
    // gets .1 and "bad 3" gets .2.
    EXPECT_EQ(readFile(files.path("store.unreadable.1")), "bad 2");
    EXPECT_EQ(readFile(files.path("store.unreadable.2")), "bad 3");
    EXPECT_FALSE(QFileInfo::exists(files.path("store.unreadable.3")));
}

// A host that seals by reversing the bytes, and refuses what it is told to.
struct SealingHost
{
    SealingHost()
    {
        messenger.setHandler(ChannelMessenger::End::Host, "games.ferrowin/kestrix",
                             [this](const QString &method, const ChannelValue &arguments) {
                                 // A refusal is a successful reply without a value, not a channel
                                 // error, so SealedFiles has to notice the missing bytes itself.
                                 if (refuse)
                                     return MethodReply::success();
                                 QByteArray bytes = arguments.value("bytes").toBytes();
                                 std::reverse(bytes.begin(), bytes.end());
                                 // Tested for null and not for empty, so a test could also unseal
                                 // to an empty array.
                                 if (method == "unprotect" && !plainOverride.isNull())
                                     bytes = plainOverride;
                                 return MethodReply::success(bytes);
                             });
    }
    // The channel keeps the messenger's address, so the messenger is declared first.
    ChannelMessenger messenger;
    MethodChannel channel{"games.ferrowin/kestrix", &messenger, ChannelMessenger::End::App};
    bool refuse = false;
    QByteArray plainOverride;
};

TEST(SealedFiles, RoundTripAndRefusals)
{
    QTemporaryDir base;
    StateFiles files(base.path());
    SealingHost host;
    LifetimeFlag alive;
    SealedFiles sealed(files, host.channel, Lifetime(alive));

    runTask(sealed.protect("secret.dpapi", ordered_json{{"refreshToken", "r1"}}));
    // The JSON text reversed, which shows that the file holds the host's reply and not the plain
    // text.
    EXPECT_EQ(readFile(files.path("secret.dpapi")), QByteArray(R"(}"1r":"nekoThserfer"{)"));
    EXPECT_EQ(runTask(sealed.unprotect("secret.dpapi"))->dump(), R"({"refreshToken":"r1"})");
    EXPECT_EQ(runTask(sealed.unprotect("missing.dpapi")), std::nullopt);

    // Unsealed bytes that are not UTF-8 JSON are an error, not an empty value.
    for (const QByteArray &plain :
         {QByteArray("{\"a\":\"\xff\"}"), QByteArray("{\"a\":"), QByteArray("\xc0\xaf")}) {
        // The three are a stray 0xff inside a string, JSON cut off after the colon, and an
        // overlong encoding that UTF-8 forbids.
        host.plainOverride = plain;
        EXPECT_THROW(runTask(sealed.unprotect("secret.dpapi")), SealedFormatError) << plain.toHex().data();
    }
    // Clearing makes the array null again, which turns the override off.
    host.plainOverride.clear();

    host.refuse = true;
    // protect throws before it writes, so no file is left behind.
    EXPECT_THROW(runTask(sealed.protect("other.dpapi", ordered_json::object())), ProtectionError);
    EXPECT_FALSE(QFileInfo::exists(files.path("other.dpapi")));
    // A refused unseal looks the same to the caller as a missing file; only unsealed bytes in a
    // bad format throw.
    EXPECT_EQ(runTask(sealed.unprotect("secret.dpapi")), std::nullopt);
}
} // namespace
