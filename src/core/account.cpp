// Account session and protected storage of KestrixController.
#include "core/account.h"

#include "core/controller.h"
#include "core/profile_store.h"
#include "core/state_files.h"
#include "core/tasks.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>

namespace {
const QString connectedText = QStringLiteral("حساب Ferrowin متصل شد.");
const QString codeSentText = QStringLiteral("کد پیامکی ارسال شد.");
const QString registeredPhoneText = QStringLiteral("حساب Ferrowin ساخته شد و وارد شدی.");
const QString registeredEmailText = QStringLiteral("حساب ساخته شد. پیوند تأیید ایمیل را از صندوق ورودی‌ات باز کن.");
const QString steamConnectedText = QStringLiteral("حساب Steam به Ferrowin متصل شد.");
const QString takenText = QStringLiteral("این نام کاربری، ایمیل یا شماره قبلاً ثبت شده است.");
const QString invalidRegistrationText = QStringLiteral("اطلاعات ثبت‌نام یا کد پیامکی معتبر نیست.");
const QString tooManyText = QStringLiteral("تعداد تلاش‌ها زیاد شده است. کمی بعد دوباره امتحان کن.");
const QString registrationFailedText = QStringLiteral("ثبت‌نام انجام نشد. وضعیت اینترنت را بررسی کن و دوباره تلاش کن.");
const QString sessionNotSavedText = QStringLiteral("حساب ساخته شد، اما نشست روی این کامپیوتر ذخیره نشد. از بخش ورود دوباره وارد شو.");
const QString signedOutText = QStringLiteral("از حساب خارج شدی.");

// Counted separately for subscriptions and for routes. Each object element uses up a place, even
// one that then fails to parse.
constexpr int storedRouteLimit = 60;

// The subject becomes part of a file name, "profiles-SUB.dpapi", so only 1 to 64 ASCII letters,
// digits, '_' and '-' are accepted; a path separator or a dot could make it name a different file.
bool subjectText(const QString &sub)
{
    if (sub.isEmpty() || sub.size() > 64)
        return false;
    return std::all_of(sub.begin(), sub.end(), [](QChar c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// A value that is no object, a missing key and an entry of another type all give nullopt, so
// callers can pass parsed JSON without checking its shape first.
std::optional<QString> stringAt(const ordered_json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Starts a one-entry object, which callers extend with further keys to form a request body.
ordered_json field(const char *key, const QString &value)
{
    ordered_json object = ordered_json::object();
    object[key] = value.toStdString();
    return object;
}

// What an account's route store held.
struct LoadedStore
{
    QList<ProxyProfile> profiles;
    // Keyed by subscription id. The two maps below take up an id only if it is present here.
    QHash<QString, ProxySubscription> subscriptions;
    // Route to subscription id; a route without a known subscription has no entry.
    QHash<ProxyProfile, QString> profileSubscription;
    QHash<QString, QString> subscriptionUrls;
    bool unreadable = false; // the account's own store exists but gave nothing usable
};

// Reads the route store of `sub` (or, on restore, the legacy store when the account has none yet) and
// migrates a legacy store. A failure ends the reading; what was read stays.
QCoro::Task<LoadedStore> loadStore(KestrixController *c, QString sub, bool restoreLegacy)
{
    // The controller can be destroyed while this coroutine is suspended, so the raw pointer may be
    // used after a wait only once `self` has been checked.
    QPointer<KestrixController> self(c);
    LoadedStore loaded;
    const QString ownName = "profiles-" + sub + ".dpapi";
    // The legacy file is considered only on restore and only while the account has no file of its
    // own. The migration at the end creates that file, so the next restore reads it instead.
    const bool legacy = restoreLegacy && !QFileInfo::exists(c->_file(ownName));
    const QString name = legacy ? QStringLiteral("profiles.dpapi") : ownName;
    try {
        const std::optional<ordered_json> value = co_await c->_unprotect(name);
        if (!self || c->disposed)
            co_return loaded;
        if (!value || !(value->is_object() || value->is_array())) {
            // A missing file is normal for a new account. A file that is present but gives no
            // value, or a scalar, is marked, and _acceptAccount records the mark in
            // unreadableStore.
            loaded.unreadable = !legacy && QFileInfo::exists(c->_file(name));
            co_return loaded;
        }
        // Two shapes are understood: an object with "subscriptions", "subscriptionLinks" and
        // "profiles", or a bare array of routes, which is what the migration below writes.
        if (value->is_object()) {
            const auto subs = value->find("subscriptions");
            if (subs != value->end() && subs->is_array()) {
                int taken = 0;
                for (const ordered_json &element : *subs) {
                    if (!element.is_object())
                        continue;
                    if (++taken > storedRouteLimit)
                        break;
                    if (std::optional<ProxySubscription> s = ProxySubscription::fromJson(element))
                        loaded.subscriptions.insert(s->id, *s);
                }
            }
            // Has to follow the subscriptions, because a link is kept only when its id has already
            // been loaded.
            const auto links = value->find("subscriptionLinks");
            if (links != value->end() && links->is_object())
                for (const auto &[id, url] : links->items())
                    if (url.is_string() && loaded.subscriptions.contains(QString::fromStdString(id)))
                        loaded.subscriptionUrls.insert(QString::fromStdString(id),
                                                       QString::fromStdString(url.get<std::string>()));
        }
        // `none` is JSON null, so an object without "profiles" stops at the array check below and
        // still returns its subscriptions. It is a named variable because `routes` is a reference
        // into whichever value was chosen.
        const ordered_json none;
        const ordered_json &routes =
            value->is_object() ? (value->contains("profiles") ? value->at("profiles") : none) : *value;
        if (!routes.is_array())
            co_return loaded;
        int taken = 0;
        for (const ordered_json &element : routes) {
            if (!element.is_object())
                continue;
            if (++taken > storedRouteLimit)
                break;
            QList<ProxyProfile> parsed;
            // The inner try confines a bad element to itself; in the outer handler the same
            // exception would end the loop and lose the routes after it.
            try {
                parsed = ProxyProfile::parse(QString::fromStdString(element.dump()));
            } catch (const std::exception &) {
                continue;
            }
            // A stored element stands for exactly one route, so one that parses to none or to
            // several is dropped.
            if (parsed.size() != 1)
                continue;
            loaded.profiles.append(parsed.front());
            // A route whose subscription was not loaded is kept, just without the association.
            if (std::optional<QString> id = stringAt(element, "subscriptionId"); id && loaded.subscriptions.contains(*id))
                loaded.profileSubscription.insert(parsed.front(), *id);
        }
        // Writes the routes under the account's own name. An exception here lands in the handler
        // below, so the routes already read are still returned for this session.
        if (legacy) {
            ordered_json migrated = ordered_json::array();
            for (const ProxyProfile &p : std::as_const(loaded.profiles))
                migrated.push_back(storedRoute(p));
            co_await c->_protect(ownName, migrated);
        }
    } catch (const std::exception &) {
    }
    co_return loaded;
}

// Compares the complete message of the HttpError, so these strings must stay in step with the text
// _json puts there. Anything unmatched, such as "HTTP 500", gets the general failure text.
QString registrationNotice(const std::string &message)
{
    if (message == "HTTP 409")
        return takenText;
    if (message == "HTTP 400" || message == "Unauthorized")
        return invalidRegistrationText;
    if (message == "HTTP 429")
        return tooManyText;
    return registrationFailedText;
}
} // namespace

// Decodes just the middle one of a token's three dot-separated parts and takes its "sub" claim.
// Each way of failing gives nullopt, which _acceptAccount turns into an AccountError.
std::optional<QString> accessTokenSubject(const QString &token)
{
    const QStringList parts = token.split('.');
    if (parts.size() != 3)
        return std::nullopt;
    QByteArray middle = parts[1].toUtf8();
    // Tokens carry base64url without padding: a part of 10 characters gets two '=' to reach 12,
    // one of 12 gets none.
    while (middle.size() % 4 != 0)
        middle.append('=');
    // Without the abort flag Qt skips characters outside the alphabet and decodes the rest, so a
    // damaged token could still produce text.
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
    const std::optional<QString> sub = stringAt(claims, "sub");
    if (!sub || !subjectText(*sub))
        return std::nullopt;
    return sub;
}

// ---------------------------------------------------------------- protected files

QCoro::Task<std::optional<QByteArray>> KestrixController::_readFile(QString name)
{
    // The path is worked out before the job is queued, and the job captures only that copy, so the
    // worker never touches the controller. A file that cannot be opened gives nullopt, an empty
    // one an empty array.
    const QString path = _file(name);
    // Through the file queue: a read sees every write queued before it.
    QFuture<std::optional<QByteArray>> read =
        QtConcurrent::run(&fileQueue, [path]() -> std::optional<QByteArray> {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return std::nullopt;
            return file.readAll();
        });
    co_return co_await read;
}

QCoro::Task<> KestrixController::_removeFile(QString name)
{
    const QString path = _file(name);
    // The result of the removal is ignored, so a file that is already gone is no error.
    QFuture<void> removed = QtConcurrent::run(&fileQueue, [path] { QFile::remove(path); });
    co_await removed;
}

QCoro::Task<QByteArray> KestrixController::_seal(ordered_json value)
{
    const ChannelValue arguments = ChannelValue::Map{{"bytes", QByteArray::fromStdString(value.dump())}};
    ChannelValue answer;
    // These two channel errors leave `answer` unassigned, so they meet the same check as an empty
    // reply and callers have one ProtectionError to deal with.
    try {
        answer = co_await channel.invokeMethod("protect", arguments);
    } catch (const PlatformError &) {
    } catch (const MissingImplementationError &) {
    }
    if (!answer.isBytes() || answer.toBytes().isEmpty())
        throw ProtectionError();
    co_return answer.toBytes();
}

QCoro::Task<> KestrixController::_protect(QString name, ordered_json value)
{
    // Sealing comes before writing, so when it fails the existing file stays untouched. If the
    // controller is gone by then this throws instead of returning, because a normal return would
    // tell the caller that the value was saved.
    QPointer<KestrixController> self(this);
    const QByteArray sealed = co_await _seal(std::move(value));
    if (!self)
        throw ProtectionError();
    co_await _write(name, sealed);
}

QCoro::Task<std::optional<ordered_json>> KestrixController::_unprotect(QString name)
{
    // A missing file, a vanished controller and a refusal by the channel all give nullopt.
    // Unsealed bytes that are not JSON throw from the parse at the end instead, so callers need a
    // handler as well as a check for nullopt.
    QPointer<KestrixController> self(this);
    const std::optional<QByteArray> sealed = co_await _readFile(name);
    if (!sealed || !self)
        co_return std::nullopt;
    const ChannelValue arguments = ChannelValue::Map{{"bytes", *sealed}};
    ChannelValue answer;
    try {
        answer = co_await channel.invokeMethod("unprotect", arguments);
    } catch (const PlatformError &) {
    } catch (const MissingImplementationError &) {
    }
    if (!answer.isBytes() || answer.toBytes().isEmpty())
        co_return std::nullopt;
    const QByteArray plain = answer.toBytes();
    co_return ordered_json::parse(plain.begin(), plain.end());
}

// ---------------------------------------------------------------- session

QCoro::Task<> KestrixController::_acceptAccount(ordered_json answer, bool restoreLegacy,
                                                std::optional<QString> renewing)
{
    // The order matters: the tokens are checked, the session is sealed and written, the account's
    // routes are loaded, and only then do the members change. No wait lies between those last
    // assignments and _notify(), so listeners never find one account's tokens beside another's
    // routes.
    QPointer<KestrixController> self(this);
    // A renewal's result counts only while its refresh token is still the current one.
    auto current = [&] { return self && !disposed && (!renewing || refreshToken == renewing); };

    const std::optional<QString> refresh = stringAt(answer, "refreshToken");
    const std::optional<QString> access = stringAt(answer, "accessToken");
    if (!refresh || !access)
        throw AccountError();
    const std::optional<QString> sub = accessTokenSubject(*access);
    if (!sub)
        throw AccountError();

    const QByteArray sealed = co_await _seal(field("refreshToken", *refresh));
    // A sign-out or another renewal can run during each wait, so the check is repeated after every
    // one before anything further is done.
    if (!current())
        co_return;
    co_await _write("account.dpapi", sealed);
    if (!current()) {
        if (self && !refreshToken) // signed out meanwhile: no saved session may stay behind
            co_await _removeFile("account.dpapi");
        co_return;
    }

    // Only a change of account loads a store. A renewal for the same subject replaces the tokens
    // and leaves the routes and their results in memory as they are.
    if (accountSub != sub) {
        LoadedStore loaded = co_await loadStore(this, *sub, restoreLegacy);
        if (!current())
            co_return;
        profiles = loaded.profiles;
        subscriptions = loaded.subscriptions;
        profileSubscription = loaded.profileSubscription;
        subscriptionUrls = loaded.subscriptionUrls;
        // The results belong to the routes just replaced.
        proxyResults.clear();
        // Cleared as well as set, so a mark left by the previous account does not carry over to
        // this one.
        if (loaded.unreadable)
            unreadableStore = *sub;
        else
            unreadableStore.reset();
        accountSub = *sub;
    }
    refreshToken = *refresh;
    accessToken = *access;
    _notify();
}

QCoro::Task<> KestrixController::_restoreAccount()
{
    QPointer<KestrixController> self(this);
    try {
        const std::optional<ordered_json> saved = co_await _unprotect("account.dpapi");
        if (!self || disposed)
            co_return;
        // With no saved session, or one without a refresh token, the start simply goes on signed
        // out.
        const std::optional<QString> token = saved ? stringAt(*saved, "refreshToken") : std::nullopt;
        if (!token)
            co_return;
        const ordered_json answer = co_await _json("POST", "/auth/refresh", field("refreshToken", *token));
        if (!self || disposed)
            co_return;
        // The saved token has been exchanged for a fresh answer, which now takes the same path as
        // a sign-in; `true` lets an account without its own store adopt the legacy one.
        co_await _acceptAccount(answer, true);
    } catch (const std::exception &) {
        co_return; // stay signed out; the saved session is tried again at the next start
    }
    // Detached, so restoring does not wait for the report.
    if (self && !disposed)
        detach(reportUsage());
}

ordered_json KestrixController::registrationSource()
{
    ordered_json source = ordered_json::object();
    source["landingPath"] = "/download/kestrix";
    source["utmSource"] = "ferrowin-kestrix";
    source["utmMedium"] = "desktop";
    return source;
}

QCoro::Task<> KestrixController::_register(QString path, ordered_json body, QString successText)
{
    QPointer<KestrixController> self(this);
    // `body` is this coroutine's own copy, so adding to it does not change the caller's object.
    body["source"] = registrationSource();
    std::optional<ordered_json> answer;
    QString refusal;
    try {
        answer = co_await _json("POST", path, body);
    } catch (const HttpError &e) {
        // The text is only noted here, since the controller may have gone during the request; it
        // is shown after the check below. Exceptions other than HttpError pass on to the awaiting
        // caller.
        refusal = registrationNotice(e.what());
    }
    if (!self || disposed)
        co_return;
    if (!answer) {
        _setNotice(refusal);
        co_return;
    }
    // The service has already accepted the registration at this point. A failure to take over the
    // session therefore gets its own notice, which asks the user to sign in, and not one saying
    // that registration failed.
    bool accepted = true;
    try {
        co_await _acceptAccount(*answer);
    } catch (const std::exception &) {
        accepted = false;
    }
    if (!self || disposed)
        co_return;
    if (!accepted) {
        _setNotice(sessionNotSavedText);
        co_return;
    }
    detach(reportUsage());
    _setNotice(successText);
}

// ---------------------------------------------------------------- sign-in workflows

namespace {
// The sign-in coroutines take their strings by value: a reference parameter could dangle once the
// first wait has returned control to the caller.
QCoro::Task<> loginSteps(KestrixController *c, QString email, QString password)
{
    QPointer<KestrixController> self(c);
    ordered_json body = field("email", email);
    body["password"] = password.toStdString();
    const ordered_json answer = co_await c->_json("POST", "/auth/login", body);
    if (!self || c->disposed)
        co_return;
    co_await c->_acceptAccount(answer);
    if (!self || c->disposed)
        co_return;
    // Awaited here, while the other sign-in paths detach it: the notice appears after the report,
    // and an exception from the report would skip it.
    co_await c->reportUsage();
    if (self && !c->disposed)
        c->_setNotice(connectedText);
}

// `sent` carries the outcome back to requestOtpTask, since the steps themselves return no value.
// It turns true only after the request has succeeded and the controller is still in use.
QCoro::Task<> requestOtpSteps(KestrixController *c, QString phone, std::shared_ptr<bool> sent)
{
    QPointer<KestrixController> self(c);
    co_await c->_json("POST", "/auth/otp/request", field("phone", phone));
    if (!self || c->disposed)
        co_return;
    c->_setNotice(codeSentText);
    *sent = true;
}

QCoro::Task<> loginWithOtpSteps(KestrixController *c, QString phone, QString code)
{
    QPointer<KestrixController> self(c);
    ordered_json body = field("phone", phone);
    body["code"] = code.toStdString();
    const ordered_json answer = co_await c->_json("POST", "/auth/otp/verify", body);
    if (!self || c->disposed)
        co_return;
    co_await c->_acceptAccount(answer);
    if (!self || c->disposed)
        co_return;
    detach(c->reportUsage());
    c->_setNotice(connectedText);
}

// Begins with an answer that has already been obtained, so unlike the other sign-ins it sends no
// login request of its own.
QCoro::Task<> loginWithSteamSteps(KestrixController *c, ordered_json answer)
{
    QPointer<KestrixController> self(c);
    co_await c->_acceptAccount(answer);
    if (!self || c->disposed)
        co_return;
    detach(c->reportUsage());
    c->_setNotice(steamConnectedText);
}

QCoro::Task<> logoutSteps(KestrixController *c)
{
    QPointer<KestrixController> self(c);
    // Kept aside because the member is cleared next, while the service still has to be told which
    // session to end.
    const std::optional<QString> token = c->refreshToken;
    // Everything in memory goes before the first wait, so the user is signed out at once even when
    // offline. Clearing refreshToken also invalidates a renewal in progress: its check in
    // _acceptAccount fails, and it removes the session file it may just have written.
    c->refreshToken.reset();
    c->accessToken.reset();
    c->accountSub.reset();
    c->unreadableStore.reset();
    c->profiles.clear();
    c->subscriptions.clear();
    c->profileSubscription.clear();
    c->subscriptionUrls.clear();
    c->proxyResults.clear();
    c->selectedServer.reset();
    c->peersUpdatedAt.reset();
    c->peersGame.reset();
    c->directSample.reset();
    c->proxyTarget.reset();
    c->autoRouteTarget.reset();
    c->autoRouteExe.reset();
    c->autoRoutePid.reset();
    c->currentGame.reset();
    c->gamePeers.clear();
    c->stopProxy();
    c->channel.notify("overlay", ChannelValue::Map{{"title", QString()}});
    c->overlayShown = false;
    c->_notify();
    // Removed before the service is contacted, so a network failure cannot leave a session to be
    // restored at the next start.
    co_await c->_removeFile("account.dpapi");
    if (!self)
        co_return;
    if (token) {
        // Signing out locally is already complete, so a failed request is ignored and the notice
        // still appears.
        try {
            co_await c->_json("POST", "/auth/logout", field("refreshToken", *token));
        } catch (const std::exception &) {
        }
        if (!self)
            co_return;
    }
    c->_setNotice(signedOutText);
}
} // namespace


QCoro::Task<> KestrixController::loginTask(QString email, QString password)
{
    // Named first: GCC 12 destroys a by-value coroutine argument converted from a prvalue twice.
    const std::function<QCoro::Task<>()> steps = [this, email, password]() -> QCoro::Task<> {
        // The lambda is an ordinary function that returns the task. loginSteps copies the captured
        // strings into its own frame, so the running steps do not depend on the lambda staying
        // alive.
        return loginSteps(this, email, password);
    };
    co_await _work(steps);
}

QCoro::Task<bool> KestrixController::requestOtpTask(QString phone)
{
    // While other work is running or after disposal, the answer is false and no request goes out.
    if (busy || disposed)
        co_return false;
    // Shared between this coroutine and the steps, so the flag stays valid for whichever of them
    // finishes last.
    auto sent = std::make_shared<bool>(false);
    const std::function<QCoro::Task<>()> steps = [this, phone, sent]() -> QCoro::Task<> {
        return requestOtpSteps(this, phone, sent);
    };
    co_await _work(steps);
    // Still false when the steps ended before the code was confirmed as sent.
    co_return *sent;
}

QCoro::Task<> KestrixController::loginWithOtpTask(QString phone, QString code)
{
    const std::function<QCoro::Task<>()> steps = [this, phone, code]() -> QCoro::Task<> {
        return loginWithOtpSteps(this, phone, code);
    };
    co_await _work(steps);
}

QCoro::Task<> KestrixController::registerWithPhoneTask(QString username, QString phone, QString otpCode)
{
    ordered_json body = field("username", username);
    // Registration sends the code from the text message as "otpCode", while signing in with a
    // phone sends it as "code".
    body["phone"] = phone.toStdString();
    body["otpCode"] = otpCode.toStdString();
    const std::function<QCoro::Task<>()> steps = [this, body] { return _register("/auth/register", body, registeredPhoneText); };
    co_await _work(steps);
}

QCoro::Task<> KestrixController::registerWithEmailTask(QString username, QString email, QString password)
{
    ordered_json body = field("username", username);
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    // Uses the same _register path as the phone variant, so the answer must carry both tokens here
    // too; otherwise the user sees the notice that the session was not saved.
    const std::function<QCoro::Task<>()> steps = [this, body] { return _register("/auth/register/email", body, registeredEmailText); };
    co_await _work(steps);
}

QCoro::Task<> KestrixController::loginWithSteamTask(ordered_json answer)
{
    const std::function<QCoro::Task<>()> steps = [this, answer]() -> QCoro::Task<> {
        return loginWithSteamSteps(this, answer);
    };
    co_await _work(steps);
}

QCoro::Task<> KestrixController::logoutTask()
{
    const std::function<QCoro::Task<>()> steps = [this]() -> QCoro::Task<> {
        return logoutSteps(this);
    };
    co_await _work(steps);
}

// The QML entry points receive references but hand over to the *Task coroutines, whose by-value
// parameters keep the strings alive after the call returns.
QCoro::QmlTask KestrixController::login(const QString &email, const QString &password)
{
    return loginTask(email, password);
}

QCoro::QmlTask KestrixController::requestOtp(const QString &phone)
{
    // The task's bool becomes the result QML receives: whether the code was sent.
    return requestOtpTask(phone);
}

QCoro::QmlTask KestrixController::loginWithOtp(const QString &phone, const QString &code)
{
    return loginWithOtpTask(phone, code);
}

QCoro::QmlTask KestrixController::registerWithPhone(const QString &username, const QString &phone,
                                                    const QString &otpCode)
{
    return registerWithPhoneTask(username, phone, otpCode);
}

QCoro::QmlTask KestrixController::registerWithEmail(const QString &username, const QString &email,
                                                    const QString &password)
{
    return registerWithEmailTask(username, email, password);
}

QCoro::QmlTask KestrixController::logout()
{
    return logoutTask();
}
