/*
 * Checks how a subscription body turns into routes and how the record about the subscription is
 * built, stored and read back. The body tests pass plain or Base64 text to parseSubscription,
 * whose second argument decides whether refused lines are skipped or fail the whole text. The
 * details tests build a ProxySubscription from the URL and two optional header texts, then check
 * its volumes, expiry, title, id and JSON form. The URL tests belong with these, because the id is
 * a hash of the normalized URL text.
 */
#include "routes/subscription.h"

#include <QCryptographicHash>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Turns either outcome into text, so one comparison catches both a wrong message and an unexpected
// success. Other exception types are not caught here and fail the calling test.
std::string subscriptionError(const QString &text, bool allowMixed = true)
{
    try {
        parseSubscription(text, allowMixed);
    } catch (const ProfileFormatError &e) {
        return e.what();
    }
    return "(accepted)";
}

QString base64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// Puts an unsupported freedom outbound in front of `count` trojan ones. arg() fills both %1 marks
// with the same number, so configuration(1000, 15) gives tags c1000 to c1014 on ports 1000 to 1014
// and no two routes are alike.
QString configuration(int first, int count)
{
    QStringList outbounds{R"({"protocol":"freedom","tag":"direct"})"};
    for (int i = first; i < first + count; ++i)
        outbounds
            << QString(
                   R"({"protocol":"trojan","tag":"c%1","settings":{"servers":[{"address":"t.example.com","port":%1,"password":"p"}]}})")
                   .arg(i);
    return R"({"outbounds":[)" + outbounds.join(',') + "]}";
}

// The decoded text has two usable links, one unsupported scheme and a comment line. The byte order
// mark, the line break inside the Base64 and the one after it must all be tolerated for the
// decoding to succeed.
TEST(SubscriptionBody, Base64WithWindowsLineEndsSkipsAnUnsupportedLine)
{
    const QString links = "trojan://a@a.example.com:1\r\nwireguard://k@w.example.com:51820\r\n"
                          "# comment\r\nss://aes-256-gcm:pw@s.example.com:8388#S\r\n";
    QString body = base64(links);
    body.insert(20, "\r\n"); // wrapped like a mail body
    body = QString(QChar(0xFEFF)) + body + "\n";
    const QList<ProxyProfile> routes = parseSubscription(body, true);
    ASSERT_EQ(routes.size(), 2);
    EXPECT_EQ(routes[0].endpoint(), "a.example.com:1");
    EXPECT_EQ(routes[1].tag, "S");
    // the strict form refuses the whole text for the one line
    EXPECT_EQ(subscriptionError(body, false),
              "Use VLESS, VMess, Trojan, SOCKS5, HTTP or an Xray JSON outbound");
}

// Of the five lines, the https and localhost ones are refused and the fourth repeats the first
// under another name. Duplicates are judged by the outbound, not the name, and the earlier one
// stays: its tag is the host name, not the later fragment.
TEST(SubscriptionBody, MixedLinesSkipRefusedOnesAndDropDuplicates)
{
    const QString body =
        "trojan://a@a.example.com:1\nhttps://example.com/\n"
        R"({"protocol":"trojan","settings":{"servers":[{"address":"j.example.com","port":2,"password":"p"}]}})"
        "\ntrojan://a@a.example.com:1#same outbound, other name\nvless://u@localhost:3\n";
    const QList<ProxyProfile> routes = parseSubscription(body, true);
    ASSERT_EQ(routes.size(), 2);
    EXPECT_EQ(routes[0].tag, "a.example.com");
    EXPECT_EQ(routes[1].endpoint(), "j.example.com:2");
}

TEST(SubscriptionBody, AllDuplicatesGiveOneRoute)
{
    const QList<ProxyProfile> routes = parseSubscription(
        "trojan://a@a.example.com:1\ntrojan://a@a.example.com:1\r\ntrojan://a@a.example.com:1", true);
    EXPECT_EQ(routes.size(), 1);
}

// The first configuration fills 15 of the 20 places, which leaves 5 for the second: c2000 to
// c2004. The freedom outbounds take no place, and the number and string at the end of the array
// cause no error.
TEST(SubscriptionBody, JsonArrayOfTwoConfigurationsStopsAtTwenty)
{
    const QString body = "[" + configuration(1000, 15) + "," + configuration(2000, 15) + ", 7, \"text\"]";
    const QList<ProxyProfile> routes = parseSubscription(body, true);
    ASSERT_EQ(routes.size(), 20);
    EXPECT_EQ(routes[0].tag, "c1000");
    EXPECT_EQ(routes[14].tag, "c1014");
    EXPECT_EQ(routes[15].tag, "c2000");
    EXPECT_EQ(routes[19].tag, "c2004");
}

