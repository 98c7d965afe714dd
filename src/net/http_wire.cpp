/*
 * Turns a request into the bytes that go on the wire and reads the answer's lines and body framing
 * back. A request is checked whole before its first byte is built, so a refused one leaves nothing
 * half written. The status line and each header line are parsed on their own; method, status and
 * headers together then decide how the body ends, and a chunked body passes through a decoder that
 * keeps its place between feeds. A bad status or header line gives no value, while bad body
 * framing throws.
 */
#include "net/http_wire.h"

#include <algorithm>

namespace net {

namespace {

constexpr qsizetype longestChunkLine = 4096;

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    // The empty text is refused separately because all_of is true for an empty range.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// `most` caps the digit count, so that converting an accepted text cannot overflow the caller's
// integer type.
bool isDigits(QByteArrayView text, qsizetype most)
{
    return !text.isEmpty() && text.size() <= most &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

[[noreturn]] void malformed()
{
    throw HttpConnectionError("Malformed HTTP response");
}

bool hasName(const HttpHeaders &headers, QByteArrayView name)
{
    return firstHeader(headers, name).has_value();
}

QByteArray hostHeader(const QUrl &url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // QUrl gives an IPv6 host without brackets; they are put back so that its colons are not taken
    // for the one before the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    return host;
}

} // namespace

std::optional<QByteArray> firstHeader(const HttpHeaders &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers)
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

QByteArray requestBytes(const HttpRequest &request)
{
    const QUrl &url = request.url;
    if (!url.isValid() || url.scheme() != "https" || url.host().isEmpty())
        throw HttpFailure("HTTPS URL required");
    if (!isToken(request.method))
        throw HttpFailure("Invalid HTTP method");
    // A CR or LF in a value would end its line early, and the rest would be read as another header
    // or as the body.
    for (const auto &[name, value] : request.headers)
        if (!isToken(name) || value.contains('\r') || value.contains('\n') || value.contains('\0'))
            throw HttpFailure("Invalid HTTP header");

    // With an empty path and the query a=1 the target is "/?a=1". A fragment is not sent.
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();

    QByteArray bytes = request.method + ' ' + target + " HTTP/1.1\r\n";
    const auto add = [&bytes](QByteArrayView name, QByteArrayView value) {
        bytes += name;
        bytes += ": ";
        bytes += value;
        bytes += "\r\n";
    };
    if (!hasName(request.headers, "host"))
        add("Host", hostHeader(url));
    for (const auto &[name, value] : request.headers)
        add(name, value);
    if (!hasName(request.headers, "connection"))
        add("Connection", "close");
    if (!hasName(request.headers, "accept-encoding"))
        add("Accept-Encoding", "identity"); // the bytes counted are the bytes sent
    // These methods announce their length even when the body is empty, so a POST without one
    // carries "Content-Length: 0".
    const bool bodyExpected =
        request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if ((bodyExpected || !request.body.isEmpty()) && !hasName(request.headers, "content-length"))
        add("Content-Length", QByteArray::number(request.body.size()));
    bytes += "\r\n";
    bytes += request.body;
    return bytes;
}

std::optional<int> parseStatusLine(QByteArrayView line)
{
    // "HTTP/1.1 200" is 12 characters, the shortest line accepted. The size is tested before index
    // 8 is read, and the fixed positions below rely on it.
    if (!line.startsWith("HTTP/1.") || line.size() < 12 || line[8] != ' ')
        return std::nullopt;
    const char minor = line[7];
    const QByteArrayView code = line.sliced(9, 3);
    // With no leading zero, three digits give a status from 100 to 999.
    if ((minor != '0' && minor != '1') || !isDigits(code, 3) || code[0] == '0')
        return std::nullopt;
    if (line.size() > 12 && line[12] != ' ')
        return std::nullopt;
    return code.toInt();
}

std::optional<HttpHeader> parseHeaderLine(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    // The name must be a token right up to the colon, so a blank before the colon or a
    // continuation line that starts with a blank is malformed.
    if (colon <= 0 || !isToken(line.first(colon)))
        return std::nullopt;
    return HttpHeader(line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray());
}

BodyLength bodyLength(QByteArrayView method, int status, const HttpHeaders &headers)
{
    // These answers have no body whatever their headers declare; waiting for a declared length
    // here would stall.
    if (method == "HEAD" || status < 200 || status == 204 || status == 304)
        return {BodyFraming::none, 0};
    QByteArray codings;
    std::optional<qint64> declared;
    for (const auto &[name, value] : headers) {
        if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            // Repeated headers are joined into one list, since only the last coding decides the
            // framing: ",gzip, chunked" ends in chunked.
            codings += ',' + value;
        } else if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            // A repeated length is accepted when all its values agree: "5, 5" gives 5, "5, 6"
            // throws. Up to 18 digits always fit a qint64.
            for (const QByteArray &part : value.split(',')) {
                const QByteArray digits = part.trimmed();
                if (!isDigits(digits, 18) || (declared && *declared != digits.toLongLong()))
                    malformed();
                declared = digits.toLongLong();
            }
        }
    }
    // Transfer-Encoding wins over a declared length. When its last coding is not chunked, only the
    // closing of the connection marks the end.
    if (!codings.isEmpty()) {
        const bool chunked = codings.split(',').last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0;
        return {chunked ? BodyFraming::chunked : BodyFraming::untilClose, 0};
    }
    if (declared)
        return {BodyFraming::length, *declared};
    return {BodyFraming::untilClose, 0};
}

