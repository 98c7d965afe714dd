/*
 * Gathers what the routes screen shows from the controller's services and from the home state, and
 * passes the user's actions back to them. A change signal from a source leads to refresh, which
 * rebuilds the group, card and peer rows and then emits changed; the other getters compute their
 * answer from the services on each call. The chosen destination and transport live in HomeState,
 * so actions on them come back here through its routeChanged signal. Both the controller and the
 * home state may be absent, and getters then return neutral values.
 */
#include "ui/routes_screen.h"

#include "app/kestrix_controller.h"
#include "core/tasks.h"
#include "dashboard/dashboard_monitor.h"
#include "games/countries.h"
#include "logging/categories.h"
#include "logging/failure.h"
#include "measure/network.h"
#include "routes/route_compare.h"
#include "routes/subscription_card.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>

namespace {

// Takes the controller and the route by value, because the coroutine can outlive the call that
// started it. The controller is checked again before the message, since it may be gone after the
// wait.
QCoro::Task<> removeSteps(QPointer<KestrixController> owner, RouteEntry route)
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

// The names given to each model match the keys of the maps built in refresh; a new key has to be
// added in both places. The models are children of this object and are destroyed with it.
RoutesScreen::RoutesScreen(QObject *parent)
    : QObject(parent),
      groupRows(
          new RowModel({"key", "title", "count", "canRefresh", "facts", "checked", "share", "cards"}, this)),
      peerRows(new RowModel({"key", "chosen"}, this))
{
}

void RoutesScreen::setController(KestrixController *value)
{
    if (owner == value)
        return;
    // Cuts every connection from the old controller's four sources to this object; otherwise they
    // would go on triggering refresh.
    if (owner)
        for (QObject *source :
             {static_cast<QObject *>(owner->routes()), static_cast<QObject *>(owner->games()),
              static_cast<QObject *>(owner->workbench()), static_cast<QObject *>(owner->settings())})
            disconnect(source, nullptr, this, nullptr);
    owner = value;
    if (owner) {
        // The four sources share one slot, as a change in any of them can alter several parts of
        // the screen.
        connect(owner->routes(), &RouteService::changed, this, &RoutesScreen::refresh);
        connect(owner->games(), &GameService::changed, this, &RoutesScreen::refresh);
        connect(owner->workbench(), &Workbench::changed, this, &RoutesScreen::refresh);
        connect(owner->settings(), &Settings::changed, this, &RoutesScreen::refresh);
    }
    // Sent before refresh, so listeners see the new controller before changed announces the
    // rebuilt rows.
    Q_EMIT controllerChanged();
    refresh();
}

void RoutesScreen::setHome(HomeState *value)
{
    if (state == value)
        return;
    if (state)
        disconnect(state, nullptr, this, nullptr);
    // qt-false-positive(clang-analyzer-cplusplus.NewDelete): QPointer's weak count is shared, not freed
    state = value;
    if (state)
        connect(state, &HomeState::routeChanged, this, &RoutesScreen::refresh);
    // The home state shares the controller's signal.
    Q_EMIT controllerChanged();
    refresh();
}

std::optional<RouteTarget> RoutesScreen::target() const
{
    return state ? state->routeTarget() : std::nullopt;
}

RouteTransport RoutesScreen::transport() const
{
    // TCP is also the starting transport of HomeState, so the answer is the same before a home
    // state is attached.
    return state ? state->routeTransport() : RouteTransport::tcp;
}

bool RoutesScreen::busy() const
{
    return owner && owner->workbench()->busy();
}

QString RoutesScreen::targetText() const
{
    const std::optional<RouteTarget> chosen = target();
    if (!chosen)
        return {};
    return QString(transportName(chosen->transport).toUpper() + QStringLiteral(" · ") +
                   targetAddress(*chosen));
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
    // The time, in the local zone, is added only when the peers have been updated at least once.
    if (owner)
        if (const std::optional<QDateTime> at = owner->games()->peersUpdatedAt())
            caption +=
                QStringLiteral(" · ") + QLocale().toString(at->toLocalTime().time(), QLocale::ShortFormat);
    return caption;
}

QString RoutesScreen::explanation() const
{
    const std::optional<RouteTarget> routeTarget = target();
    if (!routeTarget)
        return QStringLiteral("بدون مقصد TCP، کیفیت پراکسی با آزمون HTTPS مرجع سنجیده می\u200cشود.");
    if (routeTarget->transport == RouteTransport::udp)
        return QStringLiteral(
            "برای UDP، نتیجهٔ کارت\u200cها آزمون مرجع HTTPS است. مسیر UDP را دستی انتخاب کن.");
    return QStringLiteral("آزمون اتصال TCP تا همین مقصد، با مقایسهٔ اتصال مستقیم و مسیرهای پراکسی.");
}

// Needs an idle workbench, an engine, and at least one route that carriedRoutes returns for that
// engine.
bool RoutesScreen::canCompare() const
{
    if (!owner || busy())
        return false;
    const QString engine = owner->routes()->effectiveEngine();
    return !engine.isEmpty() && !carriedRoutes(owner->routes()->profiles(), engine).isEmpty();
}

// A UDP destination may still be compared, but no route is activated for it automatically:
// explanation tells the user to pick the UDP route by hand.
bool RoutesScreen::canAutoConnect() const
{
    const std::optional<RouteTarget> chosen = target();
    return canCompare() && !(chosen && chosen->transport == RouteTransport::udp);
}

bool RoutesScreen::tcpTarget() const
{
    const std::optional<RouteTarget> chosen = target();
    return chosen && chosen->transport == RouteTransport::tcp;
}

bool RoutesScreen::autoSwitchShown() const
{
    // An armed auto route keeps the switch visible even after the game or the TCP destination is
    // gone, so that it can still be turned off.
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
    // The total must be above zero, so the text never reads as progress out of nothing.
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
    // Guards the division before a comparison has a total; 3 results of 12 give 0.25.
    return total > 0 ? double(owner->routes()->proxyResults().size()) / total : 0.0;
}

// A UDP destination counts as none here, because its cards show the HTTPS reference test.
std::optional<RouteTarget> RoutesScreen::compareTarget() const
{
    return tcpTarget() ? target() : std::nullopt;
}

bool RoutesScreen::resultsShown() const
{
    // Results belong to the destination they were measured for. Choosing another hides them
    // without deleting them, and going back shows them again. With no destination on both sides
    // the two empty values are equal, so reference results show.
    return owner && owner->routes()->comparedTarget() == compareTarget();
}

std::optional<ProxyProfile> RoutesScreen::recommended() const
{
    // A recommended direct connection takes precedence, so no proxy card is marked as best.
    // resultsShown is false without a controller, which makes the later uses of owner valid.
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
    // The tunnel port is preferred when there is one; otherwise the address carries the SOCKS
    // port.
    return QString(QStringLiteral("127.0.0.1:") +
                   QString::number(proxy->tunnelPort().value_or(proxy->socksPort())));
}

QString RoutesScreen::proxyTargetLine() const
{
    const LocalProxy *proxy = owner ? owner->routes()->proxy() : nullptr;
    const std::optional<RouteTarget> destination = proxy ? proxy->target() : std::nullopt;
    if (!destination)
        return {};
    return QString(QStringLiteral("مقصد ") + targetAddress(*destination) +
                   QStringLiteral(" · نشانی محلی را در بازیِ دارای اتصال دستی وارد کن."));
}

QString RoutesScreen::engineSubtitle() const
{
    // Covers both a missing controller and an empty engine, so the lines below can use the owner.
    if (!owner || owner->routes()->effectiveEngine().isEmpty())
        return QStringLiteral("موتور در دسترس نیست");
    const EngineKind kind = owner->routes()->engineKindInUse().value_or(EngineKind::xray);
    return engineName(kind) + QStringLiteral(" آماده است");
}

QString RoutesScreen::engine() const
{
    return owner ? owner->settings()->engine() : QString();
}

// Builds one card's map for refresh, which must have checked the controller first. The best route
// is passed in so that it is worked out once per refresh and not once per card.
QVariantMap RoutesScreen::card(const RouteEntry &entry, const std::optional<ProxyProfile> &best) const
{
    const ProxyProfile &route = entry.profile;
    const RouteService &service = *owner->routes();
    const bool isActive = service.activeProfile() == route;
    // With no recommendation the optional is empty and equals no route.
    const bool isBest = best == route;
    QString status = route.protocol.toUpper();
    if (isActive)
        status += QStringLiteral(" · فعال");
    if (isBest)
        status +=
            tcpTarget() ? QStringLiteral(" · پیشنهاد برای مقصد") : QStringLiteral(" · پیشنهاد آزمون مرجع");
    std::optional<Sample> sample;
    // Measurements taken for another destination are left out, and a route without a result keeps
    // an empty sample.
    if (resultsShown())
        if (const auto it = service.proxyResults().constFind(route); it != service.proxyResults().constEnd())
            sample = *it;
    const LocalProxy *proxy = service.proxy();
    // This condition must stay the same as the one in toggleRoute, or the card would offer to stop
    // a route that the action restarts. An active route leading to another destination does not
    // count as stoppable.
    const bool stops = isActive && proxy && proxy->target() == target();
    const bool needsXray = service.needsXray(route);
    return {
        {QStringLiteral("key"), routeKey(entry)},
        {QStringLiteral("name"), route.tag},
        {QStringLiteral("endpoint"), route.endpoint()},
        {QStringLiteral("status"), status},
        {QStringLiteral("flag"), declaredCountry(route.tag).value_or(QString())},
        {QStringLiteral("marked"), isActive || isBest},
        {QStringLiteral("result"), sampleView(sample)},
        {QStringLiteral("caption"),
         tcpTarget() ? QStringLiteral("زمان برقراری TCP") : QStringLiteral("زمان پاسخ HTTPS مرجع")},
        {QStringLiteral("stops"), stops},
        {QStringLiteral("engineNote"), needsXray ? needsXrayText() : QString()},
    };
}

// Needs no routes in the list, unlike canCompare.
bool RoutesScreen::canAct() const
{
    return owner && !busy() && !owner->routes()->effectiveEngine().isEmpty();
}

// Rebuilds all rows from the services. Routes are grouped by subscription id, each group gets its
// own card model, and models of vanished groups are removed at the end. Without a controller the
// lists stay empty, which clears the screen.
void RoutesScreen::refresh()
{
    QList<QVariantMap> groupList;
    QHash<QString, QList<QVariantMap>> cards;
    if (owner) {
        const RouteService &service = *owner->routes();
        const std::optional<ProxyProfile> best = recommended();
        const QDateTime now = owner->workbench()->clock().now();
        QStringList order; // subscription ids in the order of their first route; "" for routes without one
        const QList<RouteEntry> routes = service.entries();
        for (const RouteEntry &route : routes) {
            const QString &id = route.subscriptionId;
            // Checked before the insertion below, which creates the entry. Ids a, "", a therefore
            // give the order a, "" with two cards under a.
            if (!cards.contains(id))
                order.append(id);
            cards[id].append(card(route, best));
        }
        for (const QString &id : std::as_const(order)) {
            // A reference to the stored pointer: a new id starts as null and the assignment fills
            // the hash entry. Known ids keep their model, so a view bound to it stays attached
            // across refreshes.
            RowModel *&members = cardRows[id];
            if (!members)
                members = new RowModel({"key", "name", "endpoint", "status", "flag", "marked", "result",
                                        "caption", "stops", "engineNote"},
                                       this);
            members->update(cards.value(id));
            QVariantMap group{
                {QStringLiteral("key"), id},
                {QStringLiteral("count"),
                 QString(QString::number(members->count()) + QStringLiteral(" کانفیگ"))},
                {QStringLiteral("canRefresh"), !id.isEmpty() && service.canRefreshSubscription(id)},
                {QStringLiteral("cards"), QVariant::fromValue<QObject *>(members)},
            };
            const auto found = service.subscriptions().constFind(id);
            // Routes without an id, and those whose subscription is no longer known, get the title
            // for manual routes and empty facts.
            if (id.isEmpty() || found == service.subscriptions().constEnd()) {
                group.insert(QStringLiteral("title"), QStringLiteral("کانفیگ‌های دستی"));
                group.insert(QStringLiteral("facts"), QStringList());
                group.insert(QStringLiteral("checked"), QString());
                group.insert(QStringLiteral("share"), QVariant());
            } else {
                const ProxySubscription &s = *found;
                // The share needs both the remaining amount and the total: 25 left of 100 gives
                // 0.25. If either is unknown the value stays invalid, which QML can tell from
                // zero.
                const std::optional<qint64> left = s.remaining();
                group.insert(QStringLiteral("title"), s.title);
                group.insert(QStringLiteral("facts"), routes::subscriptionFacts(s, now));
                group.insert(QStringLiteral("checked"), routes::subscriptionCheckedLine(s));
                group.insert(QStringLiteral("share"),
                             left && s.total ? QVariant(double(*left) / double(*s.total)) : QVariant());
            }
            groupList.append(group);
        }
    }
    // Must come before the removal of old card models below, so that no row still points to one.
    groupRows->update(groupList);
    QList<QVariantMap> peerList;
    if (owner)
        for (const RouteTarget &peer : owner->games()->gamePeers())
            peerList.append(
                {{QStringLiteral("key"), targetAddress(peer)}, {QStringLiteral("chosen"), target() == peer}});
    peerRows->update(peerList);
    // The cards of a source that is gone go with its row.
    for (auto it = cardRows.begin(); it != cardRows.end();) {
        if (cards.contains(it.key())) {
            ++it;
            continue;
        }
        // Deletion waits for the event loop, giving views time to let go of the model. Since erase
        // returns the next position, the loop must not advance again here.
        it.value()->deleteLater();
        it = cardRows.erase(it);
    }
    Q_EMIT changed();
}

// Returns two entries, host then port, for the destination form. Without a destination the
// selected server's host is offered with an empty port.
QStringList RoutesScreen::targetInitial() const
{
    if (const std::optional<RouteTarget> chosen = target())
        return {chosen->host, QString::number(chosen->port)};
    const std::optional<GameEntry> server = owner ? owner->games()->selectedServer() : std::nullopt;
    return {server ? server->host : QString(), QString()};
}

void RoutesScreen::setUdp(bool value)
{
    if (state)
        state->setRouteTransport(value ? RouteTransport::udp : RouteTransport::tcp);
}

void RoutesScreen::clearTarget()
{
    if (state)
        state->setRouteTarget(std::nullopt);
}

// The index refers to the peer rows, which refresh fills in the order of gamePeers. The list is
// read again here and may have changed since, hence the range check.
void RoutesScreen::selectPeer(int index, bool selected)
{
    const QList<RouteTarget> peerList = owner ? owner->games()->gamePeers() : QList<RouteTarget>();
    if (!state || index < 0 || index >= peerList.size())
        return;
    // Unselecting clears the destination, whichever peer the index names.
    if (!selected) {
        state->setRouteTarget(std::nullopt);
        return;
    }
    // A copy, so setting its transport leaves the service's list untouched.
    RouteTarget peer = peerList[index];
    peer.transport = RouteTransport::tcp;
    // Both calls are needed: setting a target does not change the transport HomeState keeps, and
    // the two would otherwise disagree when UDP was selected before.
    state->setRouteTransport(RouteTransport::tcp);
    state->setRouteTarget(peer);
}

// The typed host and port pass through asciiDigits before gameRoute checks them with the current
// transport. If it returns nothing, the user gets a message and the previous destination stays.
void RoutesScreen::configureTarget(const QString &host, const QString &port)
{
    if (!state)
        return;
    const std::optional<RouteTarget> typed = gameRoute(asciiDigits(host), asciiDigits(port), transport());
    if (!typed) {
        if (owner)
            owner->workbench()->setMessage(QStringLiteral("نشانی سرور و پورت بین ۱ تا ۶۵۵۳۵ را وارد کن."),
                                           KestrixNoticeKind::info);
        return;
    }
    state->setRouteTarget(typed);
}

// The same conditions that the screen reads are checked again, so a call that comes too late does
// nothing. They also ensure that the controller is set.
void RoutesScreen::compare(bool activate)
{
    if (!(activate ? canAutoConnect() : canCompare()))
        return;
    detach(owner->routes()->compareProxy(target(), activate));
}

// Arms the auto route for the game whose peers are shown and the current TCP destination. Turning
// it on without both has the same effect as turning it off.
void RoutesScreen::setAutoRoute(bool on)
{
    if (!owner)
        return;
    const std::optional<GameEntry> game = owner->games()->peersGame();
    if (on && game && tcpTarget())
        owner->routes()->configureAutoRoute(game->exe, target());
    else
        owner->routes()->configureAutoRoute(std::nullopt, std::nullopt);
}

// Finds the route whose key a card carries. Nothing is returned when it has left the list since
// the card was built, so callers must handle that case.
std::optional<RouteEntry> RoutesScreen::route(const QString &key) const
{
    if (owner)
        for (const RouteEntry &entry : owner->routes()->entries())
            if (routeKey(entry) == key)
                return entry;
    return std::nullopt;
}

void RoutesScreen::toggleRoute(const QString &key)
{
    const std::optional<RouteEntry> chosen = route(key);
    // A found route implies a controller, because route returns nothing without one.
    if (!chosen || busy() || owner->routes()->effectiveEngine().isEmpty())
        return;
    const LocalProxy *proxy = owner->routes()->proxy();
    // Stops the proxy if this route already serves the current destination; in every other case,
    // including the same route with another destination, it is started for the current one.
    if (owner->routes()->activeProfile() == chosen->profile && proxy && proxy->target() == target())
        owner->routes()->stopProxy();
    else
        detach(owner->routes()->startProxy(chosen->profile, target()));
}

// Runs detached; a failure is reported by removeSteps through the workbench message.
void RoutesScreen::removeRoute(const QString &key)
{
    if (const std::optional<RouteEntry> chosen = route(key))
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
    // Without a running proxy the address is empty, and the clipboard keeps what it holds.
    if (const QString address = localAddress(); !address.isEmpty())
        QGuiApplication::clipboard()->setText(address);
}

void RoutesScreen::setEngine(const QString &text)
{
    if (owner)
        owner->settings()->setEngine(text.trimmed());
}
