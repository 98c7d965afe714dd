// The kestrix tool as a user runs it: arguments, standard input, exit code, output.
#include "cli/sample_output.h"
#include "kestrix/build_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

// Runs the tool to its end with the given standard input. Closing the write channel marks the end
// of that input; a command that reads standard input would otherwise wait until the 30 seconds are
// over.
CliRun kestrix(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(KESTRIX_CLI, arguments);
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(30000)) << arguments.join(' ').toStdString();
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

QByteArray base64(const QByteArray &text)
{
    return text.toBase64();
}

const QByteArray trojanJson =
    R"([{"tag":"T","protocol":"trojan","outbound":{"protocol":"trojan","settings":{"servers":[{"address":"example.com","port":443,"password":"p"}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"","allowInsecure":false}}}}])"
    "\n";
const QByteArray unsupported = "Use VLESS, VMess, Trojan, SOCKS5, HTTP or an Xray JSON outbound\n";

struct CliCase
{
    const char *name;
    // Only an argument that is exactly "FILE" is replaced, by the name of a temporary file.
    QStringList arguments; // "FILE" stands for a file holding `input`
    QByteArray input;
    int code;
    // An empty text is contained in every output, so a case that leaves this or err empty passes
    // that comparison.
    QByteArray out; // expected in standard output (nothing to check when empty)
    QByteArray err; // expected in standard error
};

// GoogleTest finds this function by the type of its argument and uses it to print the parameter,
// which keeps failure messages to the case name. It has to stay in the namespace of CliCase for
// that lookup to work.
void PrintTo(const CliCase &c, std::ostream *os)
{
    *os << c.name;
}

class Cli : public ::testing::TestWithParam<CliCase>
{
};

// Runs one table entry and then checks what holds for a whole group of cases: success leaves
// standard error empty, and failure leaves standard output empty with exactly one line on standard
// error. A case therefore lists only its own text.
TEST_P(Cli, AnswersAsExpected)
{
    const CliCase &c = GetParam();
    // Declared outside the condition because the file is deleted with this object, and the tool
    // still has to read it.
    QTemporaryFile file;
    QStringList arguments = c.arguments;
    if (const qsizetype at = arguments.indexOf("FILE"); at >= 0) {
        ASSERT_TRUE(file.open());
        file.write(c.input);
        file.close();
        arguments[at] = file.fileName();
    }
    const CliRun run = kestrix(arguments, c.input);
    EXPECT_EQ(run.code, c.code) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(c.out)) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
    if (run.code == 0) {
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    } else {
        // One error line, named after the tool; nothing half-written on standard output.
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.startsWith("kestrix: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.endsWith('\n')) << run.err.toStdString();
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
    }
    if (run.code == 2) {
        // The closing quote is left out on purpose of the match: the hint reads 'kestrix help'
        // before a command is known and 'kestrix help ping' after it.
        EXPECT_TRUE(run.err.contains("See 'kestrix help")) << run.err.toStdString();
    }
}