TEST(SubscriptionBody, LenientFormStopsAtTwentyLines)
{
    QStringList lines;
    // Distinct ports keep the links from being merged as duplicates, so the limit alone cuts 30 to
    // 20. The strict form refuses the same text instead of shortening it.
    for (int i = 0; i < 30; ++i)
        lines << QString("trojan://a@a.example.com:%1").arg(i + 1);
    const QList<ProxyProfile> routes = parseSubscription(lines.join('\n'), true);
    ASSERT_EQ(routes.size(), 20);
    EXPECT_EQ(routes.back().endpoint(), "a.example.com:20");
    EXPECT_EQ(subscriptionError(lines.join('\n'), false), "Invalid profile count");
}

TEST(SubscriptionBody, Refusals)
{
    // A byte order mark and blanks count as an empty body, so this fails on size and not as a list
    // without routes.
    EXPECT_EQ(subscriptionError(QString(QChar(0xFEFF)) + " \n"), "Invalid configuration size");
    EXPECT_EQ(subscriptionError(QString(128001, u'a')), "Invalid configuration size");
    EXPECT_EQ(subscriptionError("https://example.com/\nnot a link"), "No supported profiles");
    // In an array an unsupported element is skipped and the complaint is that nothing was left,
    // whereas a single object reports its own error, as the next check shows.
    EXPECT_EQ(subscriptionError(R"([{"protocol":"freedom"}])"), "No supported profiles");
    EXPECT_EQ(subscriptionError(R"({"protocol":"freedom"})"),
              "No supported outbound"); // one JSON text: all or nothing
    EXPECT_EQ(subscriptionError(R"({"x":1})"), "No supported outbound");
    EXPECT_EQ(subscriptionError("not base64!"), "Invalid Base64");
    // The opening bracket makes this JSON, so the link inside it is a syntax error and is not
    // tried as a line of a list.
    EXPECT_NE(subscriptionError("[trojan://a@a.example.com:1]").find("parse_error"), std::string::npos);
}

TEST(SubscriptionBody, StrictFormIsParseAfterBase64)
{
    const QList<ProxyProfile> routes = parseSubscription(base64("trojan://a@a.example.com:1"));
    ASSERT_EQ(routes.size(), 1);
    EXPECT_EQ(routes[0].protocol, "trojan");
}

TEST(SubscriptionBody, CommentedConfigurationIsJson)
{
    // The body begins with comments rather than a brace, so it must still be recognized as JSON
    // and not read as a list of links. Plain and Base64 bodies have to agree in both forms.
    const QString file = "# routes for tonight\n// second line\n" + configuration(1, 2);
    for (const QString &body : {file, base64(file)}) {
        for (const bool allowMixed : {false, true}) {
            const QList<ProxyProfile> routes = parseSubscription(body, allowMixed);
            ASSERT_EQ(routes.size(), 2);
            EXPECT_EQ(routes[1].tag, "c2");
        }
    }
    const QList<ProxyProfile> listed = parseSubscription(
        "[ // first\n" + configuration(1, 1) + ", /* second */ " + configuration(5, 1) + "]", true);
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[1].tag, "c5");
}

// ---- ProxySubscription

const QUrl url("https://sub.example.com/api/v1/client/subscribe?token=abc");

// Keys match in any letter case, blanks around keys and values are ignored, and a part without an
// equals sign is skipped. The remaining volume is 1000 - 10 - 20 = 970. An expire of 0 is kept as
// a value but gives no expiry date, and without a title header the host name serves as title.
TEST(SubscriptionDetails, ReadsTheUserInfoHeader)
{
    const ProxySubscription s = ProxySubscription::fromResponse(
        url, QString("Upload=10; download = 20 ;total=1000;expire=0;bogus"), std::nullopt);
    EXPECT_EQ(s.upload, 10);
    EXPECT_EQ(s.download, 20);
    EXPECT_EQ(s.total, 1000);
    EXPECT_EQ(s.expire, 0);
    EXPECT_EQ(s.expiresAt(), std::nullopt);
    EXPECT_EQ(s.remaining(), 970);
    EXPECT_EQ(s.title, "sub.example.com");
    // checkedAt comes from the system clock, so a few seconds of difference are allowed.
    EXPECT_LE(qAbs(s.checkedAt.secsTo(QDateTime::currentDateTime())), 5);
}

struct HeaderCase
{
    const char *name;
    const char *header;
    // An unset value means that the header's text for that key has to be ignored, which is
    // different from an expected 0.
    std::optional<qint64> upload, download, total, expire;
};

class UserInfoHeader : public ::testing::TestWithParam<HeaderCase>
{
};

