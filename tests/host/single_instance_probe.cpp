// A copy of the program reduced to its single-instance rule, for the start race test: run with the
// socket name, it claims when a line arrives on its standard input; it prints "first" when it became
// the first copy, then "show" for each later copy that asked for the window, and ends when its
// standard input closes. A later copy exits 0 at once.
#include "host/linux/single_instance.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    // A slow start: the gap between finding no first copy and listening is wide, so copies that
    // claim together would all fall into it if they were not kept apart.
    instance.setBeforeListening([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    // Started, it waits for the word to claim, so that every copy claims at the same moment.
    char go[8];
    if (::read(STDIN_FILENO, go, sizeof go) <= 0)
        return 3;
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
