#pragma once

#include "core/lifetime.h"
#include "core/service_client.h"
#include "core/workbench.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class Clock;
class ClockTimer;
class SteamReturnListener;
class SteamWait;
namespace net {
class HttpClient;
}

// A failure of the Steam sign-in that carries the text the dialog shows.
struct SteamFailure : std::runtime_error
{
    explicit SteamFailure(const QString &text) : std::runtime_error("Steam sign-in failed"), message(text) {}
    QString message;
};

// The secret that stays in the program and the digest of it that travels through the browser.
struct SteamProof
{
    QString verifier;  // 48 random bytes, base64url without padding (64 characters)
    QString challenge; // SHA-256 of the verifier's characters, 64 lower-case hexadecimal digits
    static SteamProof make();
    static QString challengeOf(const QString &verifier);
};

// The dialog's text for a refused service call.
QString steamRefusalText(int status, bool hasAccount);

// One Steam sign-in through the browser, the model of the Steam dialog: a loopback listener for the
// browser's return, the exchange of the returned code with the verifier, and the form that creates or
// links an account when the Steam account has none yet. It ends with a session (`finished`), or when
// it is closed or destroyed; nothing of it outlives it.
class SteamSignIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Workbench *workbench READ workbench WRITE setWorkbench NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool pending READ pending NOTIFY changed)
    Q_PROPERTY(bool codeRequested READ codeRequested NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool hasAccount READ hasAccount WRITE setHasAccount NOTIFY changed)
    Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)

public:
    using BrowserOpener = std::function<bool(const QUrl &)>;
    static constexpr std::chrono::seconds returnWait{300};
    static constexpr qsizetype bodyCap = 512000;

    explicit SteamSignIn(QObject *parent = nullptr);
    ~SteamSignIn() override;

    Workbench *workbench() const { return bench; }
    void setWorkbench(Workbench *value);
    // How the browser is opened; the desktop's default browser unless set.
    void setBrowserOpener(BrowserOpener opener) { openBrowser = std::move(opener); }
    // The opener of every sign-in without one of its own (the screens' tests play the browser).
    static void setDefaultBrowserOpener(BrowserOpener opener);

    bool busy() const { return working; }
    bool pending() const { return pendingCode.has_value(); }
    bool codeRequested() const { return otpPhone.has_value(); }
    QString error() const { return errorText; }
    bool hasAccount() const { return linking; }
    void setHasAccount(bool value);
    QString phone() const { return phoneText; }
    void setPhone(const QString &value);
    QString code() const { return codeText; }
    void setCode(const QString &value);

    // The loopback port while the browser sign-in waits; 0 otherwise.
    quint16 listenerPort() const;
    const QString &verifier() const { return proof.verifier; }
    // The session the sign-in ended with, as compact JSON; empty before.
    Q_INVOKABLE QString sessionJson() const;
    const std::optional<nlohmann::ordered_json> &session() const { return result; }

    // Starts the browser sign-in (once).
    Q_INVOKABLE void start();
    QCoro::Task<> browserLogin();
    // The link form's main action: request the SMS code, then register or link.
    Q_INVOKABLE void submit();
    QCoro::Task<> submitTask();
    // Back to entering the number.
    Q_INVOKABLE void changeNumber();
    // Ends everything: the wait, the listener, the requests in flight.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void changed();
    void finished(); // with a session

private:
    QCoro::Task<nlohmann::ordered_json>
    post(QString path, nlohmann::ordered_json body, std::optional<QString> access = std::nullopt);
    QUrl address(const QString &path, const QList<QPair<QString, QString>> &query = {}) const;
    void showError(const QString &text);
    void finish(nlohmann::ordered_json session);
    void endWait();

    Workbench *bench = nullptr;
    LifetimeFlag ownLife;
    BrowserOpener openBrowser;
    SteamProof proof;
    std::unique_ptr<net::HttpClient> client;
    std::unique_ptr<SteamReturnListener> listener;
    ClockTimer *deadline = nullptr;
    std::shared_ptr<SteamWait> wait;
    bool started = false;
    bool working = true;
    bool closed = false;
    std::optional<QString> pendingCode;
    std::optional<QString> otpPhone;
    QString errorText;
    bool linking = false;
    QString phoneText;
    QString codeText;
    std::optional<nlohmann::ordered_json> result;
};
