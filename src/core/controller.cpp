/*
 * Runs the application object's life: construction, a start-up coroutine, periodic jobs and
 * shutdown, along with the runner that user workflows pass through. Start-up loads settings and
 * DNS backups from disk, awaits the account restore, and only then sets `ready` and launches the
 * background tasks and timers. State changes reach the screens through `_notify()`, which falls
 * silent once `disposed` is set. Coroutines that resume after an await check a QPointer first,
 * because the controller may have been destroyed meanwhile.
 */
#include "core/controller.h"

#include "kestrix/build_config.h"
#include "core/state_files.h"
#include "core/tasks.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>

#include <algorithm>

namespace {
ChannelMessenger *defaultMessenger = nullptr;

// Periods in milliseconds: 14400 s is 4 hours, 18000 s is 5 hours, and the monitor ticks every 3
// seconds.
constexpr int usagePeriodMs = 14400 * 1000;
constexpr int monitorPeriodMs = 3 * 1000;
constexpr int updatePeriodMs = 18000 * 1000;

const QString genericFailure =
    QStringLiteral("انجام عملیات ممکن نبود. مقدارها، اتصال اینترنت و مجوز ویندوز را بررسی کن.");

QString dnsFailureText(DnsFailure failure)
{
    switch (failure) {
    case DnsFailure::permission:
        return QStringLiteral("تأیید مدیر ویندوز دریافت نشد. برای تغییر DNS، درخواست ویندوز را تأیید کن.");
    case DnsFailure::adapterMissing:
        return QStringLiteral("کارت شبکه پیدا نشد. اتصال کارت را بررسی و فهرست را تازه‌سازی کن.");
    case DnsFailure::rolledBack:
        return QStringLiteral("ویندوز تغییر DNS را نپذیرفت. Kestrix تنظیم پیش از این تلاش را بازیابی کرد.");
    case DnsFailure::uncertain:
        return QStringLiteral("اعمال DNS تأیید نشد. نسخهٔ پشتیبان برای بازیابی در Kestrix محفوظ است.");
    }
    // Reached only by a value outside the cases above; the switch has no default.
    return genericFailure;
}

} // namespace

// Reads the process-wide messenger at construction, so setDefaultMessenger() must run earlier;
// later calls don't affect existing controllers.
KestrixController::KestrixController(QObject *parent) : KestrixController(defaultMessenger, parent) {}

// A customer session needs the variable to be exactly "1"; unset or any other text, such as
// "true", leaves it off.
KestrixController::KestrixController(ChannelMessenger *messenger, QObject *parent)
    : QObject(parent),
      channel(kestrixChannelName, messenger, ChannelMessenger::End::App),
      dataDir(kestrixData()),
      customerSession(qgetenv("FERROWIN_CUSTOMER_SESSION") == "1")
{
    fileQueue.setMaxThreadCount(1);
    fileQueue.setExpiryTimeout(-1);
    // A default-constructed QFuture has no state to attach a continuation to, so the chain starts
    // from one that is already finished.
    saveChain = QtFuture::makeReadyFuture();
    _installDnsOperations();
}

KestrixController::~KestrixController()
{
    if (!disposed)
        dispose();
    fileQueue.waitForDone(); // the last settings write lands before the process may end
}

void KestrixController::setDefaultMessenger(ChannelMessenger *messenger)
{
    defaultMessenger = messenger;
}

QString KestrixController::version()
{
    return QString::fromLatin1(kestrix::build::version);
}

// ---------------------------------------------------------------- life

void KestrixController::init()
{
    detach(initTask());
}

QCoro::Task<> KestrixController::initTask()
{
    channel.setMethodCallHandler(
        [this](const QString &method, const ChannelValue &arguments) { return _onHostCall(method, arguments); });

#ifdef Q_OS_WIN
    const QString engineFile = QCoreApplication::applicationDirPath() + "/engine/xray.exe";
#else
    const QString engineFile = QCoreApplication::applicationDirPath() + "/engine/xray";
#endif
    // Without a bundled engine, `defaultEngine` stays empty and effectiveEngine() falls through to
    // an empty string.
    if (QFileInfo(engineFile).isFile())
        defaultEngine = engineFile;

    {
        QFile file(_file("settings.json"));
        if (file.open(QIODevice::ReadOnly))
            _loadSettings(file.readAll());
    }
    {
        QFile file(_file("dns-rollback.json"));
        if (file.open(QIODevice::ReadOnly)) {
            try {
                // A parse or format error leaves the backup list empty and lets start-up continue;
                // the file itself is not touched here.
                dnsBackups = _readDnsBackups(ordered_json::parse(file.readAll().toStdString()));
            } catch (const std::exception &) {
                dnsBackups.clear();
            }
        }
    }

    QPointer<KestrixController> self(this);
    co_await _restoreAccount();
    // `self` is tested first: `disposed` may be read only while the object still exists.
    if (!self || disposed)
        co_return;
    ready = true;
    _notify();

    // Detached, so start-up doesn't wait for the adapters or the catalogue; the screens already
    // see `ready`.
    detach(refreshAdapters(true));
    detach(syncCatalog());
    _startTimers();
    detach(checkUpdate(false));
}

