/*
 * Signs the user in and out of the account and keeps the session: both tokens and the account's
 * subject in memory, and the refresh token sealed in a file. Password, SMS, Steam, registration,
 * restored and renewed sessions all end in acceptAccount, the one place that stores new tokens.
 * Workflows started by the user go through the workbench's runner, while usage reports and
 * renewals may run beside them. State can therefore change at every co_await, and the code checks
 * lifetimes, and for renewals the current refresh token, before it goes on.
 */
#include "account/account_service.h"

#include "core/tasks.h"
#include "core/workbench.h"
#include "kestrix/build_config.h"
#include "logging/categories.h"
#include "logging/failure.h"
#include "net/json_fields.h"

#include <QCoroSignal>

#include <algorithm>

using nlohmann::ordered_json;

// One token renewal shared by the activity calls that wait for it.
class ActivityRenewal : public QObject
{
    Q_OBJECT
public:
    // Set before ended() is emitted. A caller that finds it true must not wait, because the signal
    // will not come again.
    bool done = false;
    // Holds the failure for every waiting caller to rethrow. It stays null as well when the answer
    // was dropped because the session had changed.
    std::exception_ptr error;
Q_SIGNALS:
    void ended();
};

namespace {
// Holds the refresh token only; the access token is not written here and is obtained anew at the
// next start.
const QString accountFile = QStringLiteral("account.dpapi");

namespace text {
const QString connected = QStringLiteral("حساب Ferrowin متصل شد.");
const QString codeSent = QStringLiteral("کد پیامکی ارسال شد.");
const QString registeredPhone = QStringLiteral("حساب Ferrowin ساخته شد و وارد شدی.");
const QString registeredEmail = QStringLiteral(
    "حساب ساخته شد. پیوند تأیید ایمیل را از صندوق ورودی‌ات باز کن.");
const QString steamConnected = QStringLiteral("حساب Steam به Ferrowin متصل شد.");
const QString taken = QStringLiteral("این نام کاربری، ایمیل یا شماره قبلاً ثبت شده است.");
const QString invalidRegistration =
    QStringLiteral("اطلاعات ثبت‌نام یا کد پیامکی معتبر نیست.");
const QString tooMany = QStringLiteral(
    "تعداد تلاش‌ها زیاد شده است. کمی بعد دوباره امتحان کن.");
const QString registrationFailed = QStringLiteral(
    "ثبت‌نام انجام نشد. وضعیت اینترنت را بررسی کن و دوباره تلاش کن.");
const QString sessionNotSaved =
    QStringLiteral("حساب ساخته شد، اما نشست روی این کامپیوتر ذخیره نشد. از بخش ورود دوباره وارد شو.");
const QString signedOut = QStringLiteral("از حساب خارج شدی.");
const QString consentOff = QStringLiteral("ارسال آمار خاموش است. حذف گزارش قبلی فعلاً ممکن نبود.");
} // namespace text

// Accepts 1 to 64 ASCII letters, digits, underscores and hyphens. Values such as "a/b" or ".." are
// refused before the subject reaches the store loader.
bool subjectText(const QString &sub)
{
    if (sub.isEmpty() || sub.size() > 64)
        return false;
    return std::all_of(sub.begin(), sub.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
               c == u'_' || c == u'-';
    });
}

ordered_json field(const char *key, const QString &value)
{
    ordered_json object = ordered_json::object();
    object[key] = value.toStdString();
    return object;
}

// Depends on the exact text of the error, so a change in how HttpError words its message would
// silently lead to the general notice.
QString registrationNotice(const std::string &message)
{
    if (message == "HTTP 409")
        return text::taken;
    if (message == "HTTP 400" || message == "Unauthorized")
        return text::invalidRegistration;
    if (message == "HTTP 429")
        return text::tooMany;
    return text::registrationFailed;
}
} // namespace

