/*
 * Carries each HTTPS request over a TLS connection of its own and hands the answer to coroutines,
 * whole or as a stream. HttpClient::start makes an HttpExchange, which socket and timer signals
 * move from connect through head and body to done. The coroutines check its state and, when there
 * is nothing for them yet, await changed() until wake() resumes them. A failure is stored in the
 * exchange and rethrown in the coroutine. The client holds weak references, so an exchange lives
 * as long as the coroutine or stream using it.
 */
#include "net/http_client.h"

#include "net/http_wire.h"

#include <QCoreApplication>
#include <QSslSocket>

#include <algorithm>
#include <coroutine>
#include <exception>

namespace net {

namespace {

// Bounds the status line and headers together, interim answers included, and is also the least
// read buffer a socket gets.
constexpr qint64 longestHead = qint64(64) * 1024;

const char *stageName(HttpStage stage)
{
    switch (stage) {
    case HttpStage::connect:
        return "HTTP connection timed out";
    case HttpStage::head:
        return "HTTP response head timed out";
    case HttpStage::body:
        return "HTTP body timed out";
    }
    return "HTTP request timed out";
}

QSslConfiguration tlsConfiguration(const QList<QSslCertificate> &extraCas)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!extraCas.isEmpty()) {
        // Read when extra certificates are first given, then kept for the life of the process.
        // Setting a list replaces the default one, so the system's must be joined in.
        static const QList<QSslCertificate> systemCas =
            QSslConfiguration::systemCaCertificates(); // slow to read
        tls.setCaCertificates(systemCas + extraCas);
    }
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The parser here reads HTTP/1.1 text, so no other protocol is offered in the handshake.
    tls.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
    return tls;
}

} // namespace

HttpTimeout::HttpTimeout(HttpStage which) : HttpFailure(stageName(which)), stage(which) {}

HttpStatusError::HttpStatusError(int answered)
    : HttpFailure("Unexpected HTTP status " + std::to_string(answered)), status(answered)
{
}

HttpTooLarge::HttpTooLarge(std::optional<qint64> stated)
    : HttpFailure("HTTP body too large"), declared(stated)
{
}

HttpLengthError::HttpLengthError(qint64 stated) : HttpFailure("Unexpected HTTP body length"), declared(stated)
{
}

HttpAborted::HttpAborted() : HttpFailure("HTTP client closed") {}

// ---------------------------------------------------------------- one request on its own connection

class HttpExchange final : public QObject
{
public:
    HttpExchange(HttpRequest request, bool streaming, Clock &clock);
    ~HttpExchange() override;

    void begin(const QSslConfiguration &tls);
    void fail(std::exception_ptr error);

    // Once true it stays true, with one outcome: fail() does nothing on a settled exchange, and
    // finish() is reached only from an unsettled one.
    bool settled() const { return failure || phase == Phase::done; }
    // `done` counts as well, since a short or empty body can end before the waiting coroutine gets
    // to look.
    bool headArrived() const { return phase == Phase::body || phase == Phase::done; }
    // Streams: the next body bytes at hand, at most `most`; empty when none are.
    QByteArray take(qint64 most);

    // Points at the state rather than holding it: GCC 12 may copy an awaiter.
    struct Awaiter
    {
        HttpExchange *exchange;
        // A wake that came while nobody waited is remembered here, so the await goes straight on
        // instead of missing it.
        bool await_ready() const noexcept { return exchange->wakePending; }
        // There is room for one waiter; a second await at the same time would overwrite the first
        // handle.
        void await_suspend(std::coroutine_handle<> h) noexcept { exchange->waiter = h; }
        void await_resume() noexcept { exchange->wakePending = false; }
    };
    Awaiter changed() { return Awaiter{this}; }

    const HttpRequest request;
    HttpResponse response;
    std::exception_ptr failure;

private:
    enum class Phase { connect, head, body, done };

    void onEncrypted();
    void onReadable();
    void onClosed();
    void readHead();
    void headDone(int answered);
    QByteArray pull(qint64 most);
    void drain();
    void settleIfEnded();
    void finish();
    void wake();
    template <typename Failure> void fail(Failure error) { fail(std::make_exception_ptr(std::move(error))); }

    const bool streaming;
    Phase phase = Phase::connect;
    QSslSocket *socket = nullptr;
    ClockTimer *timer;

    qint64 headBytes = 0;
    std::optional<int> status;
    HttpHeaders headers;

    BodyLength length;
    qint64 remaining = 0; // of a declared length
    ChunkedDecoder chunks;
    qint64 delivered = 0; // body bytes given to a stream's reader
    bool bodyEnded = false;
    bool peerClosed = false;

    std::coroutine_handle<> waiter;
    bool wakePending = false;
};

