// Service API client of KestrixController: requests, catalogue, usage reports.
#include "core/service_api.h"

#include "kestrix/build_config.h"
#include "core/controller.h"
#include "core/tasks.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QCoroSignal>

namespace {
const QString consentOffText = QStringLiteral("ارسال آمار خاموش است. حذف گزارش قبلی فعلاً ممکن نبود.");
constexpr int catalogResolverLimit = 20;

// The service's client: one manager per trust setting (TLS settings are cached per manager and
// host), holding the configuration that adds the extra CA to the system's.
class ServiceClient : public QNetworkAccessManager
{
public:
    // Stays unset without an extra CA file; requests then keep Qt's default configuration.
    std::optional<QSslConfiguration> tls;
};
} // namespace

// 401 and 403 share one message; another status such as 500 reads "HTTP 500".
HttpError::HttpError(int status)
    : std::runtime_error(status == 401 || status == 403 ? std::string("Unauthorized")
                                                        : "HTTP " + std::to_string(status)),
      status(status)
{
}

// ---------------------------------------------------------------- endpoint

QUrl ServiceEndpoint::url(const QString &path) const
{
    QUrl url;
    url.setScheme("https");
    url.setHost(host);
    url.setPort(port);
    url.setPath(path);
    return url;
}

// Accepts a host with an optional port and nothing more: "localhost:8443" gives port 8443,
// "localhost" gives -1, which stands for the scheme's default, and "localhost/x" is refused for
// its path.
std::optional<ServiceEndpoint> ServiceEndpoint::parse(const QString &hostPort)
{
    const QUrl url = QUrl::fromUserInput("https://" + hostPort.trimmed());
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || (url.path() != "" && url.path() != "/") ||
        url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return ServiceEndpoint{url.host(), url.port(-1), QString()};
}

ServiceEndpoint ServiceEndpoint::fromEnvironment()
{
    ServiceEndpoint endpoint{QString::fromLatin1(kestrix::build::serviceHost), -1, QString()};
    // A value that does not parse is ignored and the built-in host stays.
    if (const QString given = qEnvironmentVariable("KESTRIX_SERVICE"); !given.isEmpty())
        if (std::optional<ServiceEndpoint> parsed = parse(given))
            endpoint = *parsed;
    endpoint.caFile = qEnvironmentVariable("KESTRIX_SERVICE_CA");
    return endpoint;
}

QString serviceHost()
{
    // The environment is read at the first call; later changes to it are not seen here.
    static const QString host = ServiceEndpoint::fromEnvironment().host;
    return host;
}

// ---------------------------------------------------------------- one limited request

QCoro::Task<HttpAnswer> limitedRequest(QNetworkAccessManager *client, QNetworkRequest request, QByteArray method,
                                       QByteArray body, HttpLimits limits)
{
    // Shared between this coroutine and the signal handlers, so it lasts as long as either needs
    // it.
    struct State
    {
        QByteArray body;
        bool timedOut = false;
        bool capped = false;
        int stage = 1; // 1 open, 2 head, 3 body
    };
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Guarded, because the reply can be destroyed while this coroutine waits.
    QPointer<QNetworkReply> reply = client->sendCustomRequest(request, method, body);
    auto state = std::make_shared<State>();

    // As children of the reply the timers go with it, so they may be touched only while it exists.
    auto *stageTimer = new QTimer(reply);
    auto *connectTimer = new QTimer(reply);
    for (QTimer *t : {stageTimer, connectTimer}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        // The flag is set before the abort, which finishes the reply and wakes the wait below.
        QObject::connect(t, &QTimer::timeout, reply, [reply, state] {
            state->timedOut = true;
            reply->abort();
        });
    }
    // Stages only move forward, each with a full limit of its own. "encrypted" and "requestSent"
    // both enter stage 2, and the second one does not restart the timer; nor does each piece of
    // the body in stage 3.
    auto enter = [state, stageTimer, connectTimer, limits](int stage) {
        if (state->stage >= stage)
            return;
        state->stage = stage;
        connectTimer->stop();
        stageTimer->start(limits.stage);
    };
    // The connect limit runs beside the limit of the open stage; whichever expires first aborts.
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, connectTimer,
                     [connectTimer, limits] { connectTimer->start(limits.connect); });
    QObject::connect(reply, &QNetworkReply::encrypted, stageTimer, [enter] { enter(2); });
    QObject::connect(reply, &QNetworkReply::requestSent, stageTimer, [enter] { enter(2); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, stageTimer, [enter] { enter(3); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state, limits] {
        if (state->capped)
            return;
        // Reads no more than the room left: with a cap of 10 and 8 bytes held, at most 2.
        state->body += reply->read(limits.bodyCap - state->body.size());
        if (state->body.size() >= limits.bodyCap) {
            // Set before aborting, so that this abort is not taken for a connection failure below.
            // A body that reaches the cap is returned cut off, without an error.
            state->capped = true; // the rest is not read
            reply->abort();
        }
    });
    stageTimer->start(limits.stage);

    // A reply that has already finished does not signal again, and waiting for it would not end.
    if (!reply->isFinished()) {
        RequestEnd end;
        QObject::connect(reply, &QNetworkReply::finished, &end, &RequestEnd::ended);
        // Destruction must end the wait too, as "finished" may not come then.
        QObject::connect(reply, &QObject::destroyed, &end, &RequestEnd::ended);
        co_await qCoro(&end, &RequestEnd::ended);
    }
    if (!reply)
        throw HttpConnectionError("Request closed");
    // Placed before the throws, so each outcome below releases the reply. Deletion waits for the
    // event loop, which leaves the reply usable until this function ends.
    reply->deleteLater();
    stageTimer->stop();
    connectTimer->stop();
    // Tested first, since the abort has also left an error on the reply.
    if (state->timedOut)
        throw HttpTimeout();
    const QNetworkReply::NetworkError error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Codes below 200 are failures of the connection itself, not HTTP answers.
    if (!state->capped && ((error != QNetworkReply::NoError && int(error) < 200) || status == 0))
        throw HttpConnectionError(reply->errorString().toStdString());
    // Picks up bytes that no readyRead handler has taken yet.
    if (!state->capped)
        state->body += reply->read(limits.bodyCap - state->body.size());
    co_return HttpAnswer{status, state->body};
}