void KestrixController::_startTimers()
{
    auto every = [this](int periodMs, std::function<QCoro::Task<>()> run) {
        auto *timer = new QTimer(this);
        timer->setTimerType(Qt::CoarseTimer);
        timer->setInterval(periodMs);
        connect(timer, &QTimer::timeout, this, [run] { detach(run()); });
        timer->start();
        return timer;
    };
    usageTimer = every(usagePeriodMs, [this] { return reportUsage(); });
    monitorTimer = every(monitorPeriodMs, [this] { return _monitor(); });
    updateTimer = every(updatePeriodMs, [this] { return checkUpdate(false); });
}

void KestrixController::dispose()
{
    if (disposed)
        return;
    // Set before the teardown below, so that anything it triggers emits no `changed()` and _work()
    // refuses new tasks. It also makes a second call return at once.
    disposed = true;
    _disposeDashboard();
    // The pointers may be null, since dispose() can run before the timers were created.
    for (QTimer **timer : {&monitorTimer, &updateTimer, &usageTimer, &saveTimer}) {
        if (*timer) {
            (*timer)->stop();
            delete *timer;
            *timer = nullptr;
        }
    }
    detach(_persist());
    _closeProxy();
    _disposeUpdater();
    _closeApiClient();
    // The handler captures `this`, so it must not outlive the controller.
    channel.setMethodCallHandler({});
}

// ---------------------------------------------------------------- notices

void KestrixController::setMessage(const QString &text, int kind)
{
    // Clamped because QML passes a plain int: -1 becomes info (0) and 7 becomes error (3).
    setMessage(text, KestrixNoticeKind(std::clamp(kind, 0, 3)));
}

void KestrixController::setMessage(const QString &text, KestrixNoticeKind kind)
{
    _setNotice(text, kind);
    _notify();
}

void KestrixController::_setNotice(const QString &text, KestrixNoticeKind kind)
{
    message = text;
    noticeKind = kind;
}

void KestrixController::_notify()
{
    if (!disposed)
        emit changed();
}

// ---------------------------------------------------------------- host calls

MethodReply KestrixController::_onHostCall(const QString &method, const ChannelValue &arguments)
{
    if (method == "windowVisible") {
        // An argument that isn't a bool counts as hidden. Unknown methods change nothing and still
        // get a success reply.
        windowVisible = arguments.isBool() && arguments.toBool();
        _notify();
    }
    return MethodReply::success();
}

// ---------------------------------------------------------------- workflow runner

QCoro::Task<> KestrixController::_work(std::function<QCoro::Task<>()> task)
{
    // One workflow at a time: a call made while another runs is dropped, not queued.
    if (busy || disposed)
        co_return;
    busy = true;
    _setNotice(QString());
    _notify();
    QPointer<KestrixController> self(this);
    try {
        // `task` is held by value in this coroutine's frame, so its captures live until the await
        // ends. A notice the task sets itself survives, as only the catch blocks replace it.
        co_await task();
    } catch (const WindowsDnsException &e) {
        if (self)
            _setNotice(dnsFailureText(e.failure),
                       e.failure == DnsFailure::permission ? KestrixNoticeKind::warning
                                                           : KestrixNoticeKind::error);
    } catch (...) {
        if (self)
            _setNotice(genericFailure, KestrixNoticeKind::error);
    }
    if (!self)
        co_return;
    // Reached after success and failure alike, so an exception can't leave the controller busy.
    busy = false;
    comparingProxies = false;
    _notify();
}

// ---------------------------------------------------------------- release notice and engine

QString KestrixController::effectiveEngine() const
{
    // A customer session gets no engine, even if one is configured; otherwise the user's setting
    // wins over the bundled file.
    if (customerSession)
        return {};
    if (!engine.isEmpty())
        return engine;
    return defaultEngine.value_or(QString());
}

bool KestrixController::showReleaseNotice() const
{
    // With nothing seen yet, any known release shows. After release A is dismissed, A stays hidden
    // but a different release B shows again.
    return releaseVersion.has_value() && releaseVersion != seenReleaseVersion;
}

void KestrixController::dismissReleaseNotice()
{
    seenReleaseVersion = releaseVersion;
    settingsChanged();
}
