#pragma once

#include "net/clock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// HTTPS/1.1 with a time limit per stage, a byte cap, no redirects and unwanted answers left unread.
namespace net {

using HttpHeader = std::pair<QByteArray, QByteArray>;
using HttpHeaders = QList<HttpHeader>;

// The first value of `name` among `headers`, names compared without case.
std::optional<QByteArray> firstHeader(const HttpHeaders &headers, QByteArrayView name);

enum class HttpStage { connect, head, body };

struct HttpFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A stage took longer than its limit.
struct HttpTimeout : HttpFailure
{
    explicit HttpTimeout(HttpStage stage);
    HttpStage stage;
};

// Refused, reset, TLS refused, closed early, or an answer that is not HTTP/1.x.
struct HttpConnectionError : HttpFailure
{
    using HttpFailure::HttpFailure;
};

// The status is not one the request accepts; nothing of the body was read.
struct HttpStatusError : HttpFailure
{
    explicit HttpStatusError(int status);
    int status;
};

// The body is longer than the cap: declared so at the head (then nothing was read), or counted.
struct HttpTooLarge : HttpFailure
{
    explicit HttpTooLarge(std::optional<qint64> declared);
    std::optional<qint64> declared; // none: found while reading
};

// The declared length is not the expected one; nothing of the body was read.
struct HttpLengthError : HttpFailure
{
    explicit HttpLengthError(qint64 declared);
    qint64 declared;
};

// The client was closed (abortAll or its end) before or while the request ran.
struct HttpAborted : HttpFailure
{
    HttpAborted();
};

struct HttpLimits
{
    std::chrono::milliseconds connect{7000}; // from the start until the TLS connection stands
    std::chrono::milliseconds head{7000};    // from then until the status line and headers
    std::chrono::milliseconds body{7000};    // from then until the whole body ...
    bool idleBody = false;                   // ... or, when set, the longest silence between chunks
};

struct HttpStatusRange
{
    int first = 200;
    int last = 299;
    bool contains(int status) const { return status >= first && status <= last; }
    static constexpr HttpStatusRange any() { return {100, 999}; }
};

struct HttpRequest
{
    QByteArray method = "GET";
    QUrl url; // https only
    // Host, Connection: close, Accept-Encoding: identity and Content-Length are added unless given.
    HttpHeaders headers;
    QByteArray body;
    HttpLimits limits;
    HttpStatusRange accepted;
    std::optional<qint64> maxBody;        // the body cap; a buffered request needs one
    bool cutBody = false;                 // a longer body is cut at the cap (the rest not read), not refused
    std::optional<qint64> expectedLength; // a declared Content-Length other than this is refused unread
    qint64 readBufferSize = qint64(256) * 1024; // held while a stream's reader is busy; 64 KiB at least
};

struct HttpResponse
{
    int status = 0;
    HttpHeaders headers; // as received, in order; a repeated name stays apart
    QByteArray body;
    bool cut = false; // the body was longer than the cap and ends there

    std::optional<QByteArray> header(QByteArrayView name) const { return firstHeader(headers, name); }
};

class HttpExchange;

// A response whose head has arrived; the body is read piece by piece. Destroying it closes the
// connection, whatever of the body is left unread.
class HttpStream
{
public:
    explicit HttpStream(std::shared_ptr<HttpExchange> exchange);
    ~HttpStream();
    HttpStream(const HttpStream &) = delete;
    HttpStream &operator=(const HttpStream &) = delete;

    int status() const;
    const HttpHeaders &headers() const;
    std::optional<QByteArray> header(QByteArrayView name) const { return firstHeader(headers(), name); }

    // The next bytes of the body, at most `most`; empty at its end. Throws HttpFailure. One read at a time.
    QCoro::Task<QByteArray> read(qint64 most);

private:
    std::shared_ptr<HttpExchange> exchange;
};

// One client: its TLS trust, its clock, and the requests it runs. Each request has a connection of its
// own. Requests end with their client: a request whose client is gone fails with HttpAborted.
class HttpClient : public QObject
{
    Q_OBJECT
public:
    explicit HttpClient(Clock &clock = SystemClock::instance(), QObject *parent = nullptr);
    ~HttpClient() override;

    // Trusted besides the system's CAs, for requests started from now on.
    void setExtraCaCertificates(const QList<QSslCertificate> &certificates);
    void setExtraCaFile(const QString &pemPath);

    // The whole answer, its body read up to the cap.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    // The answer once its head has arrived and passed the status and length checks.
    QCoro::Task<std::unique_ptr<HttpStream>> open(HttpRequest request);

    // Ends every request in flight; requests started later fail at once.
    void abortAll();
    bool isClosed() const { return closed; }

private:
    std::shared_ptr<HttpExchange> start(HttpRequest request, bool streaming);
    void endAll();

    Clock &clock;
    QSslConfiguration tls;
    std::vector<std::weak_ptr<HttpExchange>> running;
    bool closed = false;
};

} // namespace net
