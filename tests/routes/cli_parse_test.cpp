/*
 * Runs the command line program's parse command as a child process and checks its exit code,
 * standard output and standard error. The input reaches it through standard input or through a
 * file named in the arguments. Results go to standard output and a refusal's message to standard
 * error.
 */
#include <QProcess>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace {

struct CliRun
{
    int code;
    QByteArray out;
    QByteArray err;
};

CliRun kestrixParse(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(KESTRIX_CLI, QStringList{"parse"} + arguments);
    process.write(input);
    // Signals end of input; a child reading to the end would otherwise wait until the timeout.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(20000));
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

TEST(CliParse, PrintsRoutesOnOneLine)
{
    const CliRun run = kestrixParse({}, "trojan://p@example.com:443#T\n");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, R"([{"tag":"T","protocol":"trojan","outbound":{"protocol":"trojan","settings":{"servers":[{"address":"example.com","port":443,"password":"p"}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"","allowInsecure":false}}}}])"
                       "\n");
}

TEST(CliParse, StrictUnlessSubscription)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("trojan://p@example.com:443\nhttps://example.com/\n");
    file.close();

    // One unsupported line fails the whole input and prints no routes; with --subscription the
    // good line is still printed, tagged with its host because the link has no name.
    const CliRun strict = kestrixParse({file.fileName()}, {});
    EXPECT_EQ(strict.code, 1);
    EXPECT_TRUE(strict.out.isEmpty());
    EXPECT_EQ(strict.err, "Use VLESS, VMess, Trojan, SOCKS5, HTTP or an Xray JSON outbound\n");

    const CliRun lenient = kestrixParse({file.fileName(), "--subscription"}, {});
    EXPECT_EQ(lenient.code, 0);
    EXPECT_TRUE(lenient.out.startsWith(R"([{"tag":"example.com","protocol":"trojan")"));
    EXPECT_EQ(lenient.out.count('\n'), 1);
}

TEST(CliParse, RefusesMalformedUtf8AndOversizedInput)
{
    // The byte 0xFF never occurs in valid UTF-8.
    const CliRun broken = kestrixParse({}, "trojan://p@example.com:443#\xFF");
    EXPECT_EQ(broken.code, 1);
    EXPECT_EQ(broken.err, "Invalid UTF-8\n");
    const CliRun big = kestrixParse({}, QByteArray(400000, 'a'));
    EXPECT_EQ(big.code, 1) << big.err.toStdString();
    EXPECT_EQ(big.err, "Invalid configuration size\n");
}

} // namespace
