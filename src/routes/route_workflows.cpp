// Route workflows of KestrixController.
#include "core/controller.h"

void KestrixController::_closeProxy() {} // no local engine yet

void KestrixController::stopProxy() // no local engine yet: only the active route is forgotten
{
    ++proxyGeneration;
    proxy.reset();
    activeProfile.reset();
    _notify();
}

QCoro::Task<SubscriptionRead> KestrixController::readSubscription(QString url)
{
    const QUrl source = subscriptionUrl(url);
    const SubscriptionResponse response = co_await downloadSubscription(source, subscriptionClient);
    if (disposed)
        throw SubscriptionError("Subscription read abandoned");
    SubscriptionRead read;
    read.details = ProxySubscription::fromResponse(source, response.userInfo, response.title);
    const std::optional<QString> body = routes::decodeUtf8(response.body);
    if (!body)
        throw ProfileFormatError("Invalid UTF-8");
    read.profiles = ProxyProfile::parseSubscription(*body, true);
    read.source = source;
    co_return read;
}