HttpExchange::HttpExchange(HttpRequest r, bool stream, Clock &clock)
    : request(std::move(r)), streaming(stream), timer(clock.createTimer(this))
{
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, [this] {
        // One timer serves the three phases, so the phase it runs out in tells which limit was
        // passed.
        const HttpStage stage = phase == Phase::connect ? HttpStage::connect
                                : phase == Phase::head  ? HttpStage::head
                                                        : HttpStage::body;
        fail(HttpTimeout(stage));
    });
}

HttpExchange::~HttpExchange()
{
    if (socket) {
        // Cut off first, so that the signals abort() sends do not reach an object being destroyed.
        socket->disconnect(this);
        socket->abort();
    }
}

void HttpExchange::begin(const QSslConfiguration &tls)
{
    QByteArray bytes;
    // A request that cannot be built ends as a stored failure, which the caller meets when
    // awaiting. No socket exists yet, which is why fail() tests for one.
    try {
        if (!streaming && !request.maxBody)
            throw std::logic_error("A buffered HTTP request needs a body cap");
        bytes = requestBytes(request);
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    socket = new QSslSocket(this);
    socket->setSslConfiguration(tls);
    // The socket stops reading when this much lies unread, which holds back the server when a
    // stream's reader is slow. A smaller buffer than the longest head could stall before the head
    // was complete.
    socket->setReadBufferSize(std::max(request.readBufferSize, longestHead));
    connect(socket, &QSslSocket::encrypted, this, [this, bytes] {
        if (phase != Phase::connect)
            return;
        // The request is written only after the handshake, so the head limit covers sending it as
        // well as waiting for the answer.
        phase = Phase::head;
        timer->start(request.limits.head);
        socket->write(bytes);
    });
    connect(socket, &QIODevice::readyRead, this, &HttpExchange::onReadable);
    connect(socket, &QAbstractSocket::disconnected, this, &HttpExchange::onClosed);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // After the handshake a closing peer ends the body; `disconnected` follows with what is left.
        if (error != QAbstractSocket::RemoteHostClosedError || phase == Phase::connect)
            fail(HttpConnectionError(socket->errorString().toStdString()));
    });
    // Covers name look-up, connection and TLS handshake together, as the phase changes only once
    // the link is encrypted.
    timer->start(request.limits.connect);
    socket->connectToHostEncrypted(request.url.host(QUrl::FullyEncoded), quint16(request.url.port(443)));
}

void HttpExchange::fail(std::exception_ptr error)
{
    if (settled())
        return;
    failure = std::move(error);
    timer->stop();
    if (socket) {
        // Disconnected before abort(), whose own signals would otherwise come back into this
        // object.
        socket->disconnect(this);
        socket->abort(); // whatever of the answer is left stays unread
    }
    wake();
}

// Needs an open socket and an unsettled exchange. Whatever the socket still buffers is lost, so
// the body must have been taken out before.
void HttpExchange::finish()
{
    phase = Phase::done;
    timer->stop();
    socket->disconnect(this);
    socket->abort(); // a cut body's rest stays unread
    wake();
}

// Resumes the waiting coroutine from the event loop, never inside a signal of the socket or timer.
void HttpExchange::wake()
{
    wakePending = true;
    // Taking the handle out means that a second wake before the queued call runs finds no waiter,
    // so the coroutine is not resumed twice.
    if (auto h = std::exchange(waiter, {}))
        // qt-false-positive(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object it makes
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
}

void HttpExchange::onReadable()
{
    if (settled())
        return;
    if (phase == Phase::head)
        readHead();
    // Goes on after readHead() in the same call: body bytes may have come along with the head, and
    // no further signal is promised for them.
    if (phase != Phase::body || settled())
        return;
    // With idleBody the limit bounds the silence between arrivals; without it, the time for the
    // whole body counted from the head.
    if (request.limits.idleBody)
        timer->start(request.limits.body);
    // A stream's bytes stay in the socket until take() asks for them.
    if (!streaming)
        drain();
    settleIfEnded();
    wake();
}

void HttpExchange::onClosed()
{
    if (settled())
        return;
    peerClosed = true;
    onReadable(); // what arrived with the close
    if (settled())
        return;
    // In the body phase a stream may still have unread bytes, so the exchange stays open and
    // take() settles it once they are gone.
    if (phase == Phase::connect || phase == Phase::head)
        fail(HttpConnectionError("Connection closed before the response head"));
}

