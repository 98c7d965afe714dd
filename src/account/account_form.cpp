/*
 * Checks and normalises what was typed into the account form, then hands it to one of the account
 * service's workflows. The setters keep the typed text and the mode, and submitTask reads both to
 * choose between sign-in and registration, by email or by phone. The phone path takes two
 * submissions, with the sent flag telling the request for a code from its use. A failed check
 * stops the submission before the service is called and puts its message in the workbench's
 * notice.
 */
#include "account/account_form.h"

#include "account/steam_sign_in.h"
#include "core/tasks.h"
#include "measure/network.h"

#include <QRegularExpression>

namespace {
namespace text {
// These messages spell out the limits used by the checks below, so the two must change together.
const QString username = QStringLiteral("نام کاربری باید ۳ تا ۳۰ حرف انگلیسی، عدد یا آندرلاین باشد.");
const QString phone = QStringLiteral("شمارهٔ موبایل را به شکل ۰۹۱۲۱۲۳۴۵۶۷ وارد کن.");
const QString code = QStringLiteral("کد پیامک باید پنج رقم باشد.");
const QString email =
    QStringLiteral("ایمیل معتبر و رمز عبور ۸ تا ۷۲ نویسه‌ای وارد کن.");
} // namespace text

// Anchoring makes the pattern cover the entire value. Without it, a number with one digit too many
// would still match on its first eleven.
bool whole(const char *pattern, const QString &value)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(pattern)))
        .match(value)
        .hasMatch();
}
} // namespace

QString accountForm::usernameProblem(const QString &username)
{
    return whole("[A-Za-z0-9_]{3,30}", username.trimmed()) ? QString() : text::username;
}

QString accountForm::phoneProblem(const QString &number)
{
    return whole("09[0-9]{9}", number) ? QString() : text::phone;
}

QString accountForm::codeProblem(const QString &code)
{
    return whole("[0-9]{5}", code) ? QString() : text::code;
}

QString accountForm::emailProblem(const QString &email, const QString &password)
{
    // Counts code points, not UTF-16 units: an emoji outside the basic plane counts once, where
    // size() would give two.
    const qsizetype length = password.toUcs4().size();
    return whole(R"([^\s@]+@[^\s@]+\.[^\s@]+)", email.trimmed()) && length >= 8 && length <= 72 ? QString()
                                                                                                : text::email;
}

AccountForm::AccountForm(QObject *parent) : QObject(parent) {}

void AccountForm::setAccount(AccountService *value)
{
    service = value;
    Q_EMIT changed();
}

void AccountForm::setWorkbench(Workbench *value)
{
    bench = value;
    Q_EMIT changed();
}

void AccountForm::setSmsMode(bool value)
{
    // Setting the current mode again must not wipe what the user has typed.
    if (sms == value)
        return;
    // The identifier is an email in one mode and a phone number in the other, so it cannot be
    // carried over.
    sms = value;
    sent = false;
    identifierText.clear();
    secretText.clear();
    if (bench)
        bench->setMessage(QString());
    Q_EMIT changed();
}

void AccountForm::setIdentifier(const QString &value)
{
    if (identifierText == value)
        return;
    identifierText = value;
    Q_EMIT changed();
}

void AccountForm::setSecret(const QString &value)
{
    if (secretText == value)
        return;
    secretText = value;
    Q_EMIT changed();
}

void AccountForm::setUsername(const QString &value)
{
    if (usernameText == value)
        return;
    usernameText = value;
    Q_EMIT changed();
}

void AccountForm::switchMode()
{
    registering = !registering;
    sent = false;
    secretText.clear();
    if (bench)
        bench->setMessage(QString());
    Q_EMIT changed();
}

void AccountForm::changeNumber()
{
    // The number stays for editing; with sent false, the next submission requests a code again.
    sent = false;
    secretText.clear();
    Q_EMIT changed();
}

void AccountForm::refuse(const QString &message)
{
    // Uses bench without a null test, so it may be called only after submitTask's opening check.
    bench->setMessage(message, KestrixNoticeKind::info);
}

void AccountForm::submit()
{
    detach(submitTask());
}

QCoro::Task<> AccountForm::submitTask()
{
    if (!service || !bench || bench->busy())
        co_return;
    // Taken before the first suspension: the form may be destroyed during a co_await, and its
    // members may be touched afterwards only if this still holds.
    const Lifetime alive(ownLife);
    const QString user = usernameText.trimmed();
    // Comes before the phone branch, so a bad username is refused before an SMS is requested.
    if (registering) {
        if (const QString problem = accountForm::usernameProblem(user); !problem.isEmpty()) {
            refuse(problem);
            co_return;
        }
    }
    if (sms) {
        const QString number = asciiDigits(identifierText);
        if (const QString problem = accountForm::phoneProblem(number); !problem.isEmpty()) {
            refuse(problem);
            co_return;
        }
        if (!sent) {
            const bool requested = co_await service->requestOtpTask(number);
            if (requested && alive) {
                sent = true;
                Q_EMIT changed();
            }
            co_return;
        }
        const QString code = asciiDigits(secretText);
        if (const QString problem = accountForm::codeProblem(code); !problem.isEmpty()) {
            refuse(problem);
            co_return;
        }
        if (registering)
            co_await service->registerWithPhoneTask(user, number, code);
        else
            co_await service->loginWithOtpTask(number, code);
        co_return;
    }
    const QString email = identifierText.trimmed();
    // Sign-in skips the format check and leaves the verdict to the service; the password limits
    // apply to new accounts only.
    if (!registering) {
        co_await service->loginTask(email, secretText);
        co_return;
    }
    if (const QString problem = accountForm::emailProblem(email, secretText); !problem.isEmpty()) {
        refuse(problem);
        co_return;
    }
    co_await service->registerWithEmailTask(user, email, secretText);
}