// Takes the "sub" claim from the middle of the token's three dot-separated parts. Any wrong shape,
// encoding or character gives nullopt, which acceptAccount turns into an AccountError.
std::optional<QString> accessTokenSubject(const QString &token)
{
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3)
        return std::nullopt;
    QByteArray middle = parts[1].toUtf8();
    // Tokens usually leave out Base64 padding. A middle part of 10 characters gets two "=" here
    // and becomes 12.
    while (middle.size() % 4 != 0)
        middle.append('=');
    // Without the abort option Qt skips characters outside the alphabet and would decode a damaged
    // part to something else.
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        middle, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    ordered_json claims;
    try {
        claims = ordered_json::parse(decoded.decoded.toStdString());
    } catch (const ordered_json::exception &) {
        return std::nullopt;
    }
    std::optional<QString> sub = textMember(claims, "sub");
    if (!sub || !subjectText(*sub))
        return std::nullopt;
    return sub;
}

AccountService::AccountService(Workbench &workbench, QObject *parent) : QObject(parent), bench(workbench) {}

AccountService::~AccountService() = default;

// For work that must stop at shutdown. Saving a session uses bench.existence() instead, which
// still holds while the program shuts down.
Lifetime AccountService::lifetime() const
{
    return bench.lifetime().with(ownLife);
}

void AccountService::notify()
{
    if (!bench.disposed())
        Q_EMIT changed();
}

// ---------------------------------------------------------------- service calls

QCoro::Task<ordered_json>
AccountService::request(QString method, QString path, std::optional<ordered_json> data, bool auth)
{
    // The token is read when the request starts, so a repeat after a renewal carries the new one.
    // The parameters are taken by value because the coroutine may outlive its caller's variables.
    const std::optional<QString> bearer = auth ? access : std::nullopt;
    co_return co_await bench.service().json(method, path, data, bearer);
}

QCoro::Task<> AccountService::syncCatalog()
{
    const Lifetime alive = lifetime();
    ordered_json catalog;
    try {
        catalog = co_await request(QStringLiteral("GET"), QStringLiteral("/kestrix/catalog"));
    } catch (...) {
        // The catalogue is optional: a failure is logged and no signal is sent.
        qCWarning(lcAccount, "catalogue not synchronised: %s", qUtf8Printable(currentFailure()));
        co_return;
    }
    if (alive)
        Q_EMIT catalogReceived(catalog);
}

QCoro::Task<> AccountService::renewSession(std::shared_ptr<ActivityRenewal> renewal, QString token)
{
    // A renewal whose answer arrived is saved even while the program shuts down: the service has spent
    // the old refresh token.
    const Lifetime exists = bench.existence().with(ownLife);
    try {
        const ordered_json answer = co_await request(QStringLiteral("POST"), QStringLiteral("/auth/refresh"),
                                                     field("refreshToken", token));
        // If the user signed out or changed accounts while the request ran, refresh no longer
        // equals token and the answer is dropped.
        if (exists && refresh == token)
            co_await acceptAccount(answer, false, token);
    } catch (...) {
        // This coroutine runs detached, so the failure is kept for the calls that wait in
        // activity().
        renewal->error = std::current_exception();
    }
    // The order matters: done is set and the shared slot cleared before the signal resumes the
    // waiting calls, so a later call starts a fresh renewal. The coroutine's own shared_ptr keeps
    // the object alive during the signal, even if the service is gone.
    renewal->done = true;
    if (exists && activityRequest == renewal)
        activityRequest.reset();
    Q_EMIT renewal->ended();
}

// Sends an activity request and, when it is refused as unauthorized, renews the session and tries
// once more. A second refusal goes to the caller.
QCoro::Task<> AccountService::activity(QString method, std::optional<ordered_json> data)
{
    const Lifetime alive = lifetime();
    const QString path = QStringLiteral("/kestrix/activity");
    std::exception_ptr failure;
    bool unauthorized = false;
    try {
        co_await request(method, path, data, true);
        co_return;
    } catch (const HttpError &e) {
        // The exception is carried out of the handler because C++ does not allow co_await inside a
        // catch block.
        failure = std::current_exception();
        unauthorized = e.unauthorized();
    }
    if (!alive || !unauthorized || !refresh)
        std::rethrow_exception(failure);

    // Joins a renewal that is already running. Two calls refused at the same time thus send one
    // refresh request; a second one would present a refresh token that the first has spent.
    std::shared_ptr<ActivityRenewal> renewal = activityRequest;
    if (!renewal) {
        renewal = std::make_shared<ActivityRenewal>();
        // Stored before the renewal starts: if it ended at once, a later assignment would leave a
        // finished renewal in the slot.
        activityRequest = renewal;
        detach(renewSession(renewal, *refresh));
    }
    if (!renewal->done)
        co_await qCoro(renewal.get(), &ActivityRenewal::ended);
    // Throws instead of returning, so that the caller does not take an unsent request for a
    // success.
    if (!alive)
        throw HttpConnectionError("Client closed");
    if (renewal->error)
        std::rethrow_exception(renewal->error);
    // Asked again because the wait may have outlasted a sign-out or a change of consent. A usage
    // report is then dropped, but a withdrawal is still sent with sharing off.
    if (access && (method == QStringLiteral("DELETE") || bench.settings()->shareUsage()))
        co_await request(method, path, data, true);
}

