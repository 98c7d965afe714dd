/*
 * Checks HTTP/1.1 framing at byte level: decoding chunked bodies, parsing status and header lines,
 * choosing how a response body is delimited, and writing out a request. The chunked rows run
 * through a parameterised test that feeds the same input in many different pieces, while the other
 * tests loop over local tables or compare whole strings. Failure shows in two ways: the line
 * parsers return nullopt, whereas bad framing and unwritable requests throw.
 */
#include "net/http_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace net;

namespace {

struct ChunkedCase
{
    // Also becomes the suffix of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char *name;
    QByteArray input;
    QByteArray body; // what is decoded
    bool finished;   // the last chunk and the trailer were seen
    // When set, feeding must throw, and body and finished are not compared.
    bool malformed;
};

void PrintTo(const ChunkedCase &c, std::ostream *out)
{
    *out << c.name;
}

class Chunked : public ::testing::TestWithParam<ChunkedCase>
{
};

// Every case is fed split in two at each position (whole at the ends), and byte by byte: the framing may be
// cut anywhere.
TEST_P(Chunked, DecodesWhereverTheInputIsSplit)
{
    const ChunkedCase &c = GetParam();
    const qsizetype n = c.input.size();
    QList<qsizetype> splits; // n + 1 stands for byte by byte
    // Below 128 bytes the step is 1, so each position is tried; the 5000-byte row steps by 78 and
    // tries 65 positions from here.
    for (qsizetype split = 0; split < n; split += std::max<qsizetype>(1, n / 64)) // long inputs: a sample
        splits.append(split);
    // Splits 0 and n each pass one empty view, so an empty feed must change nothing.
    splits += {n, n + 1};
    for (const qsizetype split : splits) {
        // The decoder keeps its place between feeds and body is appended to, so each split needs
        // both fresh.
        ChunkedDecoder decoder;
        QByteArray body;
        const auto feedAll = [&] {
            if (split <= n) {
                decoder.feed(QByteArrayView(c.input).first(split), body);
                decoder.feed(QByteArrayView(c.input).sliced(split), body);
            } else {
                for (const char byte : c.input)
                    decoder.feed(QByteArrayView(&byte, 1), body);
            }
        };
        if (c.malformed) {
            EXPECT_THROW(feedAll(), HttpConnectionError) << split;
            continue;
        }
        feedAll();
        EXPECT_EQ(body, c.body) << split;
        EXPECT_EQ(decoder.finished(), c.finished) << split;
    }
}

// Data is handed out before its chunk is complete: "5\r\nhel" already yields "hel", unfinished.
// The zero chunk alone does not finish the body either; the empty line after the trailer does. The
// 5000 digits are valid hex with no line end, so the decoder has to limit the size line instead of
// waiting for more.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    Chunked,
    ::testing::Values(ChunkedCase{"one_chunk", "5\r\nhello\r\n0\r\n\r\n", "hello", true, false},
                      ChunkedCase{"extensions_and_trailer",
                                  "3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nX-Sum: 5\r\n\r\n", "abcde", true, false},
                      ChunkedCase{"bare_line_feeds", "3\nabc\n0\n\n", "abc", true, false},
                      ChunkedCase{"hex_size", "A\r\n0123456789\r\n0\r\n\r\n", "0123456789", true, false},
                      ChunkedCase{"bytes_after_the_end_ignored", "1\r\na\r\n0\r\n\r\nHTTP/1.1 200 OK", "a",
                                  true, false},
                      ChunkedCase{"unfinished", "5\r\nhel", "hel", false, false},
                      ChunkedCase{"no_trailer_end", "1\r\na\r\n0\r\n", "a", false, false},
                      ChunkedCase{"size_not_hex", "g\r\nabc\r\n", "", false, true},
                      ChunkedCase{"size_with_prefix", "0x3\r\nabc\r\n0\r\n\r\n", "", false, true},
                      ChunkedCase{"empty_size", "\r\nabc\r\n", "", false, true},
                      ChunkedCase{"data_longer_than_size", "3\r\nabcd\r\n0\r\n\r\n", "", false, true},
                      ChunkedCase{"size_line_endless", QByteArray(5000, '1'), "", false, true}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(HttpWire, StatusAndHeaderLines)
{
    // The reason phrase may be missing, but the code must have exactly three digits: 20, 2000 and
    // 099 are all refused.
    const std::pair<QByteArray, std::optional<int>> statusLines[] = {
        {"HTTP/1.1 200 OK", 200},
        {"HTTP/1.0 404", 404},
        {"HTTP/1.1 302 Found here", 302},
        {"HTTP/2 200 OK", std::nullopt},
        {"HTTP/1.1 20 OK", std::nullopt},
        {"HTTP/1.1 2000", std::nullopt},
        {"HTTP/1.1 099 Low", std::nullopt},
        {"ICY 200 OK", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[line, status] : statusLines)
        EXPECT_EQ(parseStatusLine(line), status) << line.constData();

    // Only the outer spaces and tabs go; the double space inside the value stays.
    EXPECT_EQ(parseHeaderLine("Profile-Title:  my  plan \t"), HttpHeader("Profile-Title", "my  plan"));
    EXPECT_EQ(parseHeaderLine("Empty:"), HttpHeader("Empty", ""));
    // The \x01 escape ends there because N is not a hex digit; a letter from A to F would be read
    // as part of it.
    for (const QByteArray line : {": value", "Two Words: x", "NoColon", "Bad\x01Name: x"})
        EXPECT_EQ(parseHeaderLine(line), std::nullopt) << line.constData();
}

TEST(HttpWire, BodyLength)
{
    struct Case
    {
        QByteArray method;
        int status;
        HttpHeaders headers;
        std::optional<BodyLength> expected; // none: malformed
    };
    // Repeated lengths must agree: "5, 5" with another "5" gives 5, but 5 with 6 throws. Chunked
    // outranks Content-Length, and counts only as the last coding, so "chunked, gzip" runs until
    // close. HEAD, 204 and 304 have no body whatever length they announce. The length stays 0
    // unless the framing is by length.
    const Case cases[] = {
        {"GET", 200, {}, BodyLength{BodyFraming::untilClose, 0}},
        {"GET", 200, {{"Content-Length", "12"}}, BodyLength{BodyFraming::length, 12}},
        {"GET",
         200,
         {{"content-length", "5, 5"}, {"Content-Length", "5"}},
         BodyLength{BodyFraming::length, 5}},
        {"GET", 200, {{"Content-Length", "5"}, {"Content-Length", "6"}}, std::nullopt},
        {"GET", 200, {{"Content-Length", "-1"}}, std::nullopt},
        {"GET", 200, {{"Content-Length", "0x10"}}, std::nullopt},
        {"GET",
         200,
         {{"Transfer-Encoding", "chunked"}, {"Content-Length", "9"}},
         BodyLength{BodyFraming::chunked, 0}},
        {"GET", 200, {{"Transfer-Encoding", "gzip, Chunked"}}, BodyLength{BodyFraming::chunked, 0}},
        {"GET", 200, {{"Transfer-Encoding", "chunked, gzip"}}, BodyLength{BodyFraming::untilClose, 0}},
        {"HEAD", 200, {{"Content-Length", "12"}}, BodyLength{BodyFraming::none, 0}},
        {"GET", 204, {}, BodyLength{BodyFraming::none, 0}},
        {"GET", 304, {{"Content-Length", "12"}}, BodyLength{BodyFraming::none, 0}},
    };
    for (const Case &c : cases) {
        if (!c.expected) {
            EXPECT_THROW(bodyLength(c.method, c.status, c.headers), HttpConnectionError) << c.headers.size();
            continue;
        }
        const BodyLength got = bodyLength(c.method, c.status, c.headers);
        EXPECT_EQ(got.framing, c.expected->framing) << c.method.constData() << c.status;
        EXPECT_EQ(got.length, c.expected->length) << c.method.constData() << c.status;
    }
}

TEST(HttpWire, RequestBytes)
{
    HttpRequest post;
    post.method = "POST";
    post.url = QUrl("https://[::1]:8443/a%20b/c?x=1&y=%2F");
    post.headers = {{"Content-Type", "application/json"}, {"Accept", "a"}, {"Accept", "b"}};
    post.body = "{}";
    // The path and query keep their escapes, so %2F is not decoded. Host keeps the IPv6 brackets
    // and the port, and repeated Accept headers stay separate and in order.
    EXPECT_EQ(requestBytes(post), "POST /a%20b/c?x=1&y=%2F HTTP/1.1\r\n"
                                  "Host: [::1]:8443\r\n"
                                  "Content-Type: application/json\r\nAccept: a\r\nAccept: b\r\n"
                                  "Connection: close\r\nAccept-Encoding: identity\r\nContent-Length: 2\r\n"
                                  "\r\n{}");

    HttpRequest get;
    get.url = QUrl("https://example.com");
    get.headers = {{"connection", "keep-alive"}, {"HOST", "other"}};
    // A header given by the caller replaces the default of the same name in any letter case, so
    // neither Host nor Connection is added twice. The empty path becomes "/", and a GET without a
    // body gets no Content-Length.
    EXPECT_EQ(requestBytes(get), "GET / HTTP/1.1\r\nconnection: keep-alive\r\nHOST: other\r\n"
                                 "Accept-Encoding: identity\r\n\r\n");

    HttpRequest emptyPut = get;
    emptyPut.method = "PUT";
    emptyPut.headers.clear();
    EXPECT_TRUE(requestBytes(emptyPut).contains("\r\nContent-Length: 0\r\n"));

    // Starts from an acceptable request and applies one change, so a refusal can only come from
    // that change.
    const auto refused = [](std::function<void(HttpRequest &)> change) {
        HttpRequest r;
        r.url = QUrl("https://example.com/");
        change(r);
        return r;
    };
    for (const HttpRequest &bad : {
             refused([](HttpRequest &r) { r.url = QUrl("http://example.com/"); }),
             refused([](HttpRequest &r) { r.url = QUrl("https:///path"); }),
             refused([](HttpRequest &r) { r.method = "GET /x"; }),
             refused([](HttpRequest &r) {
                 r.headers = {{"X-Token", "a\r\nInjected: 1"}};
             }),
             refused([](HttpRequest &r) {
                 r.headers = {{"Bad Name", "x"}};
             }),
         })
        EXPECT_THROW(requestBytes(bad), HttpFailure) << bad.url.toString().toStdString();
}

} // namespace
