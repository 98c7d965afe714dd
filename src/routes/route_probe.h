#pragma once

#include "measure/sample.h"
#include "routes/game_routes.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

class Clock;

// Where attempts make their round trip when the game server cannot be made to answer: the service's
// own HTTPS endpoint, which the reference check fetches too.
struct ReferencePoint
{
    QString host;
    int port = 443;
    QString url;    // what the reference check fetches
    QString caFile; // one more CA certificate to trust for it; empty: the system's only

    bool operator==(const ReferencePoint &) const = default;
};

// How an attempt proves that it reached the game server.
enum class TargetProof {
    // The server speaks TLS: it answers a ClientHello, and that answer is the round trip.
    tlsAnswer,
    // The server stays silent until its client speaks: a connection to it is held open without a byte
    // sent, and the round trip is made to the reference point over the same path. Engines pass such a
    // connection on to the route's server after a short wait for a first payload (Debian's v2ray does not
    // for trojan routes: there a target that the server cannot reach goes unnoticed).
    heldOpen,
};

// A target on the HTTPS port is taken to speak TLS; any other is held open.
TargetProof targetProof(const RouteTarget &target);

// What an attempt is made against.
struct RouteProbe
{
    RouteTarget target;
    ReferencePoint reference;
    std::optional<TargetProof> proof; // targetProof(target) when unset
};

// A TLS ClientHello record (TLS 1.3 and 1.2) for `host`, named in it unless it is an IP literal. Only
// the first byte of the answer matters: nothing is ever completed.
QByteArray tlsClientHello(const QString &host);

// One attempt across a route: through the engine at `socksPort`, or directly without one. Gives the
// round trip in milliseconds (from the start of the connection to the first byte of the answer), none
// when no answer crossed within `limit`. A connection held open to the target must still be open at the
// end; it is watched for as long as the limit allows. Never throws for what the network does. The clock
// must outlive the task.
QCoro::Task<std::optional<double>>
attemptRoute(RouteProbe probe, std::optional<int> socksPort, std::chrono::milliseconds limit, Clock *clock);

// Three attempts one after another, each within 3 s; a UDP target is not measured (nothing sent).
// Through an engine, a held-open target is held once for all three and must outlast the first answer by
// the time engines take to report a target that refused: otherwise every attempt is lost.
QCoro::Task<Sample> probeTcpRoute(RouteProbe probe, std::optional<int> socksPort, Clock *clock);

// Three attempts all within `within`, a connection held open to the target watched until its end: the
// quicker comparison of routes that stand in for one that stopped answering.
QCoro::Task<Sample> quickProbeTcpRoute(RouteProbe probe,
                                       std::optional<int> socksPort,
                                       std::chrono::milliseconds within,
                                       Clock *clock);
