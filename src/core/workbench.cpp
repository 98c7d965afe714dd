/*
 * Sets up the program's shared parts, holds the notice and window state, and runs workflows one at
 * a time. run() clears the notice, awaits the task and turns a failure into a new notice, calling
 * notify() at both ends. After dispose() no more change signals go out and run() refuses new
 * tasks.
 */
#include "core/workbench.h"

#include "logging/categories.h"
#include "logging/failure.h"
#include "net/clock.h"

#include <algorithm>

Workbench::Workbench(Options options, QObject *parent)
    : QObject(parent), clockSource(options.clock ? options.clock : &SystemClock::instance()),
      customer(options.customerSession.value_or(qgetenv("FERROWIN_CUSTOMER_SESSION") == "1")),
      stateFiles(options.dataDir.isEmpty() ? kestrixData() : options.dataDir),
      hostChannel(kestrixChannelName, options.messenger, ChannelMessenger::End::App),
      sealedFiles(stateFiles, hostChannel, existence()),
      settingsStore(stateFiles, *clockSource, lifetime(), this),
      serviceClient(options.service.value_or(ServiceEndpoint::fromEnvironment()), *clockSource)
{
}

Workbench::~Workbench()
{
    dispose();
    // Settings and every other queued write land before the files go.
    stateFiles.waitForDone();
    // qt-false-positive(clang-analyzer-cplusplus.NewDelete): QPointer's weak count is shared, not freed
}

QString Workbench::genericFailureText()
{
#ifdef Q_OS_WIN
    return QStringLiteral("انجام عملیات ممکن نبود. مقدارها، اتصال اینترنت و مجوز ویندوز را بررسی کن.");
#else
    return QStringLiteral(
        "انجام عملیات ممکن نبود. مقدارها، اتصال اینترنت و دسترسی‌های سیستم را بررسی کن.");
#endif
}

void Workbench::setMessage(const QString &message, int value)
{
    // Clamped before the cast, so 7 becomes 3 and -1 becomes 0.
    setMessage(message, KestrixNoticeKind(std::clamp(value, 0, 3)));
}

void Workbench::setMessage(const QString &message, KestrixNoticeKind value)
{
    setNotice(message, value);
    notify();
}

void Workbench::setNotice(const QString &message, KestrixNoticeKind value)
{
    // Stored without a signal, so run() can announce the notice and its running flag with one
    // notify().
    text = message;
    kind = value;
}

void Workbench::notify()
{
    if (!disposed())
        Q_EMIT changed();
}

void Workbench::setWindowVisible(bool value)
{
    visible = value;
    notify();
}

void Workbench::setReducedMotion(bool value)
{
    if (value == lessMotion)
        return;
    lessMotion = value;
    notify();
}

void Workbench::dispose()
{
    if (disposed())
        return;
    disposedFlag.end();
    // The pending save is dropped, not written; the last values reach the disk only through a
    // separate persist().
    settingsStore.cancelScheduledSave();
}

QCoro::Task<> Workbench::run(std::function<QCoro::Task<>()> task)
{
    // A call made while a task runs is dropped, not queued.
    if (running || disposed())
        co_return;
    running = true;
    setNotice(QString());
    notify();
    // Taken before the await because this object may be destroyed while the task runs; after it,
    // members may be touched only once `exists` has been checked.
    const Lifetime exists = existence();
    try {
        co_await task();
    } catch (const NoticeError &e) {
        if (exists)
            setNotice(e.text, e.kind);
    } catch (...) {
        // The notice says only that it failed; the log says why.
        qCWarning(lcCore, "workflow failed: %s", qUtf8Printable(currentFailure()));
        if (exists)
            setNotice(genericFailureText(), KestrixNoticeKind::error);
    }
    if (!exists)
        co_return;
    // Both handlers fall through to here, so a failed task does not block the next one.
    running = false;
    notify();
}