TEST_P(UserInfoHeader, KeepsOnlyValuesInRange)
{
    const HeaderCase &c = GetParam();
    const ProxySubscription s = ProxySubscription::fromResponse(url, QString(c.header), std::nullopt);
    EXPECT_EQ(s.upload, c.upload);
    EXPECT_EQ(s.download, c.download);
    EXPECT_EQ(s.total, c.total);
    EXPECT_EQ(s.expire, c.expire);
}

// This is 2^53 - 1, the largest value accepted for a volume; one more is treated as unknown.
constexpr qint64 maxVolume = 9007199254740991;

// A bad value leaves its field unset without failing the header. In later_key_wins the 7 replaces
// the 5, but the unreadable x does not clear the 7. The last accepted expire, 253402300799, is the
// final second of the year 9999 in UTC.
INSTANTIATE_TEST_SUITE_P(
    Headers,
    UserInfoHeader,
    ::testing::Values(
        HeaderCase{"negative", "upload=-5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        HeaderCase{"real", "download=1.5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        HeaderCase{"two_to_the_53", "total=9007199254740992", std::nullopt, std::nullopt, std::nullopt,
                   std::nullopt},
        HeaderCase{"largest_volume", "total=9007199254740991", std::nullopt, std::nullopt, maxVolume,
                   std::nullopt},
        HeaderCase{"beyond_year_9999", "expire=253402300800", std::nullopt, std::nullopt, std::nullopt,
                   std::nullopt},
        HeaderCase{"last_second_of_9999", "expire=253402300799", std::nullopt, std::nullopt, std::nullopt,
                   253402300799},
        HeaderCase{"later_key_wins", "total=5; TOTAL=7;total=x", std::nullopt, std::nullopt, 7, std::nullopt},
        HeaderCase{"two_equals_ignored", "upload=1=2;download==3; =4", std::nullopt, std::nullopt,
                   std::nullopt, std::nullopt},
        HeaderCase{"empty", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        HeaderCase{"spaces_and_plus", " upload = +3 ;\tdownload=\t4", 3, 4, std::nullopt, std::nullopt}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(SubscriptionDetails, RemainingAndExpiry)
{
    ProxySubscription s;
    // 100 - 80 - 50 would be -30; the result stops at 0.
    s.total = 100, s.upload = 80, s.download = 50;
    EXPECT_EQ(s.remaining(), 0);
    s.upload = 0, s.download = 0;
    EXPECT_EQ(s.remaining(), 100);
    // The remaining volume needs both usage values: an unknown download is not counted as 0. A
    // total of 0 gives no remaining volume either, because it stands for unlimited.
    s.download.reset();
    EXPECT_EQ(s.remaining(), std::nullopt);
    s.download = 1, s.total = 0;
    EXPECT_EQ(s.remaining(), std::nullopt);
    s.expire = 253402300799;
    ASSERT_TRUE(s.expiresAt().has_value());
    EXPECT_EQ(s.expiresAt()->toString(Qt::ISODate), "9999-12-31T23:59:59Z");
}

TEST(SubscriptionDetails, Title)
{
    // Passes only the title header, so a refused title shows up as the host name of the URL.
    const auto title = [](std::optional<QString> header) {
        return ProxySubscription::fromResponse(url, std::nullopt, header).title;
    };
    EXPECT_EQ(title(QString::fromUtf8(" \u202Bاشتراک من\u202C\t")), QString::fromUtf8("اشتراک من"));
    EXPECT_EQ(title("base64:" + base64(QString::fromUtf8("سرویس طلایی"))), QString::fromUtf8("سرویس طلایی"));
    // The UTF-8 bytes of this text encode to w78/Pg==, which becomes w78_Pg here. It covers the
    // URL-safe alphabet and missing padding at once.
    const QString urlSafe = base64(QString::fromUtf8("ÿ?>")).replace('+', '-').replace('/', '_').remove('=');
    EXPECT_EQ(title("base64:" + urlSafe), QString::fromUtf8("ÿ?>"));
    EXPECT_EQ(title("base64:" + base64(QString(70, u't'))), "sub.example.com");
    EXPECT_EQ(title(QString(60, u't')), QString(60, u't'));
    EXPECT_EQ(title("base64:***"), "sub.example.com");
    // These bytes are valid Base64 but not valid UTF-8, so the decoded title is refused.
    EXPECT_EQ(title("base64:" + QString::fromLatin1(QByteArray("\xFF\xFE").toBase64())), "sub.example.com");
    EXPECT_EQ(title(QString::fromUtf8("\u2066\u2069")), "sub.example.com");
}

// The stored text must come out unchanged when it is read again. If it did not, a refresh would
// compute another hash and the subscription would no longer match its saved id. The input has
// blanks, capitals, a default port and escapes, which are the parts normalization could treat
// differently the second time.
TEST(SubscriptionDetails, IdIsTheHashOfTheUrlTextAtImportAndRefresh)
{
    const QUrl first = subscriptionUrl("  https://Sub.Example.com:443/a b/%7e?x=1&y=%41  ");
    const QString stored = subscriptionUrlText(first);
    const QUrl again = subscriptionUrl(stored);
    EXPECT_EQ(subscriptionUrlText(again), stored);
    const ProxySubscription s = ProxySubscription::fromResponse(first, std::nullopt, std::nullopt);
    EXPECT_EQ(s.id, QString::fromLatin1(
                        QCryptographicHash::hash(stored.toUtf8(), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(ProxySubscription::fromResponse(again, std::nullopt, std::nullopt).id, s.id);
    EXPECT_EQ(s.title, "sub.example.com");
}

TEST(SubscriptionDetails, JsonRoundTripAndRefusals)
{
    ProxySubscription s = ProxySubscription::fromResponse(url, QString("upload=1;total=9"), QString("T"));
    // A fixed local time with milliseconds replaces the current time, so the JSON text can be
    // compared literally. It is written without a zone suffix.
    s.checkedAt = QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9, 123));
    const ordered_json json = s.toJson();
    EXPECT_EQ(
        json.dump(),
        R"({"id":")" + s.id.toStdString() +
            R"(","title":"T","checkedAt":"2025-03-01T14:05:09.123","upload":1,"download":null,"total":9,"expire":null})");
    EXPECT_EQ(ProxySubscription::fromJson(json), s);

    // Changes one member in a copy of the valid record, so each refusal below has a single cause.
    const auto with = [&](const char *key, const ordered_json &value) {
        ordered_json changed = json;
        changed[key] = value;
        return ProxySubscription::fromJson(changed);
    };
    // A bad id, title or checkedAt refuses the whole record. The id has to be exactly 64 lowercase
    // hexadecimal digits, so capitals, a trailing line break and 63 digits all fail.
    EXPECT_EQ(with("id", s.id.toUpper().toStdString()), std::nullopt);
    EXPECT_EQ(with("id", s.id.toStdString() + "\n"), std::nullopt);
    EXPECT_EQ(with("id", s.id.left(63).toStdString()), std::nullopt);
    EXPECT_EQ(with("title", 5), std::nullopt);
    EXPECT_EQ(with("checkedAt", "yesterday"), std::nullopt);
    EXPECT_EQ(with("checkedAt", nullptr), std::nullopt);
    EXPECT_EQ(ProxySubscription::fromJson(ordered_json::array()), std::nullopt);

    // Bad numbers are milder: the record is accepted and only that field becomes unset. Even 1.0
    // is dropped, because a JSON real is not taken as an integer.
    EXPECT_EQ(with("total", -1)->total, std::nullopt);
    EXPECT_EQ(with("total", 1.0)->total, std::nullopt);
    EXPECT_EQ(with("total", "9")->total, std::nullopt);
    EXPECT_EQ(with("total", 9007199254740992)->total, std::nullopt);
    EXPECT_EQ(with("expire", 253402300800)->expire, std::nullopt);
    EXPECT_EQ(with("expire", 253402300799)->expire, 253402300799);
    // A time with a Z suffix is read as UTC and must keep its instant, whatever the local zone.
    const auto utc = with("checkedAt", "2025-03-01T10:00:00Z");
    ASSERT_TRUE(utc.has_value());
    EXPECT_EQ(utc->checkedAt.toSecsSinceEpoch(),
              QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC).toSecsSinceEpoch());
}

TEST(SubscriptionUrl, RefusesAnythingButAPlainHttpsUrl)
{
    // The prefix is 24 characters long, so the sixth text has 2049 characters, one more than the
    // longest accepted URL below.
    for (const QString &text :
         {QString("https://sub.example.com/s#frag"), QString("https://user:pw@sub.example.com/s"),
          QString("http://sub.example.com/s"), QString("https://localhost/s"), QString("https:///s"),
          QString(QString("https://sub.example.com/") + QString(2049 - 24, u'a')),
          QString("sub.example.com/s"), QString("https://sub.example.com:99999/")}) {
        try {
            subscriptionUrl(text);
            // Records the failure without leaving the loop, so the remaining texts are still
            // tried.
            ADD_FAILURE() << text.toStdString();
        } catch (const SubscriptionError &e) {
            EXPECT_STREQ(e.what(), "HTTPS subscription required");
        }
    }
    const QString longest = QString("https://sub.example.com/") + QString(2048 - 24, u'a');
    EXPECT_EQ(subscriptionUrl(longest).host(), "sub.example.com");
    EXPECT_EQ(subscriptionUrl("https://[2001:db8::1]:8443/s").host(), "2001:db8::1");
}

} // namespace
