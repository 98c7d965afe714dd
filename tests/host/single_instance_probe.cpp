// A copy of the program reduced to its single-instance rule, for the start race test: run with the
// socket name; prints "first" when it became the first copy, then "show" for each later copy that
// asked for the window, and ends when its standard input closes. A later copy exits 0 at once.
#include "host/linux/single_instance.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    if (!instance.claim())
        return 0;
    std::puts("first");
    std::fflush(stdout);
    QObject::connect(&instance, &SingleInstance::showRequested, [] {
        std::puts("show");
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    return app.exec();
}