QCoro::Task<> AccountService::reportUsage()
{
    if (!access || !bench.settings()->shareUsage())
        co_return;
    ordered_json body = ordered_json::object();
    body["version"] = kestrix::build::version;
    try {
        co_await activity(QStringLiteral("PUT"), body);
    } catch (...) {
        // A failed report is only logged, so it cannot make the sign-in that started it fail.
        qCWarning(lcAccount, "usage report not sent: %s", qUtf8Printable(currentFailure()));
    }
}

QCoro::Task<> AccountService::consentTask(bool value)
{
    const Lifetime alive = lifetime();
    // Saved before any request: reportUsage reads this setting, and a report waiting for a renewal
    // sees the withdrawal.
    bench.settings()->setShareUsage(value);
    if (value) {
        co_await reportUsage();
        co_return;
    }
    if (!access)
        co_return;
    bool failed = false;
    try {
        co_await activity(QStringLiteral("DELETE"));
    } catch (...) {
        qCWarning(lcAccount, "usage consent not withdrawn: %s", qUtf8Printable(currentFailure()));
        failed = true;
    }
    if (failed && alive)
        bench.setMessage(text::consentOff, KestrixNoticeKind::info);
}

// ---------------------------------------------------------------- session

QCoro::Task<>
AccountService::acceptAccount(ordered_json answer, bool restoreLegacy, std::optional<QString> renewing)
{
    // Two lifetimes with different duties: exists guards the session file, which is still written
    // during shutdown, and alive guards the state in memory and the signals.
    const Lifetime alive = lifetime();
    const Lifetime exists = bench.existence().with(ownLife);
    // A renewal is overtaken when the user signed out or another account signed in meanwhile.
    auto overtaken = [&] { return renewing && refresh != renewing; };

    // Both tokens and the subject are checked before anything is written, so a malformed answer
    // leaves the saved session as it was.
    const std::optional<QString> newRefresh = textMember(answer, "refreshToken");
    const std::optional<QString> newAccess = textMember(answer, "accessToken");
    if (!newRefresh || !newAccess)
        throw AccountError();
    const std::optional<QString> sub = accessTokenSubject(*newAccess);
    if (!sub)
        throw AccountError();

    // Once sealed, the session file is written even while the program shuts down: the service may
    // have spent the refresh token it replaces.
    const QByteArray sealed = co_await bench.sealed().seal(field("refreshToken", *newRefresh));
    if (!exists || overtaken())
        co_return;
    co_await bench.files().write(accountFile, sealed);
    if (!exists)
        co_return;
    // Asked again because the write suspends. If the user signed out meanwhile, the file just
    // written would bring the session back at the next start, so it is removed. If another account
    // signed in, that account's token is sealed into the file in its place.
    if (overtaken()) {
        // The session that overtook this renewal decides what the file holds.
        if (!refresh)
            co_await bench.files().remove(accountFile);
        else
            co_await bench.sealed().protect(accountFile, field("refreshToken", *refresh));
        co_return;
    }
    if (!alive)
        co_return;

    // A renewal for the same account skips this and keeps the loaded store. For another account
    // the loader may suspend, so it returns a function that is applied only after the checks.
    if (accountSub != sub) {
        std::function<void()> takeStore;
        if (storeLoader)
            takeStore = co_await storeLoader(*sub, restoreLegacy);
        if (!alive || overtaken())
            co_return;
        // Nothing suspends from here to the end, so other code on this thread never sees one
        // account's store beside another's tokens.
        if (takeStore)
            takeStore();
        accountSub = *sub;
    }
    refresh = *newRefresh;
    access = *newAccess;
    notify();
}

