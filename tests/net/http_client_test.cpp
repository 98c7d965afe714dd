/*
 * Runs the HTTP client against a local HTTPS server and a clock the tests move by hand. The server
 * plays the difficult peer: it stalls, declares wrong lengths, sends in chunks or holds the body
 * back. Limits are tested by advancing the clock, while bytes still travel in real time, so tests
 * first spin the event loop until the server or client has reached the wanted point and then step
 * the clock. Results come through runTask when a request can simply be waited for, and through
 * Started when the clock must move while it runs.
 */
#include "net/http_client.h"

#include "testsupport/https_server.h"
#include "testsupport/manual_clock.h"
#include "testsupport/test_support.h"

#include <QCoreApplication>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace net;

namespace {

// A task left running while the test moves the clock; result() waits for its end.
template <typename T> class Started
{
public:
    // QCoro tasks start at once, so the request is already under way when the constructor returns.
    // The wrapper gets its own copy of the state pointer.
    explicit Started(QCoro::Task<T> task) : running(wrap(std::move(task), state)) {}

    bool done() const { return state->done; }
    // Waits up to 20 s of real time, whatever the manual clock says. The value is moved out, so a
    // second call on the same object would find it moved from.
    T result()
    {
        if (!spinUntil([this] { return state->done; }, 20s))
            throw std::runtime_error("task did not finish in time");
        if (state->error)
            std::rethrow_exception(state->error);
        return std::move(*state->value);
    }

private:
    // Shared between this object and the wrapper coroutine, so a wrapper that resumes late still
    // has somewhere valid to write.
    struct State
    {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    // Static, with both arguments by value: they live in the coroutine frame, and the coroutine
    // never touches the Started object, which may be moved or gone by then.
    static QCoro::Task<> wrap(QCoro::Task<T> task, std::shared_ptr<State> s)
    {
        try {
            s->value.emplace(co_await task);
        } catch (...) {
            // Kept for result() to throw again, so that a failure surfaces in the test at the
            // point where it is asked for.
            s->error = std::current_exception();
        }
        // Set last, after the value or the error is in place, because result() reads them as soon
        // as it sees this flag.
        s->done = true;
    }

    // Must be declared before running: members are initialized in this order, and the constructor
    // hands this pointer to the wrapper that running holds.
    std::shared_ptr<State> state = std::make_shared<State>();
    QCoro::Task<> running;
};

// The exception of type E that `run` throws; none when it throws nothing or something else.
template <typename E, typename F> std::optional<E> thrown(F &&run)
{
    // Any other exception is swallowed and looks the same as none, so callers must check the
    // result. The exception is returned as a copy of type E.
    try {
        run();
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// Throws the stored exception again to reuse the type matching of thrown(). The pointer must not
// be null, as rethrowing a null one is undefined.
template <typename E> std::optional<E> as(const std::exception_ptr &error)
{
    return thrown<E>([&] { std::rethrow_exception(error); });
}

// Lets queued work (a coroutine woken by a timer that just fired) run.
void settle()
{
    // Two passes, so that events queued while the first one runs are handled as well.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Neighbouring bytes differ and the text repeats after 26 letters, so a comparison shows lost,
// doubled or swapped pieces, which a body of equal bytes would hide. A shorter pattern is always a
// prefix of a longer one, so a cut body can be compared with pattern(cap).
QByteArray pattern(qsizetype size)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < size; ++i)
        bytes += char('a' + i % 26);
    return bytes;
}

// Members are destroyed in reverse order, so the client goes first, while the clock it was built
// on and the server it talks to still exist.
struct ClientFixture : ::testing::Test
{
    TestHttpsServer server;
    ManualClock clock;
    HttpClient client{clock};

    // The server's certificate is trusted through this file alone; a client without it fails to
    // connect.
    ClientFixture() { client.setExtraCaFile(server.caPath()); }

    HttpRequest get(const QString &path, std::optional<qint64> cap = 1000) const
    {
        HttpRequest r;
        r.url = server.url(path);
        r.maxBody = cap;
        // In order: connect, head and body limits, and whether the body limit is an idle one. The
        // three differ, so a stage that used the wrong limit would end at the wrong time.
        r.limits = HttpLimits{3s, 5s, 7s, false};
        return r;
    }

    // The body of a stream read to its end in pieces of at most `most` bytes.
    QByteArray readAll(HttpStream &stream, qint64 most)
    {
        // An empty piece marks the end of the body, so the loop relies on read() never giving an
        // empty piece in the middle.
        QByteArray all;
        for (;;) {
            const QByteArray part = runTask(stream.read(most));
            EXPECT_LE(part.size(), most);
            if (part.isEmpty())
                return all;
            all += part;
        }
    }
};

TEST_F(ClientFixture, SendsTheRequestAndKeepsRepeatedHeadersApart)
{
    // The route answers with what arrived, so the response shows that method and body both reached
    // the server.
    server.route("/echo", [](const TestRequest &request) {
        TestResponse r;
        // Same name in two spellings, one value with a comma: joining repeated headers into one
        // comma-separated value would make the two impossible to tell apart.
        r.headers = {{"Profile-Title", "first, with a comma"}, {"X-Other", "1"}, {"profile-title", "second"}};
        r.body = request.method + " " + request.body;
        return r;
    });
    // The escaped space must arrive as %20 in the target, neither decoded nor escaped twice.
    HttpRequest post = get("/echo?q=a%20b");
    post.method = "POST";
    post.headers = {{"Content-Type", "application/json"}};
    post.body = R"({"k":1})";

    const HttpResponse response = runTask(client.send(post));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"(POST {"k":1})");
    EXPECT_FALSE(response.cut);
    // At least three, since the server may add headers of its own after those of the route.
    ASSERT_GE(response.headers.size(), 3);
    EXPECT_EQ(response.headers.mid(0, 3),
              HttpHeaders(
                  {{"Profile-Title", "first, with a comma"}, {"X-Other", "1"}, {"profile-title", "second"}}));
    // Look-up ignores case and gives the first of the repeated headers.
    EXPECT_EQ(response.header("PROFILE-TITLE"), "first, with a comma");
    EXPECT_EQ(response.header("x-missing"), std::nullopt);

    ASSERT_EQ(server.requests.size(), 1);
    const TestRequest &sent = server.requests[0];
    EXPECT_EQ(sent.target, "/echo?q=a%20b");
    EXPECT_EQ(sent.headers.value("host"), server.hostPort().toUtf8());
    EXPECT_EQ(sent.headers.value("content-type"), "application/json");
    EXPECT_EQ(sent.headers.value("content-length"), "7");
    // Asking for no compression keeps declared lengths and body sizes in the same unit, which the
    // caps and expected lengths depend on.
    EXPECT_EQ(sent.headers.value("accept-encoding"), "identity");
    EXPECT_EQ(sent.headers.value("connection"), "close");
}

// Too large is split in two: a declared length over the cap is refused with that length in the
// error, while a body found too long during reading has no declared length to report.
enum class Outcome { body, tooLargeDeclared, tooLargeRead, lengthError, connectionError };

struct BodyCase
{
    const char *name;
    qint64 size; // of the body served
    // Changes the response after its body is set; left empty when the plain response will do.
    std::function<void(TestResponse &)> serve;
    bool cutBody;
    // Compared with the length the server declares, not with the bytes counted.
    std::optional<qint64> expectedLength;
    Outcome outcome;
    qint64 bodySize; // of the body given, with Outcome::body
};

// GoogleTest finds this by its argument's namespace and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const BodyCase &c, std::ostream *out)
{
    *out << c.name;
}

class Bodies : public ClientFixture, public ::testing::WithParamInterface<BodyCase>
{
};

constexpr qint64 cap = 100;

// The same cases buffered and streamed: the cap holds for the declared length and for what is read.
TEST_P(Bodies, AreCappedAsAsked)
{
    const BodyCase &c = GetParam();
    TestResponse served;
    served.body = pattern(c.size);
    // Calling an empty std::function would throw, so cases without a change skip this step.
    if (c.serve)
        c.serve(served);
    server.route("/body", served);
    HttpRequest request = get("/body", cap);
    request.cutBody = c.cutBody;
    request.expectedLength = c.expectedLength;

    // Runs one way of fetching the body and judges it by the case's outcome; way tells in a
    // failure message which of the two it was.
    const auto check = [&](const std::function<QByteArray()> &run, const char *way) {
        switch (c.outcome) {
        case Outcome::body:
            EXPECT_EQ(run(), pattern(c.bodySize)) << way;
            break;
        case Outcome::tooLargeDeclared:
            EXPECT_EQ(thrown<HttpTooLarge>(run).value_or(HttpTooLarge(-1)).declared, c.size) << way;
            break;
        case Outcome::tooLargeRead:
            EXPECT_EQ(thrown<HttpTooLarge>(run).value_or(HttpTooLarge(-1)).declared, std::nullopt) << way;
            break;
        case Outcome::lengthError:
            // The error reports the length the server declared, 80 in the table, not the 81 that
            // was expected.
            EXPECT_EQ(thrown<HttpLengthError>(run).value_or(HttpLengthError(-1)).declared, c.size) << way;
            break;
        case Outcome::connectionError:
            EXPECT_TRUE(thrown<HttpConnectionError>(run)) << way;
            break;
        }
    };
    check(
        [&] {
            const HttpResponse response = runTask(client.send(request));
            // Allowing a cut is not enough to set the flag; the body must really have been longer
            // than the cap.
            EXPECT_EQ(response.cut, c.cutBody && c.size > cap);
            return response.body;
        },
        "send");
    check(
        [&] {
            // Opening and reading both sit inside the checked call, because a declared length can
            // fail at open() while an overrun shows up in a later read.
            std::unique_ptr<HttpStream> stream = runTask(client.open(request));
            // Pieces of 30 do not divide 100, so the cap falls inside a piece and not at its edge.
            return readAll(*stream, 30);
        },
        "open");
}

// Each limit is tried at its edge: a body of exactly 100 bytes passes and 101 fails, whether the
// length is declared, left out or replaced by chunks. With no declared length, an expected 81
// against 80 received bytes is accepted, as there is nothing to compare it with. A connection that
// closes after 50 of 60 declared bytes is an error, not a short body.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    Bodies,
    ::testing::Values(BodyCase{"declared_at_the_cap", cap, {}, false, {}, Outcome::body, cap},
                      BodyCase{"undeclared_at_the_cap",
                               cap,
                               [](TestResponse &r) { r.statedLength = -1; },
                               false,
                               {},
                               Outcome::body,
                               cap},
                      BodyCase{"chunked_at_the_cap",
                               cap,
                               [](TestResponse &r) {
                                   // Chunks of 7 make 14 full ones and a last one of 2, so chunk
                                   // edges do not line up with the cap.
                                   r.chunked = true;
                                   r.chunkSize = 7;
                               },
                               false,
                               {},
                               Outcome::body,
                               cap},
                      BodyCase{"empty", 0, {}, false, {}, Outcome::body, 0},
                      BodyCase{"declared_over_the_cap", cap + 1, {}, false, {}, Outcome::tooLargeDeclared, 0},
                      BodyCase{"undeclared_over_the_cap",
                               cap + 1,
                               [](TestResponse &r) { r.statedLength = -1; },
                               false,
                               {},
                               Outcome::tooLargeRead,
                               0},
                      BodyCase{"chunked_over_the_cap",
                               cap + 1,
                               [](TestResponse &r) { r.chunked = true; },
                               false,
                               {},
                               Outcome::tooLargeRead,
                               0},
                      BodyCase{"declared_over_the_cap_cut", 250, {}, true, {}, Outcome::body, cap},
                      BodyCase{"undeclared_over_the_cap_cut",
                               250,
                               [](TestResponse &r) {
                                   r.statedLength = -1;
                                   // With pieces of 60 the cap of 100 falls inside the second one,
                                   // so the client has to keep part of a piece.
                                   r.chunkSize = 60;
                               },
                               true,
                               {},
                               Outcome::body,
                               cap},
                      BodyCase{"expected_length", 80, {}, false, 80, Outcome::body, 80},
                      BodyCase{"expected_length_differs", 80, {}, false, 81, Outcome::lengthError, 0},
                      BodyCase{"expected_length_undeclared", 80, [](TestResponse &r) { r.statedLength = -1; },
                               false, 81, Outcome::body, 80},
                      BodyCase{"closed_before_the_declared_end",
                               50,
                               [](TestResponse &r) { r.statedLength = 60; },
                               false,
                               {},
                               Outcome::connectionError,
                               0}),
    [](const auto &test) { return std::string(test.param.name); });

// The server holds the body back for a minute: a client that read any of it would not end in time.
TEST_F(ClientFixture, UnwantedAnswersAreClosedUnread)
{
    struct Case
    {
        const char *name;
        // May alter the response, the request or both; what it leaves alone would be accepted, so
        // the refusal comes from the change.
        std::function<void(TestResponse &, HttpRequest &)> change;
        std::function<bool(const std::exception_ptr &)> expected;
    };
    const auto status = [](int expected) {
        // The number is captured by value because the inner lambda outlives the call that makes
        // it.
        return [expected](const std::exception_ptr &e) {
            const std::optional<HttpStatusError> error = as<HttpStatusError>(e);
            return error && error->status == expected;
        };
    };
    const Case cases[] = {
        {"status", [](TestResponse &r, HttpRequest &) { r.status = 404; }, status(404)},
        {"redirect",
         [this](TestResponse &r, HttpRequest &) {
             r.status = 302;
             r.headers = {{"Location", server.url("/elsewhere").toEncoded()}};
         },
         status(302)},
        {"declared_over_the_cap", [](TestResponse &, HttpRequest &q) { q.maxBody = 1000; },
         [](const std::exception_ptr &e) { return as<HttpTooLarge>(e).has_value(); }},
        {"declared_unexpected", [](TestResponse &, HttpRequest &q) { q.expectedLength = 5; },
         [](const std::exception_ptr &e) { return as<HttpLengthError>(e).has_value(); }},
    };
    server.route("/elsewhere", TestResponse::json("{}"));
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        const Case &c = cases[i];
        TestResponse r;
        r.body = QByteArray(1 << 20, 'z');
        r.bodyDelayMs = 60000;
        // A cap of 2 MiB is above the 1 MiB body, so size is no reason to refuse unless the case
        // lowers it.
        HttpRequest request = get("/unwanted", 2 << 20);
        c.change(r, request);
        server.route("/unwanted", r);
        std::exception_ptr error;
        try {
            // Ten seconds of real time, well short of the 60 the server holds the body back.
            runTask(client.send(request), 10s);
        } catch (...) {
            error = std::current_exception();
        }
        EXPECT_TRUE(error && c.expected(error)) << c.name;
        // The counter runs across the whole loop, so after case i it must stand at i + 1. Waiting
        // for it also makes sure the server has noticed the close before its byte count is read.
        ASSERT_TRUE(spinUntil([&] { return server.closedEarly == i + 1; })) << c.name;
        EXPECT_EQ(server.bodyBytesSent.value(i), 0) << c.name;
    }
    EXPECT_EQ(server.requests.size(), qsizetype(std::size(cases))); // nothing followed the redirect
}

