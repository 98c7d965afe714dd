#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// A test CA and a certificate for 127.0.0.1 / localhost signed by it, made once per process with openssl.
struct TestCertificates
{
    QString caPath;   // PEM of the CA, to be trusted by a client under test
    QString certPath; // PEM of the server certificate
    QString keyPath;  // PEM of its key
    static const TestCertificates &get();
};

struct TestRequest
{
    QByteArray method;
    QByteArray target;                     // path and query as sent
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

struct TestResponse
{
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Content-Length to state: none = the body's size; -1 = no length at all, the body ends when the
    // connection closes; any other value is stated as it is (for mismatch tests).
    std::optional<qint64> statedLength;
    int headDelayMs = 0;          // wait before the status line
    int bodyDelayMs = 0;          // wait between head and body
    int chunkSize = 0;            // > 0: send the body in pieces of this size ...
    int chunkDelayMs = 0;         // ... this far apart
    bool stallBeforeHead = false; // accept the request and never answer
    bool stallAfterHead = false;  // send the head and never the body
    bool chunked = false;         // Transfer-Encoding: chunked, one chunk per piece, no Content-Length

    static TestResponse json(const QByteArray &body, int status = 200);
};

// HTTPS/1.1 on 127.0.0.1 with the test certificate; one request per connection. Handlers are chosen
// by exact path (without the query); unknown paths get 404. Runs on the thread's event loop.
class TestHttpsServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<TestResponse(const TestRequest &)>;

    explicit TestHttpsServer(QObject *parent = nullptr);

    quint16 port() const { return server.serverPort(); }
    QString hostPort() const { return QString("127.0.0.1:%1").arg(port()); }
    QUrl url(const QString &pathAndQuery) const;
    QString caPath() const { return TestCertificates::get().caPath; }

    void route(const QString &path, Handler handler);
    void route(const QString &path, const TestResponse &response);

    QList<TestRequest> requests; // every request received, in order
    QList<qint64> bodyBytesSent; // per request, in order: body bytes written so far
    int connections = 0;         // TLS connections accepted
    int closedEarly = 0;         // connections the client closed before the whole response was written

private:
    void serve(QSslSocket *socket);
    void respond(QSslSocket *socket,
                 const TestResponse &response,
                 qsizetype index,
                 std::shared_ptr<bool> complete);

    QSslServer server;
    QHash<QString, Handler> routes;
};
