#pragma once

#include <QString>

// What the game monitor may ask of the routes: the armed automatic choice for a game that has just
// started, and whether a route carries the game now.
class AutoRoute
{
public:
    virtual ~AutoRoute() = default;
    // A process of the game `exe` is in front: when the choice is armed for it and this process id is
    // new, the comparison starts (and activates its winner). Gives whether it started.
    virtual bool fireAutoRoute(const QString &exe, qint64 pid) = 0;
    // A local route is active.
    virtual bool routeActive() const = 0;
};
