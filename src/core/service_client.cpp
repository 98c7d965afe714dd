#include "core/service_client.h"

#include "kestrix/build_config.h"

using nlohmann::ordered_json;

HttpError::HttpError(int code)
    : std::runtime_error(code == 401 || code == 403 ? std::string("Unauthorized")
                                                    : "HTTP " + std::to_string(code)),
      status(code)
{
}

QUrl ServiceEndpoint::url(const QString &path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(path);
    return url;
}

std::optional<ServiceEndpoint> ServiceEndpoint::parse(const QString &hostPort)
{
    const QUrl url = QUrl::fromUserInput(QStringLiteral("https://") + hostPort.trimmed());
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        (url.path() != QString() && url.path() != QStringLiteral("/")) || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return ServiceEndpoint{url.host(), url.port(-1), QString()};
}

ServiceEndpoint ServiceEndpoint::fromEnvironment()
{
    ServiceEndpoint endpoint{QString::fromLatin1(kestrix::build::serviceHost), -1, QString()};
    if (const QString given = qEnvironmentVariable("KESTRIX_SERVICE"); !given.isEmpty())
        if (std::optional<ServiceEndpoint> parsed = parse(given))
            endpoint = *parsed;
    endpoint.caFile = qEnvironmentVariable("KESTRIX_SERVICE_CA");
    return endpoint;
}

QString serviceHost()
{
    static const QString host = ServiceEndpoint::fromEnvironment().host;
    return host;
}

ServiceClient::ServiceClient(ServiceEndpoint endpoint, Clock &timeSource)
    : where(std::move(endpoint)), clock(timeSource)
{
}

ServiceClient::~ServiceClient()
{
    close();
}

void ServiceClient::setEndpoint(ServiceEndpoint endpoint)
{
    where = std::move(endpoint);
    http.reset(); // a new trust setting needs a new client
}

net::HttpClient &ServiceClient::client()
{
    if (!http) {
        http = std::make_unique<net::HttpClient>(clock);
        if (!where.caFile.isEmpty())
            http->setExtraCaFile(where.caFile);
    }
    return *http;
}

void ServiceClient::close()
{
    closed = true;
    if (http)
        http->abortAll();
}

QCoro::Task<ordered_json> ServiceClient::json(QString method,
                                              QString path,
                                              std::optional<ordered_json> data,
                                              std::optional<QString> bearer)
{
    if (closed)
        throw HttpConnectionError("Client closed");
    net::HttpRequest request;
    request.method = method.toLatin1();
    request.url = where.url(path);
    if (bearer)
        request.headers.append(net::HttpHeader("authorization", "Bearer " + bearer->toUtf8()));
    if (data) {
        request.headers.append(net::HttpHeader("content-type", "application/json; charset=utf-8"));
        request.body = QByteArray::fromStdString(data->dump());
    }
    request.limits = {limits.connect, limits.stage, limits.stage, false};
    request.accepted = net::HttpStatusRange::any(); // every status is an answer; mapped below
    request.maxBody = limits.bodyCap;
    request.cutBody = true; // the rest of a longer body is not read
    net::HttpResponse answer;
    try {
        answer = co_await client().send(request);
    } catch (const net::HttpAborted &) {
        throw HttpConnectionError("Client closed");
    }
    if (answer.status < 200 || answer.status > 299)
        throw HttpError(answer.status);
    if (answer.body.isEmpty())
        co_return ordered_json::object();
    ordered_json value;
    try {
        value = ordered_json::parse(answer.body.begin(), answer.body.end());
    } catch (const ordered_json::exception &e) {
        throw ResponseFormatError(e.what());
    }
    if (!value.is_object())
        throw ResponseFormatError("Response is not an object");
    co_return value;
}
