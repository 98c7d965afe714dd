/*
 * Runs an engine process behind a loopback SOCKS5 port and times fetches through it with curl.
 * open() checks the path and profile, settles the ports, starts the process, asks for supervision,
 * and only then writes the configuration to standard input and polls the port until it answers.
 * The process's finished signal leads to markExited(), which sets `ended` and emits exited(); the
 * polling waits and the onExit() callbacks depend on both. Teardown kills the process without
 * blocking and leaves its deletion to the event loop.
 */
#include "routes/local_proxy.h"

#include "logging/categories.h"
#include "logging/failure.h"
#include "measure/latch.h"
#include "net/clock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

using namespace std::chrono;
using kestrix::detail::Latch;

namespace {
// Together these bound the wait for the port: 12 attempts of 150 ms with 11 pauses of 120 ms
// between them make 1800 + 1320 = 3120 ms.
const auto attemptLimit = milliseconds(150);
const auto attemptPause = milliseconds(120);
constexpr int attempts = 12;

// Waits for the first of two signals of `sender`.
template <typename Sender, typename A, typename B>
QCoro::Task<> eitherSignal(Sender *sender, A first, B second)
{
    // Neither signal may have been emitted before this point, or the wait could last forever;
    // callers look at the process state first. Both connections are dropped afterwards because a
    // crash emits errorOccurred and then finished.
    Latch latch;
    const Latch::Trigger fire = latch.trigger();
    const QMetaObject::Connection one = QObject::connect(sender, first, fire);
    const QMetaObject::Connection two = QObject::connect(sender, second, fire);
    co_await latch.wait();
    QObject::disconnect(one);
    QObject::disconnect(two);
}

// Ends an engine process without waiting for it: killed now, deleted once it has ended (on the event
// loop). One that has not ended when the application object goes away is ended with it.
void letGo(QProcess *process)
{
    // No finished signal will come from such a process, so a deferred deletion would not happen.
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    process->closeReadChannel(QProcess::StandardOutput); // what it still writes is dropped unread
    process->closeReadChannel(QProcess::StandardError);
    process->kill();
    // The process is a child of the proxy being destroyed. Left there, it would be deleted with
    // it, and the QProcess destructor blocks until the process has ended.
    process->setParent(QCoreApplication::instance());
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

int boundTcpPort(QTcpServer &server)
{
    // Port 0 lets the system pick a free one. It stays taken while `server` lives, so the caller
    // decides how long it is held.
    if (!server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("Cannot bind a local port: " + server.errorString().toStdString());
    return server.serverPort();
}

EngineKind requireEngine(const QString &enginePath, const ProxyProfile &profile)
{
    const std::optional<EngineKind> kind =
        usableEnginePath(enginePath) ? engineKind(enginePath) : std::nullopt;
    if (!kind)
        throw EngineError("Choose an installed Xray executable");
    if (!engineCarries(*kind, profile.outbound))
        throw EngineError("The route needs Xray");
    return *kind;
}

// `tunnel` stays empty without a target, even when a tunnel port was asked for.
struct ChosenPorts
{
    int socks = 0;
    std::optional<int> tunnel;
};

// The ports asked for, else ones free now: the probes hold them together, so they differ, and give
// them up on return for the engine.
ChosenPorts choosePorts(const EnginePorts &ports, const std::optional<RouteTarget> &target)
{
    // Both ports are checked even when no target will use the second; an absent one passes.
    for (const std::optional<int> port : {ports.socks, ports.tunnel})
        if (port && (*port < 1 || *port > 65535))
            throw EngineError("Invalid local port");
    ChosenPorts chosen;
    // Declared at function level so that it still listens while a TCP tunnel port is picked below;
    // otherwise the system could hand out the same number twice.
    QTcpServer socksProbe;
    chosen.socks = ports.socks ? *ports.socks : boundTcpPort(socksProbe);
    if (!target)
        return chosen;
    if (ports.tunnel) {
        chosen.tunnel = *ports.tunnel;
    } else if (target->transport == RouteTransport::udp) {
        // TCP and UDP ports are separate, so a port found free for one says nothing about the
        // other.
        QUdpSocket udpProbe;
        if (!udpProbe.bind(QHostAddress::LocalHost, 0))
            throw std::runtime_error("Cannot bind a local port: " + udpProbe.errorString().toStdString());
        chosen.tunnel = udpProbe.localPort();
    } else {
        QTcpServer tcpProbe;
        chosen.tunnel = boundTcpPort(tcpProbe);
    }
    return chosen;
}
} // namespace

LocalProxy::LocalProxy() = default;

LocalProxy::~LocalProxy()
{
    if (!process)
        return;
    // Without this, the kill in letGo() could still reach markExited() on an object being
    // destroyed. Destroying a running proxy therefore emits no exited().
    process->disconnect(this);
    letGo(process);
}

QCoro::Task<> LocalProxy::untilExpiryOrExit(Deadline *deadline)
{
    // An exit or expiry that has already happened sends no further signal, so waiting for one
    // would not end.
    if (ended || deadline->passed())
        co_return;
    Latch latch;
    const Latch::Trigger fire = latch.trigger();
    const QMetaObject::Connection exit = connect(this, &LocalProxy::exited, fire);
    const QMetaObject::Connection expiry = connect(&deadline->timer(), &ClockTimer::timeout, fire);
    co_await latch.wait();
    disconnect(exit);
    disconnect(expiry);
}

void LocalProxy::markExited()
{
    if (ended)
        return;
    // Set before the signal so that slots see hasExited() as true. The check above keeps exited()
    // to one emission, whoever calls.
    ended = true;
    Q_EMIT exited();
}

void LocalProxy::onExit(std::function<void()> then)
{
    // exited() will not come again, so a zero timer stands in for it. With `this` as context, a
    // callback still pending when the proxy is destroyed is dropped.
    if (ended) {
        // qt-false-positive(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object it makes
        QTimer::singleShot(0, this, std::move(then));
        return;
    }
    // Queued, so that `then` does not run inside markExited().
    connect(this, &LocalProxy::exited, this, std::move(then), Qt::QueuedConnection);
}

void LocalProxy::close()
{
    // `ended` stays false until the finished signal arrives on the event loop.
    if (process && process->state() != QProcess::NotRunning)
        process->kill();
}

QCoro::Task<std::unique_ptr<LocalProxy>> LocalProxy::open(QString enginePath,
                                                          ProxyProfile profile,
                                                          Supervise supervise,
                                                          std::optional<RouteTarget> target,
                                                          Clock *clock,
                                                          EnginePorts ports)
{
    // Both checks come before any process exists, so a refusal here leaves nothing to end.
    const EngineKind kind = requireEngine(enginePath, profile);
    const ChosenPorts chosen = choosePorts(ports, target);
    // From here on the proxy owns the cleanup: any throw below destroys it, and its destructor
    // lets the engine go.
    std::unique_ptr<LocalProxy> proxy(new LocalProxy);
    proxy->kind = kind;
    proxy->socks = chosen.socks;
    proxy->tunnel = chosen.tunnel;
    proxy->routeTarget = target;

    auto *process = new QProcess(proxy.get());
    proxy->process = process;
    process->setProgram(enginePath);
    process->setArguments(engineArguments(kind));
    process->setWorkingDirectory(QFileInfo(enginePath).absolutePath());
#ifdef Q_OS_LINUX
    // The engine dies with the program, however the program ends.
    const pid_t parent = getpid();
    // Runs in the child between fork and exec. If the parent died before prctl took effect, no
    // signal would come, so a changed parent id ends the child at once. Linux ties this signal to
    // the thread that started the child, so that thread must outlive the engine.
    process->setChildProcessModifier([parent] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
    });
#endif
    LocalProxy *self = proxy.get();
    connect(process, &QProcess::finished, self, [self] { self->markExited(); });
    // Output is read and dropped as it comes, so the engine never blocks on a full pipe.
    connect(process, &QProcess::readyReadStandardOutput, self,
            [process] { process->readAllStandardOutput(); });
    connect(process, &QProcess::readyReadStandardError, self, [process] { process->readAllStandardError(); });

    process->start();
    // A start can fail before start() returns, with its error signal already sent; waiting then
    // would hang.
    if (process->state() == QProcess::Starting)
        co_await eitherSignal(process, &QProcess::started, &QProcess::errorOccurred);
    if (process->state() != QProcess::Running)
        throw std::runtime_error("Cannot start the engine: " + process->errorString().toStdString());
    // Kept because QProcess reports 0 once the process has ended.
    proxy->processId = process->processId();

    if (!process->isReadable())
        throw EngineError("stdio is not connected");
    bool supervised = false;
    try {
        supervised = co_await supervise(proxy->processId);
    } catch (...) {
        // A failure while supervising counts as a refusal, so the caller gets the same EngineError
        // for both.
        qCWarning(lcRoutes, "engine not supervised: %s", qUtf8Printable(currentFailure()));
        supervised = false;
    }
    if (!supervised)
        throw EngineError("Cannot supervise Xray");
    // The engine may have ended while supervision was awaited, so its state is checked again
    // before writing.
    if (!process->isWritable() || process->state() != QProcess::Running)
        throw EngineError("stdio is not connected");
    process->write(engineConfiguration(kind, profile.outbound, proxy->socks, proxy->tunnel, target));
    // The channel closes after the buffered bytes are written, and the engine then reads end of
    // file.
    process->closeWriteChannel();

    // An engine that refuses its configuration ends at once: the wait ends with it.
    const QString loopback = QStringLiteral("127.0.0.1");
    // A connection refused after 2 ms still waits until 150 ms, then pauses 120 ms, so the second
    // attempt starts at about 270 ms.
    for (int attempt = 1; !proxy->ended; ++attempt) {
        Deadline slot(*clock, attemptLimit);
        QTcpSocket probe;
        const bool answered = co_await connectWithin(&probe, loopback, quint16(proxy->socks), &slot);
        probe.abort();
        // A port that answers while the engine has ended belongs to another program.
        if (answered && !proxy->ended && process->state() == QProcess::Running)
            co_return proxy;
        co_await proxy->untilExpiryOrExit(&slot); // a refused attempt keeps its whole slot
        if (attempt == attempts)
            break;
        Deadline pause(*clock, attemptPause);
        co_await proxy->untilExpiryOrExit(&pause);
    }
    // Reached after the last attempt and also when the engine ended early.
    throw EngineError("Xray did not open its local port");
}

QCoro::Task<Sample> LocalProxy::check(QString curl, QString reference, QString caFile)
{
#ifdef Q_OS_WIN
    // The fetched body goes here, so standard output holds nothing but the time from --write-out.
    const QString discard = QStringLiteral("NUL");
#else
    const QString discard = QStringLiteral("/dev/null");
#endif
    // --fail turns HTTP errors into a nonzero exit code, which the loop counts as a loss. socks5h
    // leaves name lookup to the proxy.
    QStringList arguments{
        QStringLiteral("--silent"),    QStringLiteral("--fail"),
        QStringLiteral("--output"),    discard,
        QStringLiteral("--write-out"), QStringLiteral("%{time_total}"),
        QStringLiteral("--max-time"),  QStringLiteral("4"),
        QStringLiteral("--proxy"),     QStringLiteral("socks5h://127.0.0.1:") + QString::number(socks),
        QStringLiteral("--noproxy"),   QString(),
    };
    if (!caFile.isEmpty())
        arguments << QStringLiteral("--cacert") << caFile;
    arguments << reference;
    QList<double> values;
    for (int run = 0; run < 3; ++run) {
        QProcess fetch;
        fetch.start(curl, arguments);
        if (fetch.state() != QProcess::NotRunning)
            co_await eitherSignal(&fetch, &QProcess::finished, &QProcess::errorOccurred);
        if (fetch.error() == QProcess::FailedToStart)
            throw std::runtime_error("Cannot start curl: " + fetch.errorString().toStdString());
        // An error can be reported while curl is still running, as in a crash before finished; the
        // output and exit code are read after its end.
        if (fetch.state() != QProcess::NotRunning)
            co_await eitherSignal(&fetch, &QProcess::finished, &QProcess::errorOccurred);
        bool number = false;
        // curl reports seconds: "0.245" becomes 245 ms below.
        const double total =
            QString::fromLocal8Bit(fetch.readAllStandardOutput()).trimmed().toDouble(&number);
        if (fetch.exitStatus() == QProcess::NormalExit && fetch.exitCode() == 0 && number)
            values.append(total * 1000);
    }
    // The 3 is the number of runs, not of answers: two times in `values` mean one loss. It must
    // match the loop bound.
    co_return Sample(values, 3);
}
