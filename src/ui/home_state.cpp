/*
 * Setters for the home screen's state, which signal only when something really changes.
 */
#include "ui/home_state.h"

void HomeState::setTab(int value)
{
    // Tabs run from 0 to 4; any other index is ignored and the current tab stays.
    if (value == selectedTab || value < 0 || value > 4)
        return;
    selectedTab = value;
    Q_EMIT tabChanged();
}

void HomeState::setDnsFilter(const QString &value)
{
    if (value == filter)
        return;
    filter = value;
    Q_EMIT dnsFilterChanged();
}

void HomeState::setServerCountry(const QString &host, const QString &code)
{
    // A host without an entry reads as empty, so clearing a choice that was never made sends no
    // signal.
    if (countries.value(host) == code)
        return;
    if (code.isEmpty())
        countries.remove(host);
    else
        countries.insert(host, code);
    Q_EMIT serverCountriesChanged();
}

void HomeState::setRouteTarget(const std::optional<RouteTarget> &value)
{
    if (value == target)
        return;
    target = value;
    Q_EMIT routeChanged();
}

void HomeState::setRouteTransport(RouteTransport value)
{
    // setRouteTarget leaves this transport alone, so the target may carry a different one; both
    // must match before the call can be skipped.
    if (value == transport && (!target || target->transport == value))
        return;
    transport = value;
    if (target)
        target->transport = value;
    Q_EMIT routeChanged();
}
