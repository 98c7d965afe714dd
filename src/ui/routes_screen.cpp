#include "ui/routes_screen.h"

#include "app/kestrix_controller.h"
#include "core/tasks.h"
#include "dashboard/dashboard_monitor.h"
#include "games/countries.h"
#include "logging/categories.h"
#include "logging/failure.h"
#include "routes/subscription_card.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>

namespace {

QCoro::Task<> removeSteps(QPointer<KestrixController> owner, ProxyProfile route)
{
    try {
        co_await owner->routes()->removeProxy(route);
    } catch (...) {
        qCWarning(lcUi, "route not removed: %s", qUtf8Printable(currentFailure()));
        if (owner)
            owner->workbench()->setMessage(QStringLiteral("حذف کانفیگ ممکن نبود."), KestrixNoticeKind::info);
    }
}

QString targetAddress(const RouteTarget &target)
{
    return routeAddress(target.host, target.port);
}

} // namespace

RoutesScreen::RoutesScreen(QObject *parent) : QObject(parent) {}

void RoutesScreen::setController(KestrixController *value)
{
    if (owner == value)
        return;
    if (owner)
        for (QObject *source :
             {static_cast<QObject *>(owner->routes()), static_cast<QObject *>(owner->games()),
              static_cast<QObject *>(owner->workbench()), static_cast<QObject *>(owner->settings())})
            disconnect(source, nullptr, this, nullptr);
    owner = value;
    if (owner) {
        connect(owner->routes(), &RouteService::changed, this, &RoutesScreen::changed);
        connect(owner->games(), &GameService::changed, this, &RoutesScreen::changed);
        connect(owner->workbench(), &Workbench::changed, this, &RoutesScreen::changed);
        connect(owner->settings(), &Settings::changed, this, &RoutesScreen::changed);
    }
    Q_EMIT controllerChanged();
    Q_EMIT changed();
}

bool RoutesScreen::busy() const
{
    return owner && owner->workbench()->busy();
}

QString RoutesScreen::targetText() const
{
    if (!routeTarget)
        return {};
    return QString(transportName(routeTarget->transport).toUpper() + QStringLiteral(" · ") +
                   targetAddress(*routeTarget));
}

QString RoutesScreen::gameName() const
{
    if (!owner)
        return {};
    const std::optional<GameEntry> game = owner->games()->peersGame();
    return game ? game->name : QString();
}

QString RoutesScreen::peersCaption() const
{
    QString caption = QStringLiteral("آخرین مقصدهای TCP دیده\u200cشده در برنامهٔ بازی");
    if (owner)
        if (const std::optional<QDateTime> at = owner->games()->peersUpdatedAt())
            caption +=
                QStringLiteral(" · ") + QLocale().toString(at->toLocalTime().time(), QLocale::ShortFormat);
    return caption;
}

QVariantList RoutesScreen::peers() const
{
    QVariantList list;
    if (!owner)
        return list;
    for (const RouteTarget &peer : owner->games()->gamePeers())
        list.append(QVariantMap{{QStringLiteral("text"), targetAddress(peer)},
                                {QStringLiteral("selected"), routeTarget == peer}});
    return list;
}

QString RoutesScreen::explanation() const
{
    if (!routeTarget)
        return QStringLiteral("بدون مقصد TCP، کیفیت پراکسی با آزمون HTTPS مرجع سنجیده می\u200cشود.");
    if (routeTarget->transport == RouteTransport::udp)
        return QStringLiteral(
            "برای UDP، نتیجهٔ کارت\u200cها آزمون مرجع HTTPS است. مسیر UDP را دستی انتخاب کن.");
    return QStringLiteral("آزمون اتصال TCP تا همین مقصد، با مقایسهٔ اتصال مستقیم و مسیرهای پراکسی.");
}

bool RoutesScreen::canCompare() const
{
    return owner && !busy() && !owner->routes()->effectiveEngine().isEmpty() &&
           owner->routes()->profileCount() > 0;
}