TEST_F(ClientFixture, AnyStatusCanBeAnAnswer)
{
    TestResponse moved;
    moved.status = 302;
    moved.headers = {{"Location", server.url("/elsewhere").toEncoded()}};
    moved.body = "moved";
    server.route("/old", moved);
    HttpRequest request = get("/old");
    // With each status accepted, a 302 is handed back like any other answer, body and Location
    // included; it is still not followed.
    request.accepted = HttpStatusRange::any();
    const HttpResponse response = runTask(client.send(request));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.body, "moved");
    EXPECT_EQ(response.header("location"), server.url("/elsewhere").toEncoded());
    EXPECT_EQ(server.requests.size(), 1);
}

TEST_F(ClientFixture, ConnectAndHeadStagesEndAtTheirLimits)
{
    // A TCP listener that never answers the TLS handshake.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    HttpRequest handshake = get("/");
    handshake.url = QUrl(QString("https://127.0.0.1:%1/").arg(silent.serverPort()));
    Started<HttpResponse> connecting(client.send(handshake));
    // Once the TCP connection is there, the client is stuck in the handshake, which counts as part
    // of the connect stage.
    ASSERT_TRUE(spinUntil([&] { return silent.hasPendingConnections(); }));
    // One millisecond short of the 3 s limit nothing may end; the next millisecond must end it.
    clock.advance(3s - 1ms);
    settle();
    EXPECT_FALSE(connecting.done());
    clock.advance(1ms);
    // The fallback names a different stage, so a missing timeout fails the comparison too.
    EXPECT_EQ(thrown<HttpTimeout>([&] { connecting.result(); }).value_or(HttpTimeout(HttpStage::body)).stage,
              HttpStage::connect);

    TestResponse stall;
    stall.stallBeforeHead = true;
    server.route("/stall", stall);
    Started<HttpResponse> waiting(client.send(get("/stall")));
    // The clock has to stand still until the request has arrived: a jump of almost 5 s during the
    // handshake would trip the 3 s connect limit instead.
    ASSERT_TRUE(spinUntil([&] { return server.requests.size() == 1; })); // the connection stands
    clock.advance(5s - 1ms);
    settle();
    EXPECT_FALSE(waiting.done());
    clock.advance(1ms);
    EXPECT_EQ(thrown<HttpTimeout>([&] { waiting.result(); }).value_or(HttpTimeout(HttpStage::body)).stage,
              HttpStage::head);
}

