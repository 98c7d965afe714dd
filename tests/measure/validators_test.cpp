/*
 * Checks the text and packet rules that guard the probes: which texts pass as addresses or host
 * names, how a DNS query is laid out in bytes, and which replies count as its answer. Most checks
 * are tables of cases run through one parameterized test. The answer tests build a query with
 * dnsPacket, turn it into a good reply with answerTo and then spoil single bytes, so the reply
 * check is exercised against real queries. Typed digits in other scripts are covered last.
 */
#include "dns/resolver_probe.h"
#include "measure/network.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
struct TextCase
{
    const char *text;
    bool usable;
    bool host;
};

class Validators : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(Validators, UsableIpAndValidHost)
{
    const TextCase &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(usableIp(text), c.usable) << c.text;
    EXPECT_EQ(validHost(text), c.host) << c.text;
}

const std::string label63(63, 'a');
const std::string label64(64, 'a');
// 254 and 253 characters: four 62-letter labels and dots, plus a tail.
const std::string name254 = std::string(62, 'a') + "." + std::string(62, 'b') + "." + std::string(62, 'c') +
                            "." + std::string(62, 'd') + ".ef";
// Dropping the last letter leaves a tail of ".e". The labels stay under 63 characters, so the
// total length alone decides between the two names.
const std::string name253 = name254.substr(0, 253);

INSTANTIATE_TEST_SUITE_P(Table,
                         Validators,
                         ::testing::Values(TextCase{"1.1.1.1", true, true},
                                           TextCase{"2606:4700:4700::1111", true, true},
                                           TextCase{"fe80::1%12", true, true},
                                           TextCase{"::ffff:8.8.8.8", true, true},
                                           TextCase{"0.0.0.0", false, false},
                                           TextCase{"255.255.255.255", false, false},
                                           TextCase{"::", false, false},
                                           TextCase{"0:0::0", false, false},
                                           TextCase{"224.0.0.1", false, false},
                                           TextCase{"ff02::1", false, false},
                                           TextCase{"1.1.1.1 ", false, false},
                                           TextCase{" 1.1.1.1", false, false},
                                           TextCase{"1.1.1.1\n", false, false},
                                           TextCase{"1.1.1.1%3", false, false},
                                           TextCase{"fe80::1%12345678901", false, false},
                                           TextCase{"1.2.3.256", false, false},
                                           TextCase{"127.1", false, false},
                                           TextCase{"010.1.1.1", false, false},
                                           TextCase{"1.2.3.4.5", false, false},
                                           TextCase{"8.8", false, false},
                                           TextCase{"1.2.3.4a", false, true}, // a letter makes it a name
                                           TextCase{"1-2.3.4.5", false, true},
                                           TextCase{"123.example", false, true},
                                           TextCase{"1::2::3", false, false},
                                           TextCase{"dns.google", false, true},
                                           TextCase{"localhost", false, false},
                                           TextCase{"a.b", false, true},
                                           TextCase{"x-1.example.com", false, true},
                                           TextCase{"-a.com", false, false},
                                           TextCase{"a-.com", false, false},
                                           TextCase{"a..com", false, false},
                                           TextCase{".a.com", false, false},
                                           TextCase{"a.com.", false, false},
                                           TextCase{"a_b.com", false, false},
                                           TextCase{"bücher.de", false, false},
                                           TextCase{"", false, false}),
                         [](const auto &test) { return "case" + std::to_string(test.index); });

TEST(Validators, LabelAndNameLengths)
{
    // 63 characters is the longest label that passes; one more fails although the whole name is
    // short.
    EXPECT_TRUE(validHost(QString::fromStdString(label63 + ".com")));
    EXPECT_FALSE(validHost(QString::fromStdString(label64 + ".com")));
    ASSERT_EQ(name254.size(), 254u);
    EXPECT_FALSE(validHost(QString::fromStdString(name254)));
    EXPECT_TRUE(validHost(QString::fromStdString(name253)));
}

TEST(DnsPacket, BytesForTwoLabels)
{
    // The explicit size is needed because the packet holds zero bytes: 12 of header, 3 + 3 + 1 for
    // the name, 4 for type and class make 23. The literal is broken after each \x02, since the a,
    // b, c and d that follow are hex digits and would be read as part of the escape.
    const QByteArray expected("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                              "\x02"
                              "ab\x02"
                              "cd\x00\x00\x01\x00\x01",
                              23);
    EXPECT_EQ(dnsPacket("ab.cd", 0x1234), expected);
    // The id goes out high byte first, so 0xff00 gives ff and then 00.
    EXPECT_EQ(dnsPacket("AB.cd", 0xff00).left(3), QByteArray("\xff\x00\x01", 3));
    // Offset 13 skips the 12 header bytes and the length byte of the first label.
    EXPECT_EQ(dnsPacket("AB.cd", 0).mid(13, 2), "AB"); // no case folding
    for (const char *bad : {"a..b", "a.b.", "", "bücher.de"})
        EXPECT_THROW(dnsPacket(QString::fromUtf8(bad), 1), std::invalid_argument) << bad;
}

