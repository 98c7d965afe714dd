#pragma once

#include "measure/sample.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

struct Resolver; // resolver.h

// Whether `text` is a literal IP address that may be used as a resolver or probe target.
bool usableIp(const QString &text);
// `text` as an IPv4 (dotted quad) or IPv6 address (with an optional numeric zone); none when
// it is not one.
std::optional<QHostAddress> parseIp(const QString &text);
// Whether `text` is a usable IP literal or a well-formed DNS host name (not made of digits and dots
// only).
bool validHost(const QString &text);

// A DNS query (type A, class IN, recursion desired) for `name` with identifier `id`.
// Throws std::invalid_argument for a name with an empty, overlong or non-ASCII label.
QByteArray dnsPacket(const QString &name, quint16 id);
// Whether `response` is an acceptable answer to `query`.
bool validDnsAnswer(const QByteArray &response, const QByteArray &query);

// ICMP echo round trips to `host` (IPv4). Invalid host, empty or timed-out look-up, or no ICMP
// access: the nothing-measured sample. A look-up that fails outright throws LookupError.
QCoro::Task<Sample> measureGame(QString host, int count = 5);

// DNS query round trips to each address of `resolver`, three names per address, one query
// after another. Throws std::invalid_argument when an address does not parse.
QCoro::Task<Sample> measureResolver(Resolver resolver);

struct LookupError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The three names queried at each resolver address.
QStringList resolverQueryNames();

struct DnsProbeSettings
{
    QStringList names = resolverQueryNames();
    std::chrono::milliseconds limit{850}; // per query
    quint16 port = 53;
};

// measureResolver on a list of address texts, with adjustable names, limit and port.
QCoro::Task<Sample> measureResolverAddresses(QStringList addresses, DnsProbeSettings settings = {});

// Measures several resolvers (each given by its address texts), at most `concurrency` at a time,
// and gives their samples in the same order. `finished` is told the count of finished resolvers
// after each one. Throws std::invalid_argument before any query when an address does not parse.
QCoro::Task<QList<Sample>> measureResolversConcurrently(QList<QStringList> resolvers,
                                                        int concurrency,
                                                        std::function<void(qsizetype finished)> finished,
                                                        DnsProbeSettings settings);
