#pragma once

#include "account/account_service.h"
#include "core/lifetime.h"
#include "core/workbench.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

// The checks of the account form; each gives its message, or an empty text when the input passes.
namespace accountForm {
QString usernameProblem(const QString &username);                    // trimmed first
QString phoneProblem(const QString &number);                         // after asciiDigits
QString codeProblem(const QString &code);                            // after asciiDigits
QString emailProblem(const QString &email, const QString &password); // email trimmed first
} // namespace accountForm

// The account gate's form: sign in or register by email and password or by mobile number and SMS
// code. It checks and normalises what was typed, then starts the account's workflows; every message
// goes to the notice.
class AccountForm : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AccountService *account READ account WRITE setAccount NOTIFY changed)
    Q_PROPERTY(Workbench *workbench READ workbench WRITE setWorkbench NOTIFY changed)
    Q_PROPERTY(bool smsMode READ smsMode WRITE setSmsMode NOTIFY changed)
    Q_PROPERTY(bool registerMode READ registerMode NOTIFY changed)
    Q_PROPERTY(bool codeSent READ codeSent NOTIFY changed)
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY changed)
    Q_PROPERTY(QString secret READ secret WRITE setSecret NOTIFY changed)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY changed)

public:
    explicit AccountForm(QObject *parent = nullptr);

    AccountService *account() const { return service; }
    void setAccount(AccountService *value);
    Workbench *workbench() const { return bench; }
    void setWorkbench(Workbench *value);

    bool smsMode() const { return sms; }
    // The email / SMS selector: clears both fields, the sent code and the notice.
    void setSmsMode(bool value);
    bool registerMode() const { return registering; }
    bool codeSent() const { return sent; }
    QString identifier() const { return identifierText; }
    void setIdentifier(const QString &value);
    QString secret() const { return secretText; }
    void setSecret(const QString &value);
    QString username() const { return usernameText; }
    void setUsername(const QString &value);

    // Sign-in <-> registration: clears the secret, the sent code and the notice.
    Q_INVOKABLE void switchMode();
    // Back to editing the number: a new code can be requested.
    Q_INVOKABLE void changeNumber();
    // The main button and Enter in the secret field; nothing while a workflow runs.
    Q_INVOKABLE void submit();
    QCoro::Task<> submitTask();

Q_SIGNALS:
    void changed();

private:
    void refuse(const QString &message);

    AccountService *service = nullptr;
    Workbench *bench = nullptr;
    LifetimeFlag ownLife;
    bool sms = false;
    bool registering = false;
    bool sent = false;
    QString identifierText;
    QString secretText;
    QString usernameText;
};
