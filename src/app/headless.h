#pragma once

#include "core/workbench.h"
#include "dns/dns_service.h"

#include <QCoroTask>

// The services without screens and without a host, for the command line. The user's settings are read,
// never written.
class Headless
{
public:
    Headless();
    ~Headless();

    // Reads settings.json into the services (the saved resolvers).
    QCoro::Task<> loadSettings();

    Workbench &workbench() { return bench; }
    DnsService &dns() { return dnsService; }

private:
    Workbench bench;
    DnsService dnsService;
};