QCoro::Task<> AccountService::restoreAccount()
{
    const Lifetime alive = lifetime();
    try {
        const std::optional<ordered_json> saved = co_await bench.sealed().unprotect(accountFile);
        if (!alive)
            co_return;
        const std::optional<QString> token = saved ? textMember(*saved, "refreshToken") : std::nullopt;
        if (!token)
            co_return;
        const ordered_json answer = co_await request(QStringLiteral("POST"), QStringLiteral("/auth/refresh"),
                                                     field("refreshToken", *token));
        if (!alive)
            co_return;
        // The refresh request may have spent the saved token; acceptAccount replaces it in the
        // file with the new one.
        co_await acceptAccount(answer, true);
    } catch (const std::exception &e) {
        // Stay signed out; the saved session is tried again at the next start.
        qCWarning(lcAccount, "saved session not restored: %s", qUtf8Printable(failureText(e)));
        co_return;
    }
    if (alive)
        detach(reportUsage());
}

ordered_json AccountService::registrationSource()
{
    ordered_json source = ordered_json::object();
    source["landingPath"] = "/download/kestrix";
    source["utmSource"] = "ferrowin-kestrix";
    source["utmMedium"] = "desktop";
    return source;
}

// Tells two failures apart: the service refused the registration, or the account exists but its
// session could not be taken over. In the second case the user is sent to sign in, since
// registering again would meet a name already taken.
QCoro::Task<> AccountService::registerAccount(QString path, ordered_json body, QString successText)
{
    const Lifetime alive = lifetime();
    body["source"] = registrationSource();
    std::optional<ordered_json> answer;
    QString refusal;
    try {
        // Stays empty on an HttpError, which becomes a notice below; other exceptions pass on to
        // the runner.
        answer = co_await request(QStringLiteral("POST"), path, body);
    } catch (const HttpError &e) {
        refusal = registrationNotice(e.what());
    }
    if (!alive)
        co_return;
    if (!answer) {
        bench.setNotice(refusal);
        co_return;
    }
    bool accepted = true;
    try {
        co_await acceptAccount(*answer);
    } catch (const std::exception &e) {
        qCWarning(lcAccount, "new account's session not saved: %s", qUtf8Printable(failureText(e)));
        accepted = false;
    }
    if (!alive)
        co_return;
    if (!accepted) {
        bench.setNotice(text::sessionNotSaved);
        co_return;
    }
    detach(reportUsage());
    bench.setNotice(successText);
}

// ---------------------------------------------------------------- sign-in workflows

QCoro::Task<> AccountService::loginSteps(QString email, QString password)
{
    const Lifetime alive = lifetime();
    ordered_json body = field("email", email);
    body["password"] = password.toStdString();
    const ordered_json answer = co_await request(QStringLiteral("POST"), QStringLiteral("/auth/login"), body);
    if (!alive)
        co_return;
    co_await acceptAccount(answer);
    if (!alive)
        co_return;
    // Awaited here, so the notice appears after the report has ended; the other sign-ins detach
    // it.
    co_await reportUsage();
    if (alive)
        bench.setNotice(text::connected);
}

// Sets the flag only after the service has accepted the request. An exception or a shutdown leaves
// it false, and the form stays at the number.
QCoro::Task<> AccountService::requestOtpSteps(QString phone, std::shared_ptr<bool> sent)
{
    const Lifetime alive = lifetime();
    co_await request(QStringLiteral("POST"), QStringLiteral("/auth/otp/request"), field("phone", phone));
    if (!alive)
        co_return;
    bench.setNotice(text::codeSent);
    *sent = true;
}

QCoro::Task<> AccountService::loginWithOtpSteps(QString phone, QString code)
{
    const Lifetime alive = lifetime();
    ordered_json body = field("phone", phone);
    body["code"] = code.toStdString();
    const ordered_json answer =
        co_await request(QStringLiteral("POST"), QStringLiteral("/auth/otp/verify"), body);
    if (!alive)
        co_return;
    co_await acceptAccount(answer);
    if (!alive)
        co_return;
    detach(reportUsage());
    bench.setNotice(text::connected);
}

