#pragma once

#include "net/http_client.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The bytes of HTTP/1.1 as the client writes and reads them.
namespace net {

// The request head and body as sent. Throws HttpFailure for a URL that is not https or a method or
// header that would break the head.
QByteArray requestBytes(const HttpRequest &request);

// "HTTP/1.1 200 OK" gives 200; none when the line is not an HTTP/1.x status line.
std::optional<int> parseStatusLine(QByteArrayView line);
// "Name: value" gives the name as sent and the value without surrounding blanks; none when malformed.
std::optional<HttpHeader> parseHeaderLine(QByteArrayView line);

enum class BodyFraming { none, length, chunked, untilClose };
struct BodyLength
{
    BodyFraming framing = BodyFraming::untilClose;
    qint64 length = 0; // declared, with BodyFraming::length
};
// How the body of an answer with `status` to `method` ends. Throws HttpConnectionError when
// Content-Length is malformed or repeated with other values.
BodyLength bodyLength(QByteArrayView method, int status, const HttpHeaders &headers);

// Takes the body out of "Transfer-Encoding: chunked" bytes fed in pieces of any size.
class ChunkedDecoder
{
public:
    // Appends the body bytes of `input` to `output`; input after the last chunk and its trailer is
    // ignored. Throws HttpConnectionError on malformed framing.
    void feed(QByteArrayView input, QByteArray &output);
    bool finished() const { return state == State::done; }

private:
    enum class State { size, data, dataEnd, trailer, done };
    State state = State::size;
    QByteArray line;
    qint64 remaining = 0;
};

} // namespace net
