/*
 * Runs a program to its end without blocking the event loop and returns its exit code and output.
 * Three events race to fire one latch: the end of the process, a failed start and the optional
 * time limit. Flags then tell which it was: a failed start gives a result with started left unset,
 * and a time-out kills the process and throws DnsTimeout.
 */
#include "dns/adapters.h"

#include "measure/latch.h"

#include <QProcess>
#include <QTimer>

#include <memory>

QCoro::Task<ScriptResult>
runProgram(QString program, QStringList arguments, std::optional<std::chrono::milliseconds> limit)
{
    using kestrix::detail::Latch;
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    Latch ended; // finished, failed to start, or out of time
    bool failedStart = false, timedOut = false;
    QObject::connect(process.get(), &QProcess::finished, process.get(), [&] { ended.fire(); });
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(),
                     [&](QProcess::ProcessError error) {
                         // QProcess does not emit finished after a failed start, so the latch must
                         // fire here. A crash does emit it and needs nothing more.
                         if (error == QProcess::FailedToStart) {
                             failedStart = true;
                             ended.fire();
                         }
                     });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        timedOut = true;
        ended.fire();
    });
    if (limit)
        timer.start(*limit);
    process->start(QIODevice::ReadOnly); // the child's standard input is closed
    co_await ended.wait();
    timer.stop();

    ScriptResult result;
    if (failedStart)
        co_return result;
    result.started = true;
    // A process that ended just as the timer fired is treated as a normal finish.
    if (timedOut && process->state() != QProcess::NotRunning) {
        // The first latch has already fired, so a fresh one waits for the kill to take effect, for
        // at most 5 seconds.
        Latch gone;
        QObject::connect(process.get(), &QProcess::finished, process.get(), [&] { gone.fire(); });
        QObject::connect(&timer, &QTimer::timeout, &timer, [&] { gone.fire(); });
        process->kill();
        timer.start(std::chrono::seconds(5));
        co_await gone.wait();
        throw DnsTimeout(program.toStdString() + " did not end in time");
    }
    // exitCode() means something only after a normal exit, so a crash is reported as -1.
    result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.output = process->readAllStandardOutput();
    result.errors = process->readAllStandardError();
    co_return result;
}
