// The HTTPS download of a subscription: fresh client, stage limits, no redirects, capped body.
#include "routes/subscription.h"

#include "routes/route_text.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QCoroNetworkReply>

#include <vector>

namespace {

constexpr qint64 maxBody = 128000;

std::optional<QString> headerText(const QNetworkReply *reply, const QByteArray &name)
{
    if (!reply->hasRawHeader(name))
        return std::nullopt;
    const QByteArray value = reply->rawHeader(name);
    return routes::decodeUtf8(value).value_or(QString::fromLatin1(value));
}

// Owns the client of one download. Its end closes the connection at once and releases the client
// once control is back in the event loop (the reply may be mid-signal when the download ends).
class DownloadClient
{
public:
    explicit DownloadClient(const SubscriptionClientSettings &settings)
        : manager(new QNetworkAccessManager), timer(new QTimer(manager))
    {
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        caCertificates = settings.extraCaCertificates;
    }
    DownloadClient(const DownloadClient &) = delete;
    DownloadClient &operator=(const DownloadClient &) = delete;

    ~DownloadClient()
    {
        for (const QMetaObject::Connection &c : connections)
            QObject::disconnect(c);
        timer->stop();
        if (reply && reply->isRunning())
            reply->abort();
        manager->deleteLater(); // takes the reply and the timer with it
    }

    QNetworkReply *get(const QUrl &url)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("accept", "text/plain, application/json, */*;q=0.1");
        request.setRawHeader("user-agent", "Ferrowin Kestrix");
        if (!caCertificates.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            static const QList<QSslCertificate> systemCas = QSslConfiguration::systemCaCertificates(); // slow to read
            tls.setCaCertificates(systemCas + caCertificates);
            request.setSslConfiguration(tls);
        }
        reply = manager->get(request);
        return reply;
    }

    template <typename Sender, typename Signal, typename Slot>
    void on(Sender *sender, Signal signal, Slot slot)
    {
        connections.push_back(QObject::connect(sender, signal, manager, slot));
    }

    QNetworkAccessManager *manager;
    QTimer *timer;
    QPointer<QNetworkReply> reply;

private:
    QList<QSslCertificate> caCertificates;
    std::vector<QMetaObject::Connection> connections;
};

} // namespace

QCoro::Task<SubscriptionResponse> downloadSubscription(QUrl url, SubscriptionClientSettings settings)
{
    enum class Stage { connecting, head, body };
    Stage stage = Stage::connecting;
    std::optional<Stage> timedOut;
    QString refusal;
    bool tooLarge = false;
    QByteArray body;

    DownloadClient client(settings);
    QNetworkReply *reply = client.get(url);
    QTimer *timer = client.timer;

    client.on(timer, &QTimer::timeout, [&] {
        timedOut = stage;
        reply->abort();
    });
    client.on(reply, &QNetworkReply::encrypted, [&] {
        if (stage != Stage::connecting)
            return;
        stage = Stage::head;
        timer->start(settings.headLimit);
    });
    client.on(reply, &QNetworkReply::metaDataChanged, [&] {
        if (stage == Stage::body)
            return;
        stage = Stage::body;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (status != 200 || (declared.isValid() && declared.toLongLong() > maxBody)) {
            refusal = "Invalid subscription response";
            reply->abort();
            return;
        }
        timer->start(settings.bodyLimit);
    });
    const auto readCapped = [&] {
        body += reply->read(maxBody + 1 - body.size());
        if (body.size() > maxBody && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    };
    client.on(reply, &QNetworkReply::readyRead, readCapped);

    timer->start(settings.connectLimit);
    co_await reply;

    if (refusal.isEmpty() && !tooLarge && !timedOut && reply->error() == QNetworkReply::NoError)
        readCapped(); // whatever arrived with the end
    if (!refusal.isEmpty())
        throw SubscriptionError(refusal.toStdString());
    if (tooLarge)
        throw SubscriptionError("Subscription too large");
    if (timedOut) {
        switch (*timedOut) {
        case Stage::connecting:
            throw SubscriptionError("Subscription connection timed out");
        case Stage::head:
            throw SubscriptionError("Subscription response timed out");
        case Stage::body:
            throw SubscriptionError("Subscription body timed out");
        }
    }
    if (reply->error() != QNetworkReply::NoError)
        throw SubscriptionError(reply->errorString().toStdString());
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        throw SubscriptionError("Invalid subscription response");

    SubscriptionResponse response;
    response.body = body;
    response.userInfo = headerText(reply, "subscription-userinfo");
    response.title = headerText(reply, "profile-title");
    co_return response;
}