void HttpExchange::readHead()
{
    // Works on complete lines; a partial one stays in the socket until more arrives.
    while (phase == Phase::head && socket->canReadLine()) {
        QByteArray line = socket->readLine();
        headBytes += line.size();
        if (headBytes > longestHead)
            return fail(HttpConnectionError("HTTP response head too large"));
        // A line ending in a bare "\n" is accepted too.
        line.chop(line.endsWith("\r\n") ? 2 : 1);
        if (!status) {
            status = parseStatusLine(line);
            if (!status)
                return fail(HttpConnectionError("Malformed HTTP response"));
        } else if (line.isEmpty()) {
            // 100 or 103 is followed by another head, so reading goes on. 101 is the exception
            // below 200: no further answer comes after it.
            if (*status >= 200 || *status == 101)
                return headDone(*status);
            status.reset(); // an interim answer: the real one follows
            headers.clear();
        } else if (line.startsWith(' ') || line.startsWith('\t')) {
            if (headers.isEmpty())
                return fail(HttpConnectionError("Malformed HTTP response"));
            // A line that starts with a blank continues the previous header's value, joined by one
            // space.
            headers.last().second += ' ' + line.trimmed();
        } else if (std::optional<HttpHeader> header = parseHeaderLine(line)) {
            headers.append(std::move(*header));
        } else {
            return fail(HttpConnectionError("Malformed HTTP response"));
        }
    }
    // Catches an unfinished line that has used up the allowance: after 60000 bytes of head, 5536
    // more without a line end fail. Otherwise a full buffer would sit there until the timeout.
    if (phase == Phase::head && socket->bytesAvailable() >= longestHead - headBytes)
        fail(HttpConnectionError("HTTP response head too large"));
}

void HttpExchange::headDone(int answered)
{
    response.status = answered;
    response.headers = std::move(headers);
    // Refused before the body is looked at, so an error page is not read.
    if (!request.accepted.contains(response.status))
        return fail(HttpStatusError(response.status));
    try {
        length = bodyLength(request.method, response.status, response.headers);
    } catch (...) {
        return fail(std::current_exception());
    }
    if (length.framing == BodyFraming::length) {
        if (request.expectedLength && length.length != *request.expectedLength)
            return fail(HttpLengthError(length.length));
        // A declared length over the cap fails before a body byte is read, unless the caller
        // accepts a cut body.
        if (request.maxBody && length.length > *request.maxBody && !request.cutBody)
            return fail(HttpTooLarge(length.length));
        remaining = length.length;
    }
    // An empty body is over already; the settleIfEnded() call in onReadable() then finishes the
    // exchange.
    bodyEnded =
        length.framing == BodyFraming::none || (length.framing == BodyFraming::length && remaining == 0);
    phase = Phase::body;
    timer->start(request.limits.body);
    wake();
}

// Takes the next body bytes out of the socket and notes in bodyEnded when the framing says they
// are the last. An empty result means nothing is at hand, the body is over or decoding failed.
// With untilClose the end is left to settleIfEnded().
QByteArray HttpExchange::pull(qint64 most)
{
    QByteArray out;
    switch (length.framing) {
    case BodyFraming::none:
        bodyEnded = true;
        break;
    case BodyFraming::length:
        out = socket->read(std::min(most, remaining));
        remaining -= out.size();
        bodyEnded = remaining == 0;
        break;
    case BodyFraming::untilClose:
        out = socket->read(most);
        break;
    case BodyFraming::chunked:
        try {
            // Input can be used up without yielding body bytes, as with a chunk's size line.
            // Stopping there would look like "nothing at hand" while bytes still wait.
            while (out.isEmpty() && !chunks.finished() && socket->bytesAvailable() > 0)
                chunks.feed(socket->read(most), out);
        } catch (...) {
            fail(std::current_exception());
            return QByteArray();
        }
        bodyEnded = chunks.finished();
        break;
    }
    return out;
}

void HttpExchange::drain()
{
    const qint64 cap = request.maxBody.value_or(0); // begin() refuses a buffered request without one
    while (!settled() && !bodyEnded) {
        // Asks for one byte beyond the cap to tell a full body from one that is too long: with a
        // cap of 100 and 100 bytes held, one more byte proves the excess.
        const QByteArray part = pull(cap + 1 - response.body.size());
        if (part.isEmpty())
            return;
        response.body += part;
        if (response.body.size() > cap) {
            if (!request.cutBody)
                return fail(HttpTooLarge(std::nullopt));
            response.body.truncate(cap);
            response.cut = true;
            bodyEnded = true;
        }
    }
}

QByteArray HttpExchange::take(qint64 most)
{
    if (settled() || phase != Phase::body)
        return QByteArray();
    const std::optional<qint64> cap = request.maxBody;
    // The same extra byte as in drain(): with a cap of 100, 90 delivered and 50 wanted, 11 are
    // pulled. If all 11 come, one is chopped off and the reader gets 10.
    QByteArray part = pull(cap ? std::min(most, *cap + 1 - delivered) : most);
    delivered += part.size();
    if (cap && delivered > *cap) {
        if (!request.cutBody) {
            fail(HttpTooLarge(std::nullopt));
            return QByteArray();
        }
        part.chop(delivered - *cap);
        delivered = *cap;
        response.cut = true;
        bodyEnded = true;
    }
    if (!part.isEmpty() && request.limits.idleBody)
        timer->start(request.limits.body);
    // Taking the last bytes may complete the body with no further socket signal to notice it. The
    // part is still returned when this settles the exchange.
    settleIfEnded();
    return part;
}

