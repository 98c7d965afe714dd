#pragma once

#include "measure/sample.h"
#include "routes/engine.h"
#include "routes/game_routes.h"
#include "routes/proxy_profiles.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class Clock;

// A refusal of the engine: a bad path, unconnected standard streams, supervision refused, no local port.
struct EngineError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Loopback ports an engine is to listen on; a port not given is chosen by the system.
struct EnginePorts
{
    std::optional<int> socks;
    std::optional<int> tunnel; // used only with a target
};

// Asked with the engine's process id before it gets its configuration; true only when the program's
// supervision now covers it.
using Supervise = std::function<QCoro::Task<bool>(qint64 pid)>;

// One running engine with its loopback SOCKS5 port and, for a game target, its tunnel port. The owner
// closes it; destroying it closes it too. Neither waits for the process: it is killed at once and
// reaped on the event loop whenever it ends.
class LocalProxy : public QObject
{
    Q_OBJECT
public:
    ~LocalProxy() override;

    // Starts the engine for `profile`, has it supervised, gives it its configuration in the engine's
    // dialect and waits until its SOCKS5 port answers, no longer than the engine runs. Throws EngineError
    // (also for a route the engine cannot carry, before anything starts), or what binding or starting
    // failed with; the engine is never left running after a failure.
    static QCoro::Task<std::unique_ptr<LocalProxy>> open(QString enginePath,
                                                         ProxyProfile profile,
                                                         Supervise supervise,
                                                         std::optional<RouteTarget> target,
                                                         Clock *clock,
                                                         EnginePorts ports = {});

    // Three fetches of `reference` through the SOCKS5 port with `curl`, trusting `caFile` instead of the
    // system's CAs when one is given: the total times of the successful ones. Throws when curl cannot be
    // started.
    QCoro::Task<Sample> check(QString curl, QString reference, QString caFile = QString());
    // Forced end of the engine, at once; harmless when repeated.
    void close();

    EngineKind engine() const { return kind; }
    int socksPort() const { return socks; }
    std::optional<int> tunnelPort() const { return tunnel; }
    std::optional<RouteTarget> target() const { return routeTarget; }
    qint64 pid() const { return processId; }
    bool hasExited() const { return ended; }
    // Runs `then` (on a later turn) when the engine has ended by itself or been closed, also when that has
    // happened already.
    void onExit(std::function<void()> then);

Q_SIGNALS:
    void exited();

private:
    LocalProxy();
    void markExited();
    // Resumes when `deadline` passes or the engine ends, whichever comes first.
    QCoro::Task<> untilExpiryOrExit(Deadline *deadline);

    QProcess *process = nullptr; // owned until it is let go to be reaped
    EngineKind kind = EngineKind::xray;
    int socks = 0;
    std::optional<int> tunnel;
    std::optional<RouteTarget> routeTarget;
    qint64 processId = 0;
    bool ended = false;
};
