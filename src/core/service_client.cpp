#include "core/service_client.h"

#include "kestrix/build_config.h"
#include "net/clock.h"

#include <QNetworkReply>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QCoroSignal>

using nlohmann::ordered_json;

namespace {
// Fires once a request ends: finished, or its reply destroyed with its client.
class RequestEnd : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void ended();
};

struct Answer
{
    int status = 0;
    QByteArray body; // at most the cap; longer bodies are cut there
};

// One request with stage limits, no redirects and a capped body. Fails with HttpTimeout or
// HttpConnectionError; any status is an answer.
QCoro::Task<Answer> limitedRequest(QNetworkAccessManager *client, Clock &clock, QNetworkRequest request,
                                   QByteArray method, QByteArray body, ServiceClient::Limits limits)
{
    struct State
    {
        QByteArray body;
        bool timedOut = false;
        bool capped = false;
        int stage = 1; // 1 open, 2 head, 3 body
    };
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QPointer<QNetworkReply> reply = client->sendCustomRequest(request, method, body);
    auto state = std::make_shared<State>();

    ClockTimer *stageTimer = clock.createTimer(reply);
    ClockTimer *connectTimer = clock.createTimer(reply);
    for (ClockTimer *t : {stageTimer, connectTimer}) {
        t->setSingleShot(true);
        QObject::connect(t, &ClockTimer::timeout, reply, [reply, state] {
            state->timedOut = true;
            reply->abort();
        });
    }
    auto enter = [state, stageTimer, connectTimer, limits](int stage) {
        if (state->stage >= stage)
            return;
        state->stage = stage;
        connectTimer->stop();
        stageTimer->start(limits.stage);
    };
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, connectTimer,
                     [connectTimer, limits] { connectTimer->start(limits.connect); });
    QObject::connect(reply, &QNetworkReply::encrypted, stageTimer, [enter] { enter(2); });
    QObject::connect(reply, &QNetworkReply::requestSent, stageTimer, [enter] { enter(2); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, stageTimer, [enter] { enter(3); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state, limits] {
        if (state->capped)
            return;
        state->body += reply->read(limits.bodyCap - state->body.size());
        if (state->body.size() >= limits.bodyCap) {
            state->capped = true; // the rest is not read
            reply->abort();
        }
    });
    stageTimer->start(limits.stage);

    if (!reply->isFinished()) {
        RequestEnd end;
        QObject::connect(reply, &QNetworkReply::finished, &end, &RequestEnd::ended);
        QObject::connect(reply, &QObject::destroyed, &end, &RequestEnd::ended);
        co_await qCoro(&end, &RequestEnd::ended);
    }
    if (!reply)
        throw HttpConnectionError("Request closed");
    reply->deleteLater();
    stageTimer->stop();
    connectTimer->stop();
    if (state->timedOut)
        throw HttpTimeout();
    const QNetworkReply::NetworkError error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Codes below 200 are failures of the connection itself, not HTTP answers.
    if (!state->capped && ((error != QNetworkReply::NoError && int(error) < 200) || status == 0))
        throw HttpConnectionError(reply->errorString().toStdString());
    if (!state->capped)
        state->body += reply->read(limits.bodyCap - state->body.size());
    co_return Answer{status, state->body};
}

// One manager per trust setting (TLS settings are cached per manager and host), holding the
// configuration that adds the extra CA to the system's.
class TrustingManager : public QNetworkAccessManager
{
public:
    std::optional<QSslConfiguration> tls;
};
} // namespace

HttpError::HttpError(int status)
    : std::runtime_error(status == 401 || status == 403 ? std::string("Unauthorized")
                                                        : "HTTP " + std::to_string(status)),
      status(status)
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

ServiceClient::ServiceClient(ServiceEndpoint endpoint, Clock &clock) : where(std::move(endpoint)), clock(clock) {}

ServiceClient::~ServiceClient()
{
    close();
}

void ServiceClient::setEndpoint(ServiceEndpoint endpoint)
{
    where = std::move(endpoint);
    manager.reset(); // a new trust setting needs a new manager
}

QNetworkAccessManager *ServiceClient::client()
{
    if (!manager) {
        auto made = std::make_unique<TrustingManager>();
        if (!where.caFile.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + QSslCertificate::fromPath(where.caFile));
            made->tls = tls;
        }
        made->setAutoDeleteReplies(false);
        made->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        manager = std::move(made);
    }
    return manager.get();
}

void ServiceClient::close()
{
    closed = true;
    if (manager)
        for (QNetworkReply *reply : manager->findChildren<QNetworkReply *>())
            reply->abort();
}

QCoro::Task<ordered_json> ServiceClient::json(QString method, QString path, std::optional<ordered_json> data,
                                              std::optional<QString> bearer)
{
    if (closed)
        throw HttpConnectionError("Client closed");
    QNetworkAccessManager *http = client();
    QNetworkRequest request(where.url(path));
    if (const auto &tls = static_cast<TrustingManager *>(http)->tls)
        request.setSslConfiguration(*tls);
    if (bearer)
        request.setRawHeader("authorization", "Bearer " + bearer->toUtf8());
    QByteArray body;
    if (data) {
        request.setRawHeader("content-type", "application/json; charset=utf-8");
        body = QByteArray::fromStdString(data->dump());
    }
    const Answer answer = co_await limitedRequest(http, clock, request, method.toLatin1(), body, limits);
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

#include "service_client.moc"