// Help that was asked for is a success on standard output, whether it is requested as a command,
// as an option before the command or as one after it. Without a command, with an unknown one or
// with two, the same words are a bad command line with code 2. The version case takes its number
// from the build configuration, so a new version needs no change here. The lambda turns each name
// into part of the test name, so names must be unique within a suite and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Help,
    Cli,
    ::testing::Values(
        CliCase{"help", {"help"}, {}, 0, "Usage: kestrix COMMAND", {}},
        CliCase{"help_lists_commands", {"--help"}, {}, 0, "  adapters  ", {}},
        CliCase{"help_short", {"-h"}, {}, 0, "  ping      ICMP echo", {}},
        CliCase{"help_tells_exit_codes", {"help"}, {}, 0, "2 bad command line", {}},
        CliCase{"help_of_command", {"help", "ping"}, {}, 0, "Usage: kestrix ping [options] HOST\n", {}},
        CliCase{"help_option_of_command", {"ping", "--help"}, {}, 0, "--count <N>", {}},
        CliCase{
            "help_before_command", {"--help", "adapters"}, {}, 0, "Usage: kestrix adapters [options]\n", {}},
        CliCase{"help_short_of_command", {"parse", "-h"}, {}, 0, "[FILE | - | LINK]", {}},
        CliCase{"help_explains_score",
                {"dns", "--help"},
                {},
                0,
                "score = median + loss% * 14 + spread * 0.3",
                {}},
        CliCase{"version", {"--version"}, {}, 0, QByteArray("kestrix ") + kestrix::build::version + "\n", {}},
        CliCase{"no_command", {}, {}, 2, {}, "kestrix: Missing command. See 'kestrix help'.\n"},
        CliCase{"unknown_command", {"frobnicate"}, {}, 2, {}, "Unknown command 'frobnicate'."},
        CliCase{
            "help_of_unknown_command", {"help", "frobnicate"}, {}, 2, {}, "Unknown command 'frobnicate'."},
        CliCase{"help_of_two_commands", {"help", "dns", "ping"}, {}, 2, {}, "Give one command name."}),
    [](const auto &test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Options,
    Cli,
    ::testing::Values(
        CliCase{"unknown_option",
                {"ping", "--frobnicate", "example.com"},
                {},
                2,
                {},
                "kestrix: Unknown option 'frobnicate'. See 'kestrix help ping'.\n"},
        CliCase{"option_before_command",
                {"--json", "dns"},
                {},
                2,
                {},
                "Unknown option 'json'. See 'kestrix help'."},
        CliCase{"missing_option_value",
                {"ping", "example.com", "--count"},
                {},
                2,
                {},
                "Missing value after '--count'."},
        CliCase{"flag_with_value", {"adapters", "--all=yes"}, {}, 2, {}, "Unexpected value after '--all'."},
        // A count that is taken leaves the host as the only complaint.
        CliCase{"count_with_equals",
                {"ping", "--count=3", "bad..host"},
                {},
                2,
                {},
                "host name or usable IP address: 'bad..host'"},
        CliCase{"count_apart",
                {"ping", "bad..host", "--count", "3"},
                {},
                2,
                {},
                "host name or usable IP address: 'bad..host'"},
        CliCase{"count_zero", {"ping", "--count=0", "example.com"}, {}, 2, {}, "from 1 to 50, not '0'."},
        CliCase{
            "count_too_high", {"ping", "example.com", "--count", "51"}, {}, 2, {}, "from 1 to 50, not '51'."},
        CliCase{"count_not_a_number", {"ping", "--count=3x", "example.com"}, {}, 2, {}, "not '3x'."},
        CliCase{"ping_without_host", {"ping"}, {}, 2, {}, "Missing host."},
        CliCase{"ping_two_hosts", {"ping", "a.example", "b.example"}, {}, 2, {}, "Give one host, not 2."},
        // --json is an option wherever it stands: the address is the only complaint.
        CliCase{"json_first",
                {"dns", "--json", "1.1.1.1", "not-an-ip"},
                {},
                2,
                {},
                "usable IP address: 'not-an-ip'."},
        CliCase{"json_last", {"dns", "not-an-ip", "--json"}, {}, 2, {}, "usable IP address: 'not-an-ip'."},
        CliCase{"dns_multicast", {"dns", "224.0.0.1"}, {}, 2, {}, "usable IP address: '224.0.0.1'."},
        CliCase{"adapters_argument", {"adapters", "eth0"}, {}, 2, {}, "Unexpected argument 'eth0'."}),
    [](const auto &test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Parse,
    Cli,
    ::testing::Values(
        CliCase{"standard_input", {"parse"}, "trojan://p@example.com:443#T\n", 0, trojanJson, {}},
        CliCase{"dash", {"parse", "-"}, "trojan://p@example.com:443#T\n", 0, trojanJson, {}},
        CliCase{"file", {"parse", "FILE"}, "\xEF\xBB\xBFtrojan://p@example.com:443#T\r\n", 0, trojanJson, {}},
        CliCase{"link_argument", {"parse", "trojan://p@example.com:443#T"}, {}, 0, trojanJson, {}},
        CliCase{"base64_body", {"parse"}, base64("trojan://p@example.com:443#T\n"), 0, trojanJson, {}},
        CliCase{"refused_link_argument",
                {"parse", "vless://example.com:443"},
                {},
                1,
                {},
                "kestrix: line 1: Invalid proxy"},
        CliCase{"refused_line",
                {"parse", "FILE"},
                "# routes\n\ntrojan://p@example.com:443#A\nhttps://example.com/\n",
                1,
                {},
                "kestrix: line 4: " + unsupported},
        CliCase{"refused_line_after_blank_lines",
                {"parse"},
                " \r\n\r\n\ttrojan://p@example.com:443#A\r\nsocks5://example.com:0\r\n",
                1,
                {},
                "kestrix: line 4: Invalid proxy address or credential\n"},
        CliCase{"subscription_skips_refused",
                {"parse", "--subscription", "FILE"},
                "trojan://p@example.com:443#T\nhttps://example.com/\n",
                0,
                trojanJson,
                {}},
        CliCase{"json_refused_whole",
                {"parse"},
                R"({"outbounds": [{"protocol": "freedom"}]})",
                1,
                {},
                "kestrix: No supported outbound\n"},
        CliCase{"malformed_utf8",
                {"parse"},
                "trojan://p@example.com:443#\xFF",
                1,
                {},
                "kestrix: Invalid UTF-8\n"},
        CliCase{
            "oversized", {"parse"}, QByteArray(400000, 'a'), 1, {}, "kestrix: Invalid configuration size\n"},
        CliCase{"missing_file",
                {"parse", "/nonexistent/routes.txt"},
                {},
                1,
                {},
                "kestrix: Cannot read '/nonexistent/routes.txt'"},
        CliCase{"two_inputs", {"parse", "a.txt", "b.txt"}, {}, 2, {}, "Give one file or link, not 2."}),
    [](const auto &test) { return std::string(test.param.name); });

// The adapter listing needs no network: every adapter of this machine, with its state.
TEST(CliAdapters, MarksEachAdapterUpOrDown)
{
    // The JSON listing comes first and supplies the numbers that the text listing is then measured
    // against, since the adapters of the machine are not known beforehand.
    const CliRun json = kestrix({"adapters", "--json", "--all"});
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.out, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out.toStdString();
    ASSERT_TRUE(document.isArray());
    int up = 0;
    for (const QJsonValue &adapter : document.array()) {
        ASSERT_TRUE(adapter.toObject().value("up").isBool());
        up += adapter.toObject().value("up").toBool() ? 1 : 0;
    }

    const CliRun text = kestrix({"adapters", "--all"});
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    // trimmed() removes the final line break, which would otherwise add an empty line to the
    // count.
    const QList<QByteArray> lines = text.out.trimmed().split('\n');
    // Without adapters the text is a single sentence with no header, so the table checks below do
    // not apply.
    if (document.array().isEmpty()) {
        EXPECT_EQ(text.out, "No network adapters.\n");
        return;
    }
    // One line more than there are adapters, for the header.
    ASSERT_EQ(lines.size(), document.array().size() + 1) << text.out.toStdString();
    EXPECT_TRUE(lines.first().startsWith("INDEX  STATE  NAME")) << text.out.toStdString();
    // The spaces on both sides belong to the state column and keep an adapter whose name merely
    // contains "up" from being counted.
    EXPECT_EQ(text.out.count("  up  "), up) << text.out.toStdString();
    EXPECT_EQ(text.out.count("  down  "), document.array().size() - up) << text.out.toStdString();

    // Without --all only the adapters that are up.
    const CliRun connected = kestrix({"adapters", "--json"});
    ASSERT_EQ(connected.code, 0);
    EXPECT_EQ(QJsonDocument::fromJson(connected.out).array().size(), up);
}

// JSON numbers carry the decimals of the text output: 3 for milliseconds and score, 1 for loss.
TEST(CliSampleJson, RoundsLikeTheText)
{
    // Three sent and two answered, so one loss.
    const Sample sample({10.12345, 30.5}, 3);
    // The median of two values is their mean, 20.311725, and the spread is their difference,
    // 20.37655. The score is 20.311725 + 33.333 * 14 + 20.37655 * 0.3, about 493.091. It uses the
    // exact loss; the rounded 33.3 would give about 492.625.
    EXPECT_EQ(sampleLine(sample), "median 20.312 ms, spread 20.377 ms, loss 33.3%, score 493.091");
    // Rounding applies to the replies too: 10.12345 becomes 10.123, while 30.5 stays as it is,
    // because a JSON number gets no trailing zeros.
    EXPECT_EQ(sampleJson(sample).dump(), R"({"sent":3,"replies":2,"values":[10.123,30.5],"median":20.312,)"
                                         R"("spread":20.377,"loss":33.3,"score":493.091})");
}

} // namespace