// The session answer is already at hand, so no request comes before acceptAccount.
QCoro::Task<> AccountService::loginWithSteamSteps(ordered_json answer)
{
    const Lifetime alive = lifetime();
    co_await acceptAccount(answer);
    if (!alive)
        co_return;
    detach(reportUsage());
    bench.setNotice(text::steamConnected);
}

QCoro::Task<> AccountService::logoutSteps()
{
    const Lifetime alive = lifetime();
    // Copied first, because the service must still be told which token to end after the members
    // are cleared.
    const std::optional<QString> token = refresh;
    // Cleared before the first co_await. A renewal in flight then finds its token replaced and
    // gives up, and the interface need not wait for the network.
    refresh.reset();
    access.reset();
    accountSub.reset();
    Q_EMIT signedOut(); // routes, games and the overlay go with the account
    notify();
    // Removed before the service is told, so signing out on this computer also works offline.
    co_await bench.files().remove(accountFile);
    if (!alive)
        co_return;
    if (token) {
        try {
            co_await request(QStringLiteral("POST"), QStringLiteral("/auth/logout"),
                             field("refreshToken", *token));
        } catch (const std::exception &e) {
            qCWarning(lcAccount, "sign-out not told to the service: %s", qUtf8Printable(failureText(e)));
        }
        if (!alive)
            co_return;
    }
    bench.setNotice(text::signedOut);
}

// GCC 12 destroys a by-value coroutine argument converted from a prvalue twice: the steps are
// named as std::function values before they are handed to the runner.

QCoro::Task<> AccountService::loginTask(QString email, QString password)
{
    // The closure only calls loginSteps, which copies its arguments into its own coroutine frame;
    // the steps therefore do not depend on the closure while they are suspended.
    const std::function<QCoro::Task<>()> steps = [this, email, password] {
        return loginSteps(email, password);
    };
    return bench.run(steps);
}

QCoro::Task<bool> AccountService::requestOtpTask(QString phone)
{
    // Returns false without starting anything, so the form does not move on to the code step.
    if (bench.busy() || bench.disposed())
        co_return false;
    auto sent = std::make_shared<bool>(false);
    // clang-tidy 16 takes the closure's implicit copy constructor for a parameter of this coroutine.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    const std::function<QCoro::Task<>()> steps = [this, phone, sent] { return requestOtpSteps(phone, sent); };
    // The runner's result does not say whether the steps succeeded; the shared flag does.
    co_await bench.run(steps);
    co_return *sent;
}

QCoro::Task<> AccountService::loginWithOtpTask(QString phone, QString code)
{
    const std::function<QCoro::Task<>()> steps = [this, phone, code] {
        return loginWithOtpSteps(phone, code);
    };
    return bench.run(steps);
}

QCoro::Task<> AccountService::registerWithPhoneTask(QString username, QString phone, QString otpCode)
{
    ordered_json body = field("username", username);
    body["phone"] = phone.toStdString();
    body["otpCode"] = otpCode.toStdString();
    const std::function<QCoro::Task<>()> steps = [this, body] {
        return registerAccount(QStringLiteral("/auth/register"), body, text::registeredPhone);
    };
    return bench.run(steps);
}

QCoro::Task<> AccountService::registerWithEmailTask(QString username, QString email, QString password)
{
    ordered_json body = field("username", username);
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    const std::function<QCoro::Task<>()> steps = [this, body] {
        return registerAccount(QStringLiteral("/auth/register/email"), body, text::registeredEmail);
    };
    return bench.run(steps);
}

QCoro::Task<> AccountService::loginWithSteamTask(ordered_json answer)
{
    const std::function<QCoro::Task<>()> steps = [this, answer] { return loginWithSteamSteps(answer); };
    return bench.run(steps);
}

QCoro::QmlTask AccountService::loginWithSteam(const QString &sessionJson)
{
    // With exceptions turned off, malformed text gives a discarded value instead of throwing into
    // the QML call. The answer is judged later, in acceptAccount.
    return loginWithSteamTask(ordered_json::parse(sessionJson.toStdString(), nullptr, false));
}

QCoro::Task<> AccountService::logoutTask()
{
    const std::function<QCoro::Task<>()> steps = [this] { return logoutSteps(); };
    return bench.run(steps);
}

#include "account_service.moc"