void HttpExchange::settleIfEnded()
{
    if (settled() || phase != Phase::body)
        return;
    if (bodyEnded)
        return finish();
    // After a close, bytes still in the socket belong to the body and must be read before the end
    // is judged.
    if (!peerClosed || socket->bytesAvailable() > 0)
        return;
    // Here the close is the regular end; with a declared length or chunks it means that part of
    // the body is missing.
    if (length.framing == BodyFraming::untilClose)
        return finish();
    fail(HttpConnectionError("Connection closed before the end of the body"));
}

// ---------------------------------------------------------------- waiting for an exchange

namespace {

QCoro::Task<HttpResponse> wholeResponse(std::shared_ptr<HttpExchange> exchange)
{
    // A wake says only that something changed, perhaps just the head, so the state is checked
    // again each time.
    while (!exchange->settled())
        co_await exchange->changed();
    if (exchange->failure)
        std::rethrow_exception(exchange->failure);
    co_return std::move(exchange->response);
}

QCoro::Task<std::unique_ptr<HttpStream>> streamAfterHead(std::shared_ptr<HttpExchange> exchange)
{
    while (!exchange->failure && !exchange->headArrived())
        co_await exchange->changed();
    if (exchange->failure)
        std::rethrow_exception(exchange->failure);
    co_return std::make_unique<HttpStream>(std::move(exchange));
}

// An empty result tells the reader that the body is over, so when nothing is at hand yet this
// waits instead of returning.
QCoro::Task<QByteArray> nextPart(std::shared_ptr<HttpExchange> exchange, qint64 most)
{
    for (;;) {
        const QByteArray part = exchange->take(most);
        if (!part.isEmpty())
            co_return part;
        if (exchange->failure)
            std::rethrow_exception(exchange->failure);
        if (exchange->settled())
            co_return QByteArray();
        co_await exchange->changed();
    }
}

} // namespace

HttpStream::HttpStream(std::shared_ptr<HttpExchange> x) : exchange(std::move(x)) {}

HttpStream::~HttpStream() = default;

int HttpStream::status() const
{
    return exchange->response.status;
}

const HttpHeaders &HttpStream::headers() const
{
    return exchange->response.headers;
}

QCoro::Task<QByteArray> HttpStream::read(qint64 most)
{
    // At least one byte is asked for; a request for none would come back empty and be taken for
    // nothing at hand.
    return nextPart(exchange, std::max<qint64>(most, 1));
}

// ---------------------------------------------------------------- the client

HttpClient::HttpClient(Clock &c, QObject *parent) : QObject(parent), clock(c), tls(tlsConfiguration({})) {}

HttpClient::~HttpClient()
{
    // Coroutines still waiting end with HttpAborted instead of being left suspended.
    endAll();
}

void HttpClient::setExtraCaCertificates(const QList<QSslCertificate> &certificates)
{
    // Exchanges already begun keep the configuration they were given.
    tls = tlsConfiguration(certificates);
}

void HttpClient::setExtraCaFile(const QString &pemPath)
{
    setExtraCaCertificates(QSslCertificate::fromPath(pemPath));
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    // Not a coroutine itself: the exchange is started before the task is returned.
    return wholeResponse(start(std::move(request), false));
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpClient::open(HttpRequest request)
{
    return streamAfterHead(start(std::move(request), true));
}

void HttpClient::abortAll()
{
    // Stays set, so later requests on this client fail without connecting.
    closed = true;
    endAll();
}

void HttpClient::endAll()
{
    // The list is emptied before the loop walks it. Exchanges that have already settled ignore the
    // call.
    for (const std::weak_ptr<HttpExchange> &weak : std::exchange(running, {}))
        if (const std::shared_ptr<HttpExchange> exchange = weak.lock())
            exchange->fail(std::make_exception_ptr(HttpAborted()));
}

std::shared_ptr<HttpExchange> HttpClient::start(HttpRequest request, bool streaming)
{
    auto exchange = std::make_shared<HttpExchange>(std::move(request), streaming, clock);
    if (closed) {
        exchange->fail(std::make_exception_ptr(HttpAborted()));
        return exchange;
    }
    // Drops entries whose exchange is gone, so the list does not grow with each request made.
    std::erase_if(running, [](const std::weak_ptr<HttpExchange> &weak) { return weak.expired(); });
    running.push_back(exchange);
    exchange->begin(tls);
    return exchange;
}

} // namespace net