bool RoutesScreen::canAutoConnect() const
{
    return canCompare() && !(routeTarget && routeTarget->transport == RouteTransport::udp);
}

bool RoutesScreen::tcpTarget() const
{
    return routeTarget && routeTarget->transport == RouteTransport::tcp;
}

bool RoutesScreen::autoSwitchShown() const
{
    return owner && (owner->routes()->autoRoute() || (owner->games()->peersGame() && tcpTarget()));
}

bool RoutesScreen::autoSwitchOn() const
{
    return owner && owner->routes()->autoRoute().has_value();
}

QString RoutesScreen::autoSwitchSubtitle() const
{
    const std::optional<RouteTarget> armed = owner ? owner->routes()->autoRoute() : std::nullopt;
    if (!armed)
        return QStringLiteral("مقصد TCP انتخابی هنگام شناسایی این بازی آزموده می\u200cشود.");
    return QString(QStringLiteral("فعال برای ") + owner->routes()->autoRouteProgram().value_or(QString()) +
                   QStringLiteral(" · ") + targetAddress(*armed));
}

bool RoutesScreen::progressShown() const
{
    return owner && busy() && owner->routes()->comparingProxies() && owner->routes()->proxyCompareTotal() > 0;
}

QString RoutesScreen::progressText() const
{
    if (!owner)
        return {};
    return QString(QString::number(owner->routes()->proxyResults().size()) + QStringLiteral(" از ") +
                   QString::number(owner->routes()->proxyCompareTotal()) + QStringLiteral(" مسیر آزموده شد"));
}

double RoutesScreen::progress() const
{
    const int total = owner ? owner->routes()->proxyCompareTotal() : 0;
    return total > 0 ? double(owner->routes()->proxyResults().size()) / total : 0.0;
}

std::optional<RouteTarget> RoutesScreen::compareTarget() const
{
    return tcpTarget() ? routeTarget : std::nullopt;
}

bool RoutesScreen::resultsShown() const
{
    return owner && owner->routes()->comparedTarget() == compareTarget();
}

std::optional<ProxyProfile> RoutesScreen::recommended() const
{
    if (!resultsShown() || owner->routes()->directRecommended())
        return std::nullopt;
    return owner->routes()->recommendedProxy();
}

bool RoutesScreen::directShown() const
{
    return resultsShown() && owner->routes()->directResult().has_value();
}

QVariantMap RoutesScreen::directResult() const
{
    return sampleView(owner ? owner->routes()->directResult() : std::nullopt);
}

QString RoutesScreen::directCaption() const
{
    return owner && owner->routes()->directRecommended() ? QStringLiteral("اتصال مستقیم · پیشنهاد")
                                                         : QStringLiteral("اتصال مستقیم TCP");
}

bool RoutesScreen::proxyShown() const
{
    return owner && owner->routes()->hasProxy();
}

QString RoutesScreen::proxyTitle() const
{
    const LocalProxy *proxy = owner ? owner->routes()->proxy() : nullptr;
    return proxy && proxy->target() ? QStringLiteral("مسیر محلی بازی آماده است")
                                    : QStringLiteral("پراکسی محلی فعال");
}

QString RoutesScreen::localAddress() const
{
    const LocalProxy *proxy = owner ? owner->routes()->proxy() : nullptr;
    if (!proxy)
        return {};
    return QString(QStringLiteral("127.0.0.1:") +
                   QString::number(proxy->tunnelPort().value_or(proxy->socksPort())));
}

QString RoutesScreen::proxyTargetLine() const
{
    const LocalProxy *proxy = owner ? owner->routes()->proxy() : nullptr;
    const std::optional<RouteTarget> target = proxy ? proxy->target() : std::nullopt;
    if (!target)
        return {};
    return QString(QStringLiteral("مقصد ") + targetAddress(*target) +
                   QStringLiteral(" · نشانی محلی را در بازیِ دارای اتصال دستی وارد کن."));
}

