#pragma once

#include "account/account_session.h"
#include "core/lifetime.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class Workbench;
class ActivityRenewal;

// A session answer that cannot be taken: tokens missing or of the wrong type, or an access token
// without a usable "sub".
struct AccountError : std::runtime_error
{
    AccountError() : std::runtime_error("Invalid account") {}
};

// The "sub" claim of an access token of three dot-separated parts: 1 to 64 characters of A-Z, a-z,
// 0-9, "_" and "-". None for anything else. Neither signature nor expiry is checked.
std::optional<QString> accessTokenSubject(const QString &token);

// The account of the maker's service: the session and its sealed file, sign-in and registration, the
// service calls that need the account (usage reports and consent), and the catalogue.
class AccountService : public QObject, public AccountSession
{
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)

public:
    // Reads the store of the account `sub` that is signing in; gives what makes it current, which runs
    // only when the sign-in still holds once the store is read.
    using StoreLoader = std::function<QCoro::Task<std::function<void()>>(QString sub, bool restoreLegacy)>;

    explicit AccountService(Workbench &bench, QObject *parent = nullptr);
    ~AccountService() override;

    void setStoreLoader(StoreLoader loader) { storeLoader = std::move(loader); }

    std::optional<QString> subject() const override { return accountSub; }
    std::optional<QString> accessToken() const { return access; }
    std::optional<QString> refreshToken() const { return refresh; }

    // ---- service calls
    // One call of the service API; `auth` adds the bearer token when one is held.
    QCoro::Task<nlohmann::ordered_json> request(QString method,
                                                QString path,
                                                std::optional<nlohmann::ordered_json> data = std::nullopt,
                                                bool auth = false);
    // An activity call with the bearer token, renewing the token once when the service refuses it.
    QCoro::Task<> activity(QString method, std::optional<nlohmann::ordered_json> data = std::nullopt);
    // Never fail.
    QCoro::Task<> syncCatalog();
    QCoro::Task<> reportUsage();
    QCoro::Task<> consentTask(bool value);
    Q_INVOKABLE QCoro::QmlTask consent(bool value) { return consentTask(value); }

    // ---- session
    // Makes the answer the current session; throws AccountError, ProtectionError or FileError.
    // `renewing`: the refresh token a renewal was started with; its result counts only while that
    // token is still the current one.
    QCoro::Task<> acceptAccount(nlohmann::ordered_json answer,
                                bool restoreLegacy = false,
                                std::optional<QString> renewing = std::nullopt);
    // Never fails: a session that cannot be restored leaves the program signed out.
    QCoro::Task<> restoreAccount();
    static nlohmann::ordered_json registrationSource();

    // ---- workflows (each through the workflow runner)
    QCoro::Task<> loginTask(QString email, QString password);
    QCoro::Task<bool> requestOtpTask(QString phone);
    QCoro::Task<> loginWithOtpTask(QString phone, QString code);
    QCoro::Task<> registerWithPhoneTask(QString username, QString phone, QString otpCode);
    QCoro::Task<> registerWithEmailTask(QString username, QString email, QString password);
    QCoro::Task<> loginWithSteamTask(nlohmann::ordered_json answer);
    QCoro::Task<> logoutTask();
    Q_INVOKABLE QCoro::QmlTask login(const QString &email, const QString &password)
    {
        return loginTask(email, password);
    }
    Q_INVOKABLE QCoro::QmlTask requestOtp(const QString &phone) { return requestOtpTask(phone); } // a bool
    Q_INVOKABLE QCoro::QmlTask loginWithOtp(const QString &phone, const QString &code)
    {
        return loginWithOtpTask(phone, code);
    }
    Q_INVOKABLE QCoro::QmlTask
    registerWithPhone(const QString &username, const QString &phone, const QString &otpCode)
    {
        return registerWithPhoneTask(username, phone, otpCode);
    }
    Q_INVOKABLE QCoro::QmlTask
    registerWithEmail(const QString &username, const QString &email, const QString &password)
    {
        return registerWithEmailTask(username, email, password);
    }
    // The session a Steam sign-in ended with, as JSON text.
    Q_INVOKABLE QCoro::QmlTask loginWithSteam(const QString &sessionJson);
    Q_INVOKABLE QCoro::QmlTask logout() { return logoutTask(); }

Q_SIGNALS:
    void changed();
    // The session ended by sign-out: what belongs to the account is cleared by its owners.
    void signedOut();
    // The catalogue answer of the service, for the services that read its parts.
    void catalogReceived(const nlohmann::ordered_json &catalog);

private:
    Lifetime lifetime() const;
    void notify();
    QCoro::Task<> renewSession(std::shared_ptr<ActivityRenewal> renewal, QString token);
    QCoro::Task<> registerAccount(QString path, nlohmann::ordered_json body, QString successText);
    QCoro::Task<> loginSteps(QString email, QString password);
    QCoro::Task<> requestOtpSteps(QString phone, std::shared_ptr<bool> sent);
    QCoro::Task<> loginWithOtpSteps(QString phone, QString code);
    QCoro::Task<> loginWithSteamSteps(nlohmann::ordered_json answer);
    QCoro::Task<> logoutSteps();

    Workbench &bench;
    LifetimeFlag ownLife;
    StoreLoader storeLoader;
    std::optional<QString> access;
    std::optional<QString> refresh;
    std::optional<QString> accountSub;
    std::shared_ptr<ActivityRenewal> activityRequest; // the token renewal in flight
};
