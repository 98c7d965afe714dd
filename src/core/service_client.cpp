/*
 * Turns one service call into an HTTP request and its answer into a JSON object or an exception.
 * json() builds the request from the endpoint and the limits, client() supplies the transport, and
 * the status is judged before the body is parsed. close() is final: its flag refuses later calls,
 * while the abort ends those in flight.
 */
#include "core/service_client.h"

using nlohmann::ordered_json;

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
    // Made on first use, with the CA file of the endpoint in force then; setEndpoint() drops it so
    // that the next call builds another.
    if (!http) {
        http = std::make_unique<net::HttpClient>(clock);
        if (!where.caFile.isEmpty())
            http->setExtraCaFile(where.caFile);
    }
    return *http;
}

void ServiceClient::close()
{
    // Set before the abort, so a caller woken by it already finds the client closed.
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
    // A 204 passes and its empty body becomes {}; a 404 throws "HTTP 404" and its body is not
    // parsed.
    if (answer.status < 200 || answer.status > 299)
        throw HttpError(answer.status);
    if (answer.body.isEmpty())
        co_return ordered_json::object();
    ordered_json value;
    try {
        value = ordered_json::parse(answer.body.begin(), answer.body.end());
    } catch (const ordered_json::exception &) {
        // The reader's own message quotes the body, which may hold a token.
        throw ResponseFormatError("Response is not JSON");
    }
    // Valid JSON such as [] or null ends here too, so callers can look up keys without checking
    // the type.
    if (!value.is_object())
        throw ResponseFormatError("Response is not an object");
    co_return value;
}