QString RoutesScreen::engineSubtitle() const
{
    return owner && !owner->routes()->effectiveEngine().isEmpty() ? QStringLiteral("Xray آماده است")
                                                                  : QStringLiteral("موتور در دسترس نیست");
}

QString RoutesScreen::engine() const
{
    return owner ? owner->settings()->engine() : QString();
}

QVariantMap RoutesScreen::card(const ProxyProfile &route, const std::optional<ProxyProfile> &best) const
{
    const RouteService &service = *owner->routes();
    const bool isActive = service.activeProfile() == route;
    const bool isBest = best == route;
    QString state = route.protocol.toUpper();
    if (isActive)
        state += QStringLiteral(" · فعال");
    if (isBest)
        state +=
            tcpTarget() ? QStringLiteral(" · پیشنهاد برای مقصد") : QStringLiteral(" · پیشنهاد آزمون مرجع");
    std::optional<Sample> sample;
    if (resultsShown())
        if (const auto it = service.proxyResults().constFind(route); it != service.proxyResults().constEnd())
            sample = *it;
    const LocalProxy *proxy = service.proxy();
    const bool stops = isActive && proxy && proxy->target() == routeTarget;
    return {
        {QStringLiteral("key"), QString::number(route.id())},
        {QStringLiteral("busy"), busy()},
        {QStringLiteral("name"), route.tag},
        {QStringLiteral("endpoint"), route.endpoint()},
        {QStringLiteral("state"), state},
        {QStringLiteral("flag"), declaredCountry(route.tag).value_or(QString())},
        {QStringLiteral("highlighted"), isActive || isBest},
        {QStringLiteral("result"), sampleView(sample)},
        {QStringLiteral("caption"),
         tcpTarget() ? QStringLiteral("زمان برقراری TCP") : QStringLiteral("زمان پاسخ HTTPS مرجع")},
        {QStringLiteral("stops"), stops},
        {QStringLiteral("actionEnabled"), !busy() && !service.effectiveEngine().isEmpty()},
    };
}

QVariantList RoutesScreen::groups() const
{
    QVariantList list;
    if (!owner)
        return list;
    const RouteService &service = *owner->routes();
    const std::optional<ProxyProfile> best = recommended();
    const QDateTime now = owner->workbench()->clock().now();
    QStringList order; // subscription ids in the order of their first route; "" for routes without one
    QHash<QString, QVariantList> cards;
    const QList<ProxyProfile> routes = service.profiles();
    for (const ProxyProfile &route : routes) {
        const QString id = service.profileSubscription().value(route);
        if (!cards.contains(id))
            order.append(id);
        cards[id].append(card(route, best));
    }
    for (const QString &id : std::as_const(order)) {
        const QVariantList members = cards.value(id);
        QVariantMap group{
            {QStringLiteral("id"), id},
            {QStringLiteral("count"), QString(QString::number(members.size()) + QStringLiteral(" کانفیگ"))},
            {QStringLiteral("canRefresh"), !id.isEmpty() && service.canRefreshSubscription(id)},
            {QStringLiteral("cards"), members},
        };
        const auto found = service.subscriptions().constFind(id);
        if (id.isEmpty() || found == service.subscriptions().constEnd()) {
            group.insert(QStringLiteral("title"), QStringLiteral("کانفیگ\u200cهای دستی"));
            group.insert(QStringLiteral("facts"), QStringList());
            group.insert(QStringLiteral("checked"), QString());
            group.insert(QStringLiteral("share"), QVariant());
        } else {
            const ProxySubscription &s = *found;
            const std::optional<qint64> left = s.remaining();
            group.insert(QStringLiteral("title"), s.title);
            group.insert(QStringLiteral("facts"), routes::subscriptionFacts(s, now));
            group.insert(QStringLiteral("checked"), routes::subscriptionCheckedLine(s));
            group.insert(QStringLiteral("share"),
                         left && s.total ? QVariant(double(*left) / double(*s.total)) : QVariant());
        }
        list.append(group);
    }
    return list;
}

