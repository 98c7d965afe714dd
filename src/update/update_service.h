#pragma once

#include "core/lifetime.h"
#include "update/updater.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class Workbench;

// How a newer version reaches the machine.
enum class UpdateDelivery {
    installer, // the signed installer is downloaded, checked and started when the program is idle
    package,   // the system's package manager updates the program: it is only announced
};

// The signed update: the check (automatic or asked for), the release notice, and the install when
// the program is idle. Where the system's packages deliver the program, a newer version is announced
// with its signed notes and nothing is downloaded or started.
class UpdateService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString version READ version CONSTANT)
    // Whether this program installs updates itself (else the system's packages deliver them).
    Q_PROPERTY(bool installs READ installs NOTIFY changed)
    Q_PROPERTY(bool showReleaseNotice READ showReleaseNotice NOTIFY changed)
    Q_PROPERTY(QString releaseVersion READ releaseVersionText NOTIFY changed)
    Q_PROPERTY(QStringList releaseNotes READ releaseNotes NOTIFY changed)
    Q_PROPERTY(QString releaseTitle READ releaseTitle NOTIFY changed)
    Q_PROPERTY(QString releaseDetails READ releaseDetails NOTIFY changed)

public:
    explicit UpdateService(Workbench &bench, QObject *parent = nullptr);
    ~UpdateService() override;

    // The updater (its feed on the service host); tests give their own.
    void setUpdater(std::shared_ptr<KestrixUpdater> updater) { updating = std::move(updater); }
    // Whether the program is idle enough to be replaced: no workflow, no route, no game.
    void setIdleCheck(std::function<bool()> check) { idle = std::move(check); }
    // Ends the program after the installer has started.
    void setExit(std::function<void(int)> exit) { exitProgram = std::move(exit); }
    // The installer on Windows, the package elsewhere; tests choose.
    void setDelivery(UpdateDelivery how)
    {
        delivery = how;
        notify();
    }
    static UpdateDelivery platformDelivery();
    bool installs() const { return delivery == UpdateDelivery::installer; }

    static QString version();

    // Never fails; tells the user only when `manual`.
    QCoro::Task<> checkUpdate(bool manual = false);
    Q_INVOKABLE void checkUpdateNow();

    bool showReleaseNotice() const;
    Q_INVOKABLE void dismissReleaseNotice();
    std::optional<QString> releaseVersion() const { return release; }
    QStringList releaseNotes() const { return notes; }
    QString releaseTitle() const;
    QString releaseDetails() const;

    // Shut-down: requests in flight are aborted.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    Lifetime lifetime() const;
    void notify();
    QString releaseVersionText() const { return release.value_or(QString()); }

    Workbench &bench;
    LifetimeFlag ownLife;
    std::shared_ptr<KestrixUpdater> updating; // kept alive by a running check
    std::function<bool()> idle;
    std::function<void(int)> exitProgram;
    UpdateDelivery delivery = platformDelivery();
    std::optional<QString> release;
    QStringList notes;
};
