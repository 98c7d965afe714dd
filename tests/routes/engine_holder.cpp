// A program that holds one engine for the route given on its command line and prints the engine's
// process id; tests kill it to see the engine end with it.
#include "net/clock.h"
#include "routes/local_proxy.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString engine = QString::fromLocal8Bit(argv[1]);
    const QString link = QString::fromLocal8Bit(argv[2]);
    std::unique_ptr<LocalProxy> held;
    auto hold = [&]() -> QCoro::Task<> {
        try {
            const Supervise keep = [](qint64) -> QCoro::Task<bool> { co_return true; };
            const ProxyProfile route = parseProfiles(link).constFirst();
            held = co_await LocalProxy::open(engine, route, keep, std::nullopt, &SystemClock::instance());
            std::printf("%lld\n", static_cast<long long>(held->pid()));
            std::fflush(stdout);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            QCoreApplication::exit(1);
        }
    };
    auto running = hold();
    return app.exec();
}