QStringList RoutesScreen::targetInitial() const
{
    if (routeTarget)
        return {routeTarget->host, QString::number(routeTarget->port)};
    const std::optional<GameEntry> server = owner ? owner->games()->selectedServer() : std::nullopt;
    return {server ? server->host : QString(), QString()};
}

void RoutesScreen::setUdp(bool value)
{
    routeTransport = value ? RouteTransport::udp : RouteTransport::tcp;
    if (routeTarget)
        routeTarget->transport = routeTransport;
    Q_EMIT changed();
}

void RoutesScreen::clearTarget()
{
    routeTarget.reset();
    Q_EMIT changed();
}

void RoutesScreen::selectPeer(int index, bool selected)
{
    const QList<RouteTarget> peerList = owner ? owner->games()->gamePeers() : QList<RouteTarget>();
    if (index < 0 || index >= peerList.size())
        return;
    if (selected) {
        routeTarget = peerList[index];
        routeTarget->transport = RouteTransport::tcp;
        routeTransport = RouteTransport::tcp;
    } else {
        routeTarget.reset();
    }
    Q_EMIT changed();
}

void RoutesScreen::configureTarget(const QString &host, const QString &port)
{
    const std::optional<RouteTarget> typed = gameRoute(host, port, routeTransport);
    if (!typed) {
        if (owner)
            owner->workbench()->setMessage(QStringLiteral("نشانی سرور و پورت بین ۱ تا ۶۵۵۳۵ را وارد کن."),
                                           KestrixNoticeKind::info);
        return;
    }
    routeTarget = typed;
    Q_EMIT changed();
}

void RoutesScreen::compare(bool activate)
{
    if (!(activate ? canAutoConnect() : canCompare()))
        return;
    detach(owner->routes()->compareProxy(routeTarget, activate));
}

void RoutesScreen::setAutoRoute(bool on)
{
    if (!owner)
        return;
    const std::optional<GameEntry> game = owner->games()->peersGame();
    if (on && game && tcpTarget())
        owner->routes()->configureAutoRoute(game->exe, routeTarget);
    else
        owner->routes()->configureAutoRoute(std::nullopt, std::nullopt);
}

std::optional<ProxyProfile> RoutesScreen::route(const QString &key) const
{
    if (owner)
        for (const ProxyProfile &p : owner->routes()->profiles())
            if (QString::number(p.id()) == key)
                return p;
    return std::nullopt;
}

void RoutesScreen::toggleRoute(const QString &key)
{
    const std::optional<ProxyProfile> chosen = route(key);
    if (!chosen || busy() || owner->routes()->effectiveEngine().isEmpty())
        return;
    const LocalProxy *proxy = owner->routes()->proxy();
    if (owner->routes()->activeProfile() == chosen && proxy && proxy->target() == routeTarget)
        owner->routes()->stopProxy();
    else
        detach(owner->routes()->startProxy(*chosen, routeTarget));
}

void RoutesScreen::removeRoute(const QString &key)
{
    if (const std::optional<ProxyProfile> chosen = route(key))
        detach(removeSteps(owner, *chosen));
}

void RoutesScreen::refreshSubscription(const QString &id)
{
    if (owner && !busy())
        detach(owner->routes()->refreshSubscription(id));
}

void RoutesScreen::stopProxy()
{
    if (owner)
        owner->routes()->stopProxy();
}

void RoutesScreen::copyLocalAddress()
{
    if (const QString address = localAddress(); !address.isEmpty())
        QGuiApplication::clipboard()->setText(address);
}

void RoutesScreen::setEngine(const QString &text)
{
    if (owner)
        owner->settings()->setEngine(text.trimmed());
}
