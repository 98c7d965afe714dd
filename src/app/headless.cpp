/*
 * Sets up the services for the command line, registering the saved resolvers' list before
 * loadSettings() reads into it.
 */
#include "app/headless.h"

Headless::Headless() : dnsService(bench)
{
    bench.settings()->addList(dnsService.savedResolversList());
}

Headless::~Headless()
{
    bench.dispose();
}

QCoro::Task<> Headless::loadSettings()
{
    if (const std::optional<QByteArray> text = co_await bench.files().read(QStringLiteral("settings.json")))
        bench.settings()->load(*text);
}