// Line states collect bytes in `line` up to a newline; the data state copies in bulk. Both `line`
// and `remaining` outlive the call, so a piece may end anywhere. "4", "Wiki", an empty line, "0"
// and an empty line pass through size, data, dataEnd, size, trailer and done, and output "Wiki".
void ChunkedDecoder::feed(QByteArrayView input, QByteArray &output)
{
    qsizetype i = 0;
    while (i < input.size() && state != State::done) {
        if (state == State::data) {
            // Takes what the chunk still lacks or what the input still holds, whichever is less.
            const qsizetype n = qsizetype(std::min<qint64>(remaining, input.size() - i));
            output.append(input.sliced(i, n));
            i += n;
            remaining -= n;
            if (remaining == 0)
                state = State::dataEnd;
            continue;
        }
        const char c = input[i++];
        if (c != '\n') {
            // Bounds the memory a line without a newline can take, also when it arrives over many
            // feeds.
            if (line.size() >= longestChunkLine)
                malformed();
            line.append(c);
            continue;
        }
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray text = std::exchange(line, QByteArray());
        switch (state) {
        case State::size: {
            const qsizetype semicolon = text.indexOf(';');
            const QByteArray digits = (semicolon < 0 ? text : text.first(semicolon)).trimmed();
            const bool hex = std::all_of(digits.begin(), digits.end(), [](char d) {
                return (d >= '0' && d <= '9') || (d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F');
            });
            // An extension after the semicolon is dropped, so "1A;x=y" gives 26. Fifteen hex
            // digits stay below 2^60 and fit `remaining`.
            if (digits.isEmpty() || digits.size() > 15 || !hex)
                malformed();
            remaining = digits.toLongLong(nullptr, 16);
            state = remaining == 0 ? State::trailer : State::data;
            break;
        }
        case State::dataEnd:
            // Only an empty line may follow the data; anything else means the chunk was longer
            // than its stated size.
            if (!text.isEmpty())
                malformed();
            state = State::size;
            break;
        case State::trailer:
            // Trailer lines are read and dropped; the first empty one ends the body.
            if (text.isEmpty())
                state = State::done;
            break;
        case State::data:
        case State::done:
            break;
        }
    }
}

} // namespace net
