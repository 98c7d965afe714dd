#pragma once

#include "channel/method_channel.h"
#include "core/lifetime.h"
#include "core/notice.h"
#include "core/sealed_files.h"
#include "core/service_client.h"
#include "core/settings.h"
#include "core/state_files.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;

inline constexpr auto kestrixChannelName = "games.ferrowin/kestrix";

// How a workbench is made; every member has the program's own default.
struct WorkbenchOptions
{
    ChannelMessenger *messenger = nullptr;
    Clock *clock = nullptr;                 // the system clock when none
    QString dataDir;                        // kestrixData() when empty
    std::optional<bool> customerSession;    // FERROWIN_CUSTOMER_SESSION is exactly "1" when unset
    std::optional<ServiceEndpoint> service; // from the environment when unset
};

// What every service shares and nothing subsystem-specific: the notice, the workflow runner, the
// state files and settings, the channel to the host, the service client, the clock and the lifetime.
class Workbench : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(int noticeKind READ noticeKindValue NOTIFY changed)
    Q_PROPERTY(bool windowVisible READ windowVisible NOTIFY changed)
    Q_PROPERTY(bool reducedMotion READ reducedMotion NOTIFY changed)
    Q_PROPERTY(bool customerSession READ customerSession CONSTANT)

public:
    using Options = WorkbenchOptions;

    explicit Workbench(Options options = {}, QObject *parent = nullptr);
    ~Workbench() override;

    // ---- the notice: one current message and its kind
    Q_INVOKABLE void setMessage(const QString &text, int kind = int(KestrixNoticeKind::info));
    void setMessage(const QString &text, KestrixNoticeKind kind);
    // The same without notifying (workflows notify themselves).
    void setNotice(const QString &text, KestrixNoticeKind kind = KestrixNoticeKind::info);
    QString message() const { return text; }
    KestrixNoticeKind noticeKind() const { return kind; }

    // ---- the workflow runner
    // Runs one user workflow: nothing when another runs or after dispose; clears the notice; a
    // NoticeError becomes its notice and any other failure the generic one.
    QCoro::Task<> run(std::function<QCoro::Task<>()> task);
    bool busy() const { return running; }

    // ---- life
    // False once disposed, and in every Lifetime taken from here.
    Lifetime lifetime() const { return Lifetime(disposedFlag); }
    // False only once this workbench is destroyed: for work that must complete while shutting down.
    Lifetime existence() const { return Lifetime(destroyedFlag); }
    bool disposed() const { return disposedFlag.hasEnded(); }
    // Workflows stop at their next check, notifications end, no save is scheduled any more.
    void dispose();

    // ---- what the services share
    Clock &clock() const { return *clockSource; }
    StateFiles &files() { return stateFiles; }
    SealedFiles &sealed() { return sealedFiles; }
    Settings *settings() { return &settingsStore; }
    const MethodChannel &channel() const { return hostChannel; }
    ServiceClient &service() { return serviceClient; }
    bool customerSession() const { return customer; }

    bool windowVisible() const { return visible; }
    void setWindowVisible(bool value);
    // The desktop asks for less motion: the screens then animate nothing.
    bool reducedMotion() const { return lessMotion; }
    void setReducedMotion(bool value);

    // Notifies the screens unless disposed.
    void notify();

    static QString genericFailureText();

Q_SIGNALS:
    void changed();

private:
    int noticeKindValue() const { return int(kind); }

    LifetimeFlag destroyedFlag; // first member: ends last
    LifetimeFlag disposedFlag;
    Clock *clockSource;
    bool customer;
    StateFiles stateFiles;
    MethodChannel hostChannel;
    SealedFiles sealedFiles;
    Settings settingsStore;
    ServiceClient serviceClient;

    QString text;
    KestrixNoticeKind kind = KestrixNoticeKind::info;
    bool running = false;
    bool visible = true;
    bool lessMotion = false;
};
