/*
 * Runs the signing tool as a separate process and checks its results with KestrixManifest. Before
 * each test the fixture creates a key pair and an installer file in a temporary folder, and takes
 * the public key from what keygen prints. The tests then read the exit code, 0 for success, 1 for
 * a refusal and 2 for a missing argument, and parse and verify the printed manifest with that
 * public key.
 */
#include "update/update_fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
struct SignerRun
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// A tool that does not start, takes longer than 20 seconds or crashes gives the code -1, which
// none of the tests expects.
SignerRun signer(const QStringList &arguments)
{
    QProcess process;
    process.start(KESTRIX_SIGN_TOOL, arguments);
    SignerRun run;
    if (!process.waitForFinished(20000))
        return run;
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The folder must stay the first member, since the two paths are built from it during
// initialisation.
struct SignerFixture : ::testing::Test
{
    QTemporaryDir dir;
    QString keyFile = dir.filePath("publisher.key");
    QString installerFile = dir.filePath("setup.exe");
    QString publicKey;
    QByteArray installer = QByteArray("MZ installer bytes ") + QByteArray(5000, '\x7f');

    // A failed ASSERT here keeps the test body from running without a key. The file is closed when
    // it goes out of scope, so the tool later sees all of its bytes.
    void SetUp() override
    {
        const SignerRun made = signer({"keygen", "--private", keyFile});
        ASSERT_EQ(made.code, 0) << made.err.toStdString();
        publicKey = QString::fromLatin1(made.out.trimmed());
        QFile file(installerFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(installer);
    }
};

TEST_F(SignerFixture, KeyPairIsOwnerOnlyAndNeverOverwritten)
{
    EXPECT_EQ(publicKey.size(), 44);
    EXPECT_EQ(QByteArray::fromBase64(publicKey.toLatin1()).size(), 32);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &info), 0);
    // The mask also covers the set-user, set-group and sticky bits, so the mode must be exactly
    // read and write for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    QFile key(keyFile);
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    const QByteArray secret = key.readAll();
    key.close();

    // The exit code alone would not show that the old key survived, so the file is read again and
    // compared.
    const SignerRun again = signer({"keygen", "--private", keyFile});
    EXPECT_EQ(again.code, 1);
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(key.readAll(), secret);

    const SignerRun shown = signer({"public", "--private", keyFile});
    EXPECT_EQ(shown.code, 0);
    EXPECT_EQ(QString::fromLatin1(shown.out.trimmed()), publicKey);
    EXPECT_EQ(signer({"keygen"}).code, 2);
}

TEST_F(SignerFixture, ManifestIsAcceptedAndAnyEditOfASignedFieldIsRefused)
{
    const SignerRun run =
        signer({"manifest", "--private", keyFile, "--version", "1.4.2", "--installer", installerFile, "--url",
                "https://127.0.0.1:9443/desktop/FerrowinKestrix-Setup-1.4.2.exe", "--note",
                "مسیرهای سریع‌تر", "--note", "second \"note\""});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const QUrl feed = kestrixFeed("127.0.0.1", 9443);
    const KestrixManifest m = KestrixManifest::parse(ordered_json::parse(run.out.toStdString()), feed);
    EXPECT_TRUE(m.verify(publicKey));
    EXPECT_EQ(m.verifiedNotes(publicKey), QStringList({"مسیرهای سریع‌تر", "second \"note\""}));
    EXPECT_EQ(m.size, installer.size());
    EXPECT_EQ(m.sha256, sha256Hex(installer));

    // Every single-character change inside a signed value is refused (by parse or by verify).
    const std::string text = run.out.toStdString();
    int edits = 0;
    for (const char *key : {"\"version\": \"", "\"sha256\": \"", "\"size\": ", "\"signature\": \""}) {
        // The value starts after the key text and ends at a quote, comma or line feed, which fits
        // both the quoted strings and the bare number of size.
        const size_t start = text.find(key) + strlen(key);
        const size_t end = text.find_first_of("\",\n", start);
        for (size_t i = start; i < end; ++i) {
            std::string edited = text;
            // The replacement differs from the original character in each case, so no edit leaves
            // the text as it was.
            edited[i] = edited[i] == '1' ? '2' : '1';
            ++edits;
            // Either refusal counts. Version 1.4.2 edited to 114.2 has only two parts and parse
            // throws, while size 5019 edited to 1019 parses and must fail in verify.
            try {
                const KestrixManifest e = KestrixManifest::parse(ordered_json::parse(edited), feed);
                EXPECT_FALSE(e.verify(publicKey)) << edited;
            } catch (const std::exception &) {
            }
        }
    }
    // Version, hash, size and signature give 5 + 64 + 4 + 88 = 161 edits, so a value that was not
    // found would show here.
    EXPECT_GT(edits, 150);
}

TEST_F(SignerFixture, RefusesWhatTheProgramWouldDrop)
{
    // Each call below adds one fault to these arguments: a two-part version, an empty note, a note
    // one character over 320, or an address naming another version.
    const QStringList base{"manifest", "--private", keyFile, "--installer", installerFile};
    EXPECT_EQ(signer(base + QStringList{"--version", "1.4"}).code, 1);
    EXPECT_EQ(signer(base + QStringList{"--version", "1.4.2", "--note", ""}).code, 1);
    EXPECT_EQ(signer(base + QStringList{"--version", "1.4.2", "--note", QString(321, 'x')}).code, 1);
    EXPECT_EQ(signer(base + QStringList{"--version", "1.4.2", "--url",
                                        "https://h/desktop/FerrowinKestrix-Setup-1.4.3.exe"})
                  .code,
              1);
    // The same arguments with a good version succeed, so the refusals above come from the added
    // faults. Without --url, the address the tool fills in must pass parse against its default
    // feed.
    const SignerRun fine = signer(base + QStringList{"--version", "1.4.2"});
    ASSERT_EQ(fine.code, 0) << fine.err.toStdString();
    const KestrixManifest m = KestrixManifest::parse(ordered_json::parse(fine.out.toStdString()));
    EXPECT_TRUE(m.verify(publicKey));
    EXPECT_TRUE(m.notes.isEmpty());
}
} // namespace