// A well-formed answer to `query` with one answer record.
QByteArray answerTo(const QByteArray &query)
{
    // A reply repeats the query's id and question, so starting from the query leaves just the
    // flags, the answer count and the record to set.
    QByteArray r = query;
    // The top bit of byte 2 marks a response, and the low four bits of byte 3 hold the reply code,
    // here 0 for success.
    r[2] = char(0x81);
    r[3] = char(0x80);
    r[7] = 1;
    // The record's name is c0 0c, a pointer back to offset 12, where the question's name starts.
    // The size of 16 is given because the bytes include zeros.
    r.append("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x01\x02\x03\x04", 16);
    return r;
}

struct AnswerCase
{
    const char *name;
    // Edits a good reply in place, so a failing row can be put down to that one edit.
    std::function<void(QByteArray &)> change;
    bool valid;
};

class DnsAnswer : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(DnsAnswer, Checks)
{
    const QByteArray query = dnsPacket("store.steampowered.com", 0xbeef);
    QByteArray response = answerTo(query);
    GetParam().change(response);
    EXPECT_EQ(validDnsAnswer(response, query), GetParam().valid);
}

// The query is 40 bytes long: 12 of header, 24 for the name, 2 for the type at offsets 36 and 37,
// and 2 for the class. So r[13] is the first letter of the name, where even a change of case
// counts, and r[37] is the low byte of the type. The high-byte row stands for 256 answers and
// fails if only r[7] is read. The short row keeps 51 of 56 bytes, 11 after the question, one less
// than a record's fixed fields need with a two-byte name.
INSTANTIATE_TEST_SUITE_P(
    Table,
    DnsAnswer,
    ::testing::Values(AnswerCase{"good", [](QByteArray &) {}, true},
                      AnswerCase{"two_answers", [](QByteArray &r) { r[7] = 2; }, true},
                      AnswerCase{"many_answers_high_byte", [](QByteArray &r) { r[6] = 1, r[7] = 0; }, true},
                      AnswerCase{"other_id_high", [](QByteArray &r) { r[0] = char(0xbf); }, false},
                      AnswerCase{"other_id_low", [](QByteArray &r) { r[1] = char(0xee); }, false},
                      AnswerCase{"not_a_response", [](QByteArray &r) { r[2] = 0x01; }, false},
                      AnswerCase{"truncated", [](QByteArray &r) { r[2] = char(0x83); }, false},
                      AnswerCase{"servfail", [](QByteArray &r) { r[3] = char(0x82); }, false},
                      AnswerCase{"nxdomain", [](QByteArray &r) { r[3] = char(0x83); }, false},
                      AnswerCase{"two_questions", [](QByteArray &r) { r[5] = 2; }, false},
                      AnswerCase{"no_answers", [](QByteArray &r) { r[7] = 0; }, false},
                      AnswerCase{"changed_question", [](QByteArray &r) { r[13] = 'S'; }, false},
                      AnswerCase{"changed_type", [](QByteArray &r) { r[37] = 28; }, false},
                      AnswerCase{"too_short", [](QByteArray &r) { r.chop(5); }, false}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(DnsAnswer, ShortQueryNeverMatches)
{
    // Cut to 16 bytes, the query has 4 after its header, too few for a question: an empty name
    // takes 1 byte, type and class 4. The reply matches the cut query byte for byte and must still
    // be refused.
    const QByteArray query = dnsPacket("a.b", 7).left(16);
    QByteArray response = answerTo(query);
    EXPECT_FALSE(validDnsAnswer(response, query));
    // At 17 bytes the smallest possible question fits, and the same kind of reply is accepted.
    const QByteArray longer = query + QByteArray(1, 0);
    EXPECT_TRUE(validDnsAnswer(answerTo(longer), longer));
}
// Typed digits: Persian and Arabic-Indic digits of every value become ASCII, nothing else changes.
TEST(AsciiDigits, EveryDigitOfBothScripts)
{
    // The row with spaces at both ends also shows that outer white space is trimmed, while other
    // characters, such as the dots and letters, stay in place.
    const struct
    {
        const char *typed;
        const char *ascii;
    } cases[] = {
        {"۰۱۲۳۴۵۶۷۸۹", "0123456789"},
        {"٠١٢٣٤٥٦٧٨٩", "0123456789"},
        {" ۰۹۱۲٠١٢٣ ", "09120123"},
        {"۲۷۰۱۵", "27015"},
        {"۱۲۷.۰.۰.۱", "127.0.0.1"},
        {"27015", "27015"},
        {"x۳y", "x3y"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(asciiDigits(QString::fromUtf8(c.typed)), QString::fromUtf8(c.ascii)) << c.typed;
}
} // namespace
