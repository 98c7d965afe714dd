#pragma once

#include "routes/game_routes.h"
#include "routes/proxy_profiles.h"
#include "routes/route_store.h"
#include "ui/home_state.h"
#include "ui/row_model.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

class KestrixController;

// What the routes tab shows and does: the chosen game destination and transport (held by the home
// screen, so they outlive the tab), what follows from them and the services' state, and the actions of
// its controls.
class RoutesScreen : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(KestrixController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(HomeState *home READ home WRITE setHome NOTIFY controllerChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool udp READ udp NOTIFY changed)
    Q_PROPERTY(QString targetText READ targetText NOTIFY changed)
    Q_PROPERTY(QString gameName READ gameName NOTIFY changed)
    Q_PROPERTY(QString peersCaption READ peersCaption NOTIFY changed)
    Q_PROPERTY(RowModel *peers READ peers CONSTANT)
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
    Q_PROPERTY(bool canCompare READ canCompare NOTIFY changed)
    Q_PROPERTY(bool canAutoConnect READ canAutoConnect NOTIFY changed)
    Q_PROPERTY(bool autoSwitchShown READ autoSwitchShown NOTIFY changed)
    Q_PROPERTY(bool autoSwitchOn READ autoSwitchOn NOTIFY changed)
    Q_PROPERTY(QString autoSwitchSubtitle READ autoSwitchSubtitle NOTIFY changed)
    Q_PROPERTY(bool progressShown READ progressShown NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool directShown READ directShown NOTIFY changed)
    Q_PROPERTY(QVariantMap directResult READ directResult NOTIFY changed)
    Q_PROPERTY(QString directCaption READ directCaption NOTIFY changed)
    Q_PROPERTY(bool proxyShown READ proxyShown NOTIFY changed)
    Q_PROPERTY(QString proxyTitle READ proxyTitle NOTIFY changed)
    Q_PROPERTY(QString localAddress READ localAddress NOTIFY changed)
    Q_PROPERTY(QString proxyTargetLine READ proxyTargetLine NOTIFY changed)
    Q_PROPERTY(QString engineSubtitle READ engineSubtitle NOTIFY changed)
    Q_PROPERTY(QString engine READ engine NOTIFY changed)
    Q_PROPERTY(bool canAct READ canAct NOTIFY changed)
    Q_PROPERTY(RowModel *groups READ groups CONSTANT)
    Q_PROPERTY(QStringList targetInitial READ targetInitial NOTIFY changed)

public:
    explicit RoutesScreen(QObject *parent = nullptr);

    KestrixController *controller() const { return owner; }
    void setController(KestrixController *value);
    HomeState *home() const { return state; }
    void setHome(HomeState *value);

    std::optional<RouteTarget> target() const;
    RouteTransport transport() const;

    bool busy() const;
    bool udp() const { return transport() == RouteTransport::udp; }
    QString targetText() const;
    QString gameName() const;
    QString peersCaption() const;
    // One row per peer of the game: key (its address) and chosen (it is the destination).
    RowModel *peers() const { return peerRows; }
    QString explanation() const;
    bool canCompare() const;
    bool canAutoConnect() const;
    bool autoSwitchShown() const;
    bool autoSwitchOn() const;
    QString autoSwitchSubtitle() const;
    bool progressShown() const;
    QString progressText() const;
    double progress() const;
    bool directShown() const;
    QVariantMap directResult() const;
    QString directCaption() const;
    bool proxyShown() const;
    QString proxyTitle() const;
    QString localAddress() const;
    QString proxyTargetLine() const;
    QString engineSubtitle() const;
    QString engine() const;
    // A card's button can start or stop its route: no workflow runs and an engine is there.
    bool canAct() const;
    // One row per source of routes, in the order of its first route, keyed by subscription id ("" for
    // the routes without one): title, count, canRefresh, facts, checked, share and `cards`, a RowModel
    // of its route cards (key, name, endpoint, status, flag, marked, result, caption, stops).
    RowModel *groups() const { return groupRows; }
    QStringList targetInitial() const;

    // The results on screen belong to the current choice.
    bool resultsShown() const;

    Q_INVOKABLE void setUdp(bool value);
    Q_INVOKABLE void clearTarget();
    Q_INVOKABLE void selectPeer(int index, bool selected);
    // The destination typed by hand; a refused one leaves the choice and tells the user.
    Q_INVOKABLE void configureTarget(const QString &host, const QString &port);
    Q_INVOKABLE void compare(bool activate);
    Q_INVOKABLE void setAutoRoute(bool on);
    // The card's button: stops the route when it is in effect for the destination, else starts it.
    Q_INVOKABLE void toggleRoute(const QString &key);
    Q_INVOKABLE void removeRoute(const QString &key);
    Q_INVOKABLE void refreshSubscription(const QString &id);
    Q_INVOKABLE void stopProxy();
    Q_INVOKABLE void copyLocalAddress();
    Q_INVOKABLE void setEngine(const QString &text);

Q_SIGNALS:
    void controllerChanged();
    void changed();

private:
    std::optional<RouteTarget> compareTarget() const;
    bool tcpTarget() const;
    std::optional<RouteEntry> route(const QString &key) const;
    std::optional<ProxyProfile> recommended() const;
    QVariantMap card(const RouteEntry &entry, const std::optional<ProxyProfile> &best) const;
    void refresh();

    QPointer<KestrixController> owner;
    QPointer<HomeState> state;
    RowModel *groupRows;
    RowModel *peerRows;
    QHash<QString, RowModel *> cardRows; // by subscription id
};