// ---------------------------------------------------------------- the controller's calls

QNetworkAccessManager *KestrixController::_apiClient()
{
    if (!apiClient) {
        auto client = std::make_unique<ServiceClient>();
        if (!serviceEndpoint.caFile.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                                  QSslCertificate::fromPath(serviceEndpoint.caFile));
            client->tls = tls;
        }
        apiClient = std::move(client);
        // limitedRequest deletes its replies itself, after reading them.
        apiClient->setAutoDeleteReplies(false);
        apiClient->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return apiClient.get();
}

// Returns an object or throws: an empty body becomes {}, and a JSON array or plain value is a
// format error.
QCoro::Task<ordered_json> KestrixController::_json(QString method, QString path, std::optional<ordered_json> data,
                                                   bool auth)
{
    if (disposed)
        throw HttpConnectionError("Client closed");
    QNetworkAccessManager *client = _apiClient();
    QNetworkRequest request(serviceEndpoint.url(path));
    // The cast relies on the client being the ServiceClient that _apiClient creates.
    if (const auto &tls = static_cast<ServiceClient *>(client)->tls)
        request.setSslConfiguration(*tls);
    // Without a token the request is still sent, just without the header.
    if (auth && accessToken)
        request.setRawHeader("authorization", "Bearer " + accessToken->toUtf8());
    QByteArray body;
    if (data) {
        request.setRawHeader("content-type", "application/json; charset=utf-8");
        body = QByteArray::fromStdString(data->dump());
    }
    const HttpAnswer answer = co_await limitedRequest(client, request, method.toLatin1(), body, serviceLimits);
    // Redirects are not followed, so a 302 ends here as an HttpError too.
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

void KestrixController::_closeApiClient()
{
    if (!apiClient)
        return;
    // Aborting ends every waiting request now, while the controller is still whole.
    for (QNetworkReply *reply : apiClient->findChildren<QNetworkReply *>())
        reply->abort();
}

// Best effort: a failed request leaves the known catalogue as it was.
QCoro::Task<> KestrixController::syncCatalog()
{
    QPointer<KestrixController> self(this);
    ordered_json catalog;
    try {
        catalog = co_await _json("GET", "/kestrix/catalog");
    } catch (...) {
        co_return;
    }
    if (!self || disposed)
        co_return;
    const ordered_json none = ordered_json::array();
    // A missing key counts as an empty list and the work goes on; a value of another type ends it.
    // These are references, so "none" and the catalogue must outlive their use.
    const ordered_json &games = catalog.contains("games") ? catalog["games"] : none;
    if (!games.is_array())
        co_return;
    QList<GameEntry> readGames;
    for (const ordered_json &element : games)
        if (std::optional<GameEntry> game = _game(element))
            readGames.append(*game);
    // A list without a readable entry does not replace the games already known.
    if (!readGames.isEmpty()) {
        catalogGames = readGames;
        _notify();
    }
    const ordered_json &resolvers = catalog.contains("resolvers") ? catalog["resolvers"] : none;
    if (!resolvers.is_array())
        co_return;
    QList<Resolver> readResolvers;
    // The limit counts entries looked at, not entries kept: of 25, the first 20 are tried, and if
    // 3 of those are unreadable, 17 remain.
    for (size_t i = 0; i < resolvers.size() && i < size_t(catalogResolverLimit); ++i)
        if (std::optional<Resolver> resolver = _readResolver(resolvers[i]))
            readResolvers.append(*resolver);
    if (!readResolvers.isEmpty())
        catalogResolvers = readResolvers;
    _notify();
}

// Runs detached on behalf of all _activity calls waiting on the same renewal, so its result is
// left in that shared object.
QCoro::Task<> KestrixController::_renewSession(std::shared_ptr<ActivityRenewal> renewal, QString token)
{
    QPointer<KestrixController> self(this);
    try {
        ordered_json body = ordered_json::object();
        body["refreshToken"] = token.toStdString();
        const ordered_json answer = co_await _json("POST", "/auth/refresh", body);
        // If the refresh token has changed meanwhile, the answer belongs to a former session and
        // is dropped.
        if (self && !disposed && refreshToken == token)
            co_await _acceptAccount(answer, false, token);
    } catch (...) {
        renewal->error = std::current_exception();
    }
    // "done" is set and the renewal withdrawn before the signal: a resumed caller that is refused
    // again can then start a new one. The comparison keeps a newer renewal in place.
    renewal->done = true;
    if (self && activityRequest == renewal)
        activityRequest.reset();
    emit renewal->ended();
}

// Sends the request, and when it is refused as unauthorized, renews the session and sends it once
// more. A second refusal goes to the caller.
QCoro::Task<> KestrixController::_activity(QString method, std::optional<ordered_json> data)
{
    QPointer<KestrixController> self(this);
    std::exception_ptr failure;
    bool unauthorized = false;
    try {
        co_await _json(method, "/kestrix/activity", data, true);
        co_return;
    } catch (const HttpError &e) {
        // Kept for later, because co_await is not allowed inside a catch handler.
        failure = std::current_exception();
        unauthorized = e.unauthorized();
    }
    if (!self || disposed || !unauthorized || !refreshToken)
        std::rethrow_exception(failure);

    // Calls refused at the same time share one renewal, so the refresh token is sent once and not
    // once per call.
    std::shared_ptr<ActivityRenewal> renewal = activityRequest;
    if (!renewal) {
        renewal = std::make_shared<ActivityRenewal>();
        // Stored before the start, because the renewal may finish at once and compares itself with
        // this member.
        activityRequest = renewal;
        detach(_renewSession(renewal, *refreshToken));
    }
    // If the renewal is already done, its signal has passed and must not be awaited.
    if (!renewal->done)
        co_await qCoro(renewal.get(), &ActivityRenewal::ended);
    if (!self || disposed)
        throw HttpConnectionError("Client closed");
    if (renewal->error)
        std::rethrow_exception(renewal->error);
    // Consent may have been withdrawn during the renewal: a report is repeated only while sharing
    // is still on, a deletion regardless.
    if (accessToken && (method == "DELETE" || shareUsage))
        co_await _json(method, "/kestrix/activity", data, true);
}

QCoro::Task<> KestrixController::reportUsage()
{
    if (!accessToken || !shareUsage)
        co_return;
    ordered_json body = ordered_json::object();
    body["version"] = kestrix::build::version;
    try {
        // Failures are dropped; the user is not told of a missed report.
        co_await _activity("PUT", body);
    } catch (...) {
    }
}

// The choice is applied before any request, so it holds even when the service cannot be reached.
QCoro::Task<> KestrixController::consentTask(bool value)
{
    QPointer<KestrixController> self(this);
    shareUsage = value;
    settingsChanged();
    if (value) {
        co_await reportUsage();
        co_return;
    }
    if (!accessToken)
        co_return;
    bool failed = false;
    try {
        co_await _activity("DELETE");
    } catch (...) {
        failed = true;
    }
    // Only the deletion of the earlier report failed; sharing stays off.
    if (failed && self && !disposed)
        setMessage(consentOffText, KestrixNoticeKind::info);
}

QCoro::QmlTask KestrixController::consent(bool value)
{
    return consentTask(value);
}
