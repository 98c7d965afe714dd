// libFuzzer target: an HTTP/1.1 answer as the client reads it. The first byte chooses the request
// method (bit 0: HEAD) and, with the second, seeds the cuts of the body into pieces; the rest is the
// answer: status line, header lines up to the empty line, then the body.
// Properties: status codes of three digits from 100; header names are tokens and values carry no
// surrounding blanks or line breaks; a declared length is never negative; the chunked decoder gives
// the same body and the same verdict whether the bytes come at once or in pieces, never more body
// than it was given, and ends only on its last chunk.
#include "fuzz/fuzz_support.h"
#include "net/http_wire.h"

#include <QList>

#include <random>

using fuzz::check;

namespace {
// The decoder's result for `body`: what it gave, whether it refused the framing, and whether it ended.
struct Decoded
{
    QByteArray output;
    bool refused = false;
    bool finished = false;
    bool operator==(const Decoded &) const = default;
};

Decoded decode(const QList<QByteArrayView> &pieces)
{
    Decoded result;
    net::ChunkedDecoder decoder;
    try {
        for (const QByteArrayView piece : pieces)
            decoder.feed(piece, result.output);
    } catch (const net::HttpConnectionError &) {
        result.refused = true;
    }
    result.finished = decoder.finished();
    return result;
}

QList<QByteArrayView> cut(QByteArrayView bytes, unsigned seed)
{
    std::minstd_rand random(seed);
    QList<QByteArrayView> pieces;
    qsizetype at = 0;
    while (at < bytes.size()) {
        // Mostly small pieces, now and then an empty one or a long one.
        const qsizetype wanted = random() % 8 == 0 ? qsizetype(random() % 600) : qsizetype(random() % 5);
        const qsizetype n = std::min(wanted, bytes.size() - at);
        pieces.append(bytes.sliced(at, n));
        at += n;
    }
    return pieces;
}

void checkChunked(QByteArrayView body, unsigned seed)
{
    const Decoded whole = decode({body});
    const Decoded pieces = decode(cut(body, seed));
    QList<QByteArrayView> singles;
    for (qsizetype i = 0; i < body.size(); ++i)
        singles.append(body.sliced(i, 1));
    const Decoded bytes = decode(singles);
    check(whole == pieces && whole == bytes, "chunked bytes in pieces decode as they do at once");
    check(whole.output.size() <= body.size(), "no more body than bytes");
    check(!(whole.finished && whole.refused), "finished or refused, not both");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArrayView method = data[0] & 1 ? "HEAD" : "GET";
    const unsigned seed = unsigned(data[0]) << 8 | data[1];
    const QByteArray answer = fuzz::bytesOf(data + 2, size - 2);

    // The head, as the client splits it into lines.
    qsizetype at = 0;
    std::optional<int> status;
    net::HttpHeaders headers;
    while (at < answer.size()) {
        const qsizetype end = answer.indexOf('\n', at);
        if (end < 0)
            break;
        QByteArrayView line = QByteArrayView(answer).sliced(at, end - at);
        at = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!status) {
            status = net::parseStatusLine(line);
            if (!status)
                return 0;
            check(*status >= 100 && *status <= 999, "a status of three digits from 100");
            check(line.startsWith("HTTP/1.0 ") || line.startsWith("HTTP/1.1 "), "an HTTP/1.x status line");
            continue;
        }
        if (line.isEmpty())
            break;
        const std::optional<net::HttpHeader> header = net::parseHeaderLine(line);
        if (!header)
            continue;
        const auto &[name, value] = *header;
        check(!name.isEmpty() && !name.contains(':') && !name.contains(' '), "a header name is a token");
        check(value == value.trimmed(), "a header value has no surrounding blanks");
        check(!value.contains('\n'), "a header value holds no line feed");
        headers.append(*header);
    }

    const QByteArrayView body = QByteArrayView(answer).sliced(at);
    if (status) {
        try {
            const net::BodyLength length = net::bodyLength(method, *status, headers);
            check(length.length >= 0, "a declared length is not negative");
            check(length.framing == net::BodyFraming::length || length.length == 0,
                  "a length only with length framing");
            if (method == "HEAD")
                check(length.framing == net::BodyFraming::none, "no body after HEAD");
        } catch (const net::HttpConnectionError &) {
        }
    }
    // Every body goes through the decoder, whatever the head said: it must stand any bytes.
    checkChunked(body, seed);
    return 0;
}
