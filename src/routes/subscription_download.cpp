// The HTTPS download of a subscription: fresh client, stage limits, no redirects, capped body.
#include "routes/subscription.h"

#include "net/http_client.h"
#include "routes/route_text.h"

using namespace net;

namespace {

constexpr qint64 maxBody = 128000;

// The first header of that name: a repeated header is not joined with the later ones.
std::optional<QString> headerText(const HttpResponse &response, QByteArrayView name)
{
    const std::optional<QByteArray> value = response.header(name);
    if (!value)
        return std::nullopt;
    return routes::decodeUtf8(*value).value_or(QString::fromLatin1(*value));
}

[[noreturn]] void timedOut(HttpStage stage)
{
    switch (stage) {
    case HttpStage::connect:
        throw SubscriptionError("Subscription connection timed out");
    case HttpStage::head:
        throw SubscriptionError("Subscription response timed out");
    case HttpStage::body:
        break;
    }
    throw SubscriptionError("Subscription body timed out");
}

} // namespace

QCoro::Task<SubscriptionResponse> downloadSubscription(QUrl url, SubscriptionClientSettings settings)
{
    // Closed with everything in flight when the download ends, however it ends.
    HttpClient client(settings.clock ? *settings.clock : SystemClock::instance());
    client.setExtraCaCertificates(settings.extraCaCertificates);
    HttpRequest request;
    request.url = url;
    request.headers = {{"accept", "text/plain, application/json, */*;q=0.1"},
                       {"user-agent", "Ferrowin Kestrix"}};
    request.limits = HttpLimits{settings.connectLimit, settings.headLimit, settings.bodyLimit, false};
    request.accepted = HttpStatusRange{200, 200};
    request.maxBody = maxBody;

    HttpResponse response;
    try {
        response = co_await client.send(request);
    } catch (const HttpStatusError &) {
        throw SubscriptionError("Invalid subscription response");
    } catch (const HttpTooLarge &e) {
        throw SubscriptionError(e.declared ? "Invalid subscription response" : "Subscription too large");
    } catch (const HttpTimeout &e) {
        timedOut(e.stage);
    } catch (const HttpFailure &e) {
        throw SubscriptionError(e.what());
    }
    SubscriptionResponse result;
    result.body = response.body;
    result.userInfo = headerText(response, "subscription-userinfo");
    result.title = headerText(response, "profile-title");
    co_return result;
}
