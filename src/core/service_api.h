#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

// The service answered with a status outside 200..299: "Unauthorized" for 401 and 403, otherwise
// "HTTP " and the status code.
struct HttpError : std::runtime_error
{
    explicit HttpError(int status);
    int status;
    bool unauthorized() const { return status == 401 || status == 403; }
};

// A stage of a request (open, head, body) took longer than its limit.
struct HttpTimeout : std::runtime_error
{
    HttpTimeout() : std::runtime_error("Request timed out") {}
};

// The connection failed (refused, reset, TLS refused).
struct HttpConnectionError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A successful answer whose body is not a JSON object.
struct ResponseFormatError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Where the service is: the build's host on the default HTTPS port, unless KESTRIX_SERVICE names
// another host[:port]; KESTRIX_SERVICE_CA names one more CA certificate (PEM) to trust for it.
struct ServiceEndpoint
{
    QString host;
    int port = -1;
    QString caFile;

    QUrl url(const QString &path) const;
    static ServiceEndpoint fromEnvironment();
    // Reads "host" or "host:port" ("[v6]:port" too); none when malformed.
    static std::optional<ServiceEndpoint> parse(const QString &hostPort);
};

// The host of the service the program talks to (game covers must come from it).
QString serviceHost();

struct HttpLimits
{
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds stage{7000};
    qsizetype bodyCap = 512000;
};

struct HttpAnswer
{
    int status = 0;
    QByteArray body; // at most the cap; longer bodies are cut there
};

// One request with stage limits, no redirects and a capped body. Fails with HttpTimeout or
// HttpConnectionError; any status is an answer.
QCoro::Task<HttpAnswer> limitedRequest(QNetworkAccessManager *client, QNetworkRequest request, QByteArray method,
                                       QByteArray body, HttpLimits limits);

// Fires once a request ends: finished, or its reply destroyed with its client.
class RequestEnd : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void ended();
};

// One token renewal shared by the activity calls that wait for it.
class ActivityRenewal : public QObject
{
    Q_OBJECT
public:
    bool done = false;
    std::exception_ptr error;
Q_SIGNALS:
    void ended();
};