TEST_F(ClientFixture, BodyStageEndsAtItsLimit)
{
    TestResponse stall;
    stall.body = "never";
    stall.stallAfterHead = true;
    server.route("/stall", stall);
    HttpRequest request = get("/stall");
    request.limits.head = 1h; // only the body's limit can end it while the clock steps
    Started<HttpResponse> waiting(client.send(request));
    ASSERT_TRUE(spinUntil([&] { return server.requests.size() == 1; }));
    const std::chrono::milliseconds begin = clock.monotonic();
    // From outside, the moment the client moves from head to body cannot be seen, so the clock
    // goes in small steps with a little real time between them. At most 1000 steps of 500 ms make
    // 500 s, far below the one-hour head limit.
    for (int i = 0; i < 1000 && !waiting.done(); ++i) {
        clock.advance(500ms);
        spin(2ms);
    }
    EXPECT_EQ(thrown<HttpTimeout>([&] { waiting.result(); }).value_or(HttpTimeout(HttpStage::head)).stage,
              HttpStage::body);
    // Steps of 500 ms may overshoot the end, so just the lower bound can be checked.
    EXPECT_GE(clock.monotonic() - begin, 7s);
}

// A stream read piece by piece, the clock moved after each piece: the idle limit starts anew with every
// piece, the whole-body limit does not.
TEST_F(ClientFixture, StreamBodyLimitIsIdleOrWhole)
{
    TestResponse slow;
    // Reads of at most 64 bytes need 16 or more pieces for 1000 bytes. At 1.5 s each that is 24 s
    // of clock time, far over the 2 s limit, yet no single gap exceeds it. With the whole-body
    // limit, two pieces already bring the clock to 3 s.
    slow.body = pattern(1000);
    slow.chunkSize = 100;
    slow.chunkDelayMs = 2;
    slow.statedLength = -1;
    server.route("/slow", slow);
    for (const bool idle : {true, false}) {
        HttpRequest request = get("/slow", std::nullopt);
        request.limits.body = 2s;
        request.limits.idleBody = idle;
        request.readBufferSize = 64;
        std::unique_ptr<HttpStream> stream = runTask(client.open(request));
        QByteArray all;
        // Returning on the empty piece ends the lambda without an exception, so an empty optional
        // here means the body was read to its end.
        std::optional<HttpTimeout> timeout = thrown<HttpTimeout>([&] {
            for (;;) {
                const QByteArray part = runTask(stream->read(64));
                if (part.isEmpty())
                    return;
                EXPECT_LE(part.size(), 64);
                all += part;
                clock.advance(1500ms);
            }
        });
        if (idle) {
            EXPECT_FALSE(timeout);
            EXPECT_EQ(all, slow.body);
        } else {
            ASSERT_TRUE(timeout);
            EXPECT_EQ(timeout->stage, HttpStage::body);
            // The timeout must strike before the body is complete; the pieces read until then
            // remain in all.
            EXPECT_LT(all.size(), slow.body.size());
        }
    }

    // The other side of the idle limit: a head that promises 100 bytes, and then none. open()
    // succeeds because it needs the head alone.
    TestResponse silent;
    silent.stallAfterHead = true;
    silent.statedLength = 100;
    server.route("/silent", silent);
    HttpRequest request = get("/silent", std::nullopt);
    request.limits.body = 2s;
    request.limits.idleBody = true;
    std::unique_ptr<HttpStream> stream = runTask(client.open(request));
    EXPECT_EQ(stream->status(), 200);
    EXPECT_EQ(stream->header("content-length"), "100");
    // The read must be pending before the clock moves, so that the silence being measured falls
    // within it.
    Started<QByteArray> reading(stream->read(64));
    clock.advance(2s - 1ms);
    settle();
    EXPECT_FALSE(reading.done());
    clock.advance(1ms);
    EXPECT_EQ(thrown<HttpTimeout>([&] { reading.result(); }).value_or(HttpTimeout(HttpStage::head)).stage,
              HttpStage::body);
}

