#pragma once

#include "routes/game_routes.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// What the home screen keeps while it lives, across tab changes and a sign-out: the selected tab, the
// DNS search, the countries set on game server cards, and the routes tab's destination and transport.
// None of it is saved.
class HomeState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(QString dnsFilter READ dnsFilter WRITE setDnsFilter NOTIFY dnsFilterChanged)

public:
    using QObject::QObject;

    int tab() const { return selectedTab; }
    void setTab(int value);
    QString dnsFilter() const { return filter; }
    void setDnsFilter(const QString &value);

    // The country code the user set for a server card's host; empty when none was set.
    QString serverCountry(const QString &host) const { return countries.value(host); }
    // An empty code removes the choice (the card shows the country its name declares).
    Q_INVOKABLE void setServerCountry(const QString &host, const QString &code);

    std::optional<RouteTarget> routeTarget() const { return target; }
    void setRouteTarget(const std::optional<RouteTarget> &value);
    RouteTransport routeTransport() const { return transport; }
    // Another transport also moves a chosen target to it.
    void setRouteTransport(RouteTransport value);

Q_SIGNALS:
    void tabChanged();
    void dnsFilterChanged();
    void serverCountriesChanged();
    void routeChanged();

private:
    int selectedTab = 0;
    QString filter;
    QHash<QString, QString> countries;
    std::optional<RouteTarget> target;
    RouteTransport transport = RouteTransport::tcp;
};
