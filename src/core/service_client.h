#pragma once

#include "net/http_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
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

// A stage of a request (connect, head, body) took longer than its limit.
using HttpTimeout = net::HttpTimeout;
// The connection failed (refused, reset, TLS refused), or the client was closed.
using HttpConnectionError = net::HttpConnectionError;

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

// The service API: JSON requests over HTTPS with per-stage limits, no redirects and a capped body.
class ServiceClient
{
public:
    struct Limits
    {
        std::chrono::milliseconds connect{5000};
        std::chrono::milliseconds stage{7000};
        qsizetype bodyCap = 512000;
    };

    ServiceClient(ServiceEndpoint endpoint, Clock &clock);
    ~ServiceClient();
    ServiceClient(const ServiceClient &) = delete;
    ServiceClient &operator=(const ServiceClient &) = delete;

    const ServiceEndpoint &endpoint() const { return where; }
    void setEndpoint(ServiceEndpoint endpoint);
    Limits limits;

    // One call: `data` is sent as compact JSON; `bearer` adds the authorization header. Gives the
    // response object (an empty body gives an empty object). Throws HttpError for a status outside
    // 200..299, HttpTimeout, HttpConnectionError, ResponseFormatError.
    QCoro::Task<nlohmann::ordered_json> json(QString method,
                                             QString path,
                                             std::optional<nlohmann::ordered_json> data = std::nullopt,
                                             std::optional<QString> bearer = std::nullopt);

    // Aborts the requests in flight; later calls fail at once.
    void close();

private:
    net::HttpClient &client();

    ServiceEndpoint where;
    Clock &clock;
    std::unique_ptr<net::HttpClient> http; // one per trust setting
    bool closed = false;
};