TEST_F(ClientFixture, ExtraCaIsTrustedOnlyWhereSet)
{
    server.route("/a", TestResponse::json("{}"));
    HttpClient plain(clock);
    // The trusting client is used before and after the plain one, which shows that its trust does
    // not leak to another client and that the other's failure does not disturb it.
    EXPECT_EQ(runTask(client.send(get("/a"))).body, "{}");
    EXPECT_TRUE(thrown<HttpConnectionError>([&] { runTask(plain.send(get("/a"))); }));
    EXPECT_EQ(runTask(client.send(get("/a"))).body, "{}");
    EXPECT_EQ(server.requests.size(), 2); // the untrusting client sent nothing

    // Listening first and then closing yields a port on which nobody answers. The port number has
    // to be read before close(), as a closed server reports 0.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    HttpRequest refused = get("/");
    refused.url = QUrl(QString("https://127.0.0.1:%1/").arg(closed.serverPort()));
    closed.close();
    EXPECT_TRUE(thrown<HttpConnectionError>([&] { runTask(client.send(refused)); }));
}

TEST_F(ClientFixture, AbortAllEndsRequestsAndRefusesNewOnes)
{
    // Two requests caught at different points, one still waiting for its head and one handed out
    // as a stream with its body outstanding, since aborting has to reach both.
    TestResponse beforeHead;
    beforeHead.stallBeforeHead = true;
    server.route("/stall", beforeHead);
    TestResponse afterHead;
    afterHead.stallAfterHead = true;
    afterHead.statedLength = 100;
    server.route("/open", afterHead);
    Started<HttpResponse> waiting(client.send(get("/stall")));
    std::unique_ptr<HttpStream> stream = runTask(client.open(get("/open")));
    // Without this wait the abort could strike during a handshake, and the server would not count
    // two requests closed early.
    ASSERT_TRUE(spinUntil([&] { return server.requests.size() == 2; }));

    client.abortAll();
    EXPECT_TRUE(thrown<HttpAborted>([&] { waiting.result(); }));
    EXPECT_TRUE(thrown<HttpAborted>([&] { runTask(stream->read(10)); }));
    // Taken after the abort and before the new request, to show below that the refusal came
    // without connecting.
    const int connections = server.connections;
    EXPECT_TRUE(thrown<HttpAborted>([&] { runTask(client.send(get("/stall"))); }));
    // Spinning here also gives a wrongly started connection the chance to reach the server before
    // the count is compared.
    EXPECT_TRUE(spinUntil([&] { return server.closedEarly == 2; }));
    EXPECT_EQ(server.connections, connections);
}

TEST_F(ClientFixture, RequestsEndWithTheirClient)
{
    TestResponse beforeHead;
    beforeHead.stallBeforeHead = true;
    server.route("/stall", beforeHead);
    TestResponse afterHead;
    afterHead.stallAfterHead = true;
    afterHead.statedLength = 100;
    server.route("/open", afterHead);
    // Held by pointer so that it can be destroyed in the middle of the test, which the fixture's
    // own client cannot.
    auto owner = std::make_unique<HttpClient>(clock);
    owner->setExtraCaFile(server.caPath());
    Started<HttpResponse> waiting(owner->send(get("/stall")));
    std::unique_ptr<HttpStream> stream = runTask(owner->open(get("/open")));
    ASSERT_TRUE(spinUntil([&] { return server.requests.size() == 2; }));

    // The stream outlives its client. Its next read must report the abort, so it may not rely on
    // the client still being there.
    owner.reset();
    EXPECT_TRUE(thrown<HttpAborted>([&] { waiting.result(); }));
    EXPECT_TRUE(thrown<HttpAborted>([&] { runTask(stream->read(10)); }));
}

} // namespace
