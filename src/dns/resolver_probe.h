#pragma once

// DNS round trips to resolvers: the query, the answer check and the probes that fill a Sample.

#include "dns/dns_packet.h"
#include "dns/resolver.h"
#include "measure/sample.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// DNS query round trips to each address of `resolver`, three names per address, one query
// after another. Throws std::invalid_argument when an address does not parse.
QCoro::Task<Sample> measureResolver(Resolver resolver);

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
