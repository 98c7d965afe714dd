/*
 * Signs in with Steam through the system browser and, when the service answers "pending",
 * completes the account with a phone number and an SMS code. browserLogin() opens the login
 * address, waits on SteamWait, then either exchanges the returned code for a session or keeps it
 * in pendingCode. submitTask() uses that code with the same proof, first to request the SMS and
 * then to link or register. Both reach the service through post() and hand a session to finish().
 * They test their Lifetime after each co_await, since the object may be gone by then.
 */
#include "account/steam_sign_in.h"

#include "account/steam_listener.h"
#include "core/tasks.h"
#include "core/workbench.h"
#include "logging/categories.h"
#include "logging/failure.h"
#include "measure/network.h"
#include "net/http_client.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>

using nlohmann::ordered_json;

// The end of the wait for the browser: a return, the deadline, or the dialog closing.
class SteamWait : public QObject
{
    Q_OBJECT
public:
    // Lets a waiter see an end that came before it began to wait; the signal alone would be
    // missed.
    bool over = false;
    void end()
    {
        // The return, the deadline and close() may all end the same wait; only the first emits.
        if (over)
            return;
        over = true;
        Q_EMIT ended();
    }
Q_SIGNALS:
    void ended();
};

namespace {
namespace text {
const QString browserFailed = QStringLiteral("باز کردن مرورگر ممکن نشد.");
const QString notConfirmed = QStringLiteral("Steam ورود را تأیید نکرد. دوباره تلاش کن.");
const QString timedOut = QStringLiteral("مهلت ورود تمام شد. دوباره با Steam وارد شو.");
const QString unreachable = QStringLiteral("اتصال به سرویس ورود Steam ممکن نشد.");
const QString phoneTaken = QStringLiteral("این شماره قبلاً ثبت شده است. «حساب دارم» را انتخاب کن.");
const QString alreadyLinked = QStringLiteral("این حساب یا Steam از قبل به حساب دیگری متصل است.");
const QString invalidCode = QStringLiteral("کد یا اطلاعات ورود معتبر نیست یا مهلت ورود تمام شده است.");
const QString tooMany = QStringLiteral(
    "تعداد تلاش‌ها زیاد است. کمی بعد دوباره امتحان کن.");
const QString noAnswer = QStringLiteral("سرویس ورود پاسخ نداد. دوباره تلاش کن.");
const QString phoneFormat = QStringLiteral(
    "شمارهٔ موبایل را با ۰۹ و به‌صورت ۱۱ رقمی وارد کن.");
const QString codeFormat = QStringLiteral("کد پنج‌رقمی پیامک را وارد کن.");
const QString linkFailed = QStringLiteral("ارتباط با حساب Ferrowin برقرار نشد.");
} // namespace text

// One opener shared by all sign-ins, empty until setDefaultBrowserOpener() is called. A
// function-local static is built at first use, so it does not depend on the order of static
// initialisation.
SteamSignIn::BrowserOpener &defaultOpener()
{
    static SteamSignIn::BrowserOpener opener;
    return opener;
}

// True only when the pattern covers the entire value, so digits inside a longer text do not pass.
bool whole(const char *pattern, const QString &value)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)))
        .match(value)
        .hasMatch();
}

ordered_json object(std::initializer_list<std::pair<const char *, QString>> fields)
{
    ordered_json value = ordered_json::object();
    for (const auto &[key, item] : fields)
        value[key] = item.toStdString();
    return value;
}
} // namespace

SteamProof SteamProof::make()
{
    // The 48 bytes are filled as 12 words of 32 bits, and Base64 turns them into 64 characters.
    // The login address carries only the challenge; the verifier goes out later in the request
    // bodies.
    QByteArray bytes(48, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 48 / 4);
    SteamProof proof;
    proof.verifier =
        QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    proof.challenge = challengeOf(proof.verifier);
    return proof;
}

QString SteamProof::challengeOf(const QString &verifier)
{
    // Hashes the verifier's text, not the random bytes behind it, and gives 64 lower-case
    // hexadecimal digits.
    return QString::fromLatin1(
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256).toHex());
}

// Only a 409 depends on `hasAccount`: it speaks of an existing link when linking, and of a taken
// number when registering. A status without its own text, such as 500, reads as no answer.
QString steamRefusalText(int status, bool hasAccount)
{
    if (status == 409)
        return hasAccount ? text::alreadyLinked : text::phoneTaken;
    if (status == 400 || status == 401 || status == 403)
        return text::invalidCode;
    if (status == 429)
        return text::tooMany;
    return text::noAnswer;
}

SteamSignIn::SteamSignIn(QObject *parent) : QObject(parent), wait(std::make_shared<SteamWait>()) {}

SteamSignIn::~SteamSignIn()
{
    // Must come before close(), which ends the wait and may resume browserLogin(); that coroutine
    // then finds its Lifetime over and leaves the members alone.
    ownLife.end();
    close();
}

void SteamSignIn::setDefaultBrowserOpener(BrowserOpener opener)
{
    defaultOpener() = std::move(opener);
}

void SteamSignIn::setWorkbench(Workbench *value)
{
    // The workbench is fixed once the sign-in starts, as address() and browserLogin() use it
    // without a null check.
    if (bench == value || started)
        return;
    bench = value;
    Q_EMIT changed();
}

void SteamSignIn::setHasAccount(bool value)
{
    // submitTask() and post() read `linking` across their waits, so it must not change while one
    // is working.
    if (working || linking == value)
        return;
    linking = value;
    errorText.clear();
    Q_EMIT changed();
}

void SteamSignIn::setPhone(const QString &value)
{
    if (otpPhone || phoneText == value)
        return; // the number is fixed once a code was sent to it
    phoneText = value;
    Q_EMIT changed();
}

void SteamSignIn::setCode(const QString &value)
{
    if (codeText == value)
        return;
    codeText = value;
    Q_EMIT changed();
}

quint16 SteamSignIn::listenerPort() const
{
    return listener && listener->isListening() ? listener->port() : 0;
}

QString SteamSignIn::sessionJson() const
{
    // Empty until finish() has stored a session.
    return result ? QString::fromStdString(result->dump()) : QString();
}

QUrl SteamSignIn::address(const QString &path, const QList<QPair<QString, QString>> &query) const
{
    QUrl url = bench->service().endpoint().url(path);
    if (!query.isEmpty()) {
        QUrlQuery items;
        items.setQueryItems(query);
        url.setQuery(items);
    }
    return url;
}

void SteamSignIn::showError(const QString &value)
{
    // Requests that fail because the dialog closed leave no message behind.
    if (closed)
        return;
    errorText = value;
    Q_EMIT changed();
}

void SteamSignIn::finish(ordered_json session)
{
    // Stored before the signal so that a handler can read sessionJson(). The handler may also
    // destroy this object, hence the callers' check of their Lifetime afterwards.
    result = std::move(session);
    Q_EMIT finished();
}

// Shared end for a completed listener, the deadline and close(). It passes no reason on:
// browserLogin() finds out from `closed` and the listener's state.
void SteamSignIn::endWait()
{
    if (deadline)
        deadline->stop();
    wait->end();
}

void SteamSignIn::close()
{
    // Set before endWait(), so that a resumed browserLogin() returns at once and leaves the
    // listener to this method.
    closed = true;
    endWait();
    if (listener) {
        listener->close();
        listener.release()->deleteLater(); // this may run inside one of its signals
    }
    if (client)
        client->abortAll();
}

void SteamSignIn::start()
{
    // `started` is not cleared again here, so an object runs the browser step once, even after a
    // failure.
    if (started || closed || !bench)
        return;
    started = true;
    detach(browserLogin());
}

QCoro::Task<> SteamSignIn::browserLogin()
{
    const Lifetime alive(ownLife);
    // Keeps the SteamWait alive while the coroutine is suspended on it, even if the object and its
    // own reference go away.
    const std::shared_ptr<SteamWait> returned = wait;
    started = true;
    if (!client) {
        client = std::make_unique<net::HttpClient>(bench->clock());
        if (const QString ca = bench->service().endpoint().caFile; !ca.isEmpty())
            client->setExtraCaFile(ca);
    }
    try {
        // The same proof serves the exchange, the registration and the link later on, so it must
        // not be remade in between.
        proof = SteamProof::make();
        listener = std::make_unique<SteamReturnListener>(bench->clock());
        // The port has to be known before the login address is built, because desktopPort tells
        // the service where the browser should return.
        const quint16 port = listener->listen();
        if (port == 0)
            throw std::runtime_error("No loopback listener");
        connect(listener.get(), &SteamReturnListener::completed, this, &SteamSignIn::endWait);
        deadline = bench->clock().createTimer(this);
        deadline->setSingleShot(true);
        connect(deadline, &ClockTimer::timeout, this, &SteamSignIn::endWait);
        deadline->start(returnWait);
        const QUrl login = address(QStringLiteral("/auth/steam/login"),
                                   {{QStringLiteral("desktopPort"), QString::number(port)},
                                    {QStringLiteral("challenge"), proof.challenge}});
        // The object's own opener wins over the shared default; with neither set, the desktop's
        // browser is used.
        const BrowserOpener open = openBrowser ? openBrowser : defaultOpener();
        if (!(open ? open(login) : QDesktopServices::openUrl(login)))
            throw SteamFailure(text::browserFailed);
        // If the wait ended while the browser was being opened, `ended` has already fired and
        // waiting for it now would never finish.
        if (!returned->over)
            co_await qCoro(returned.get(), &SteamWait::ended);
        // After close() the listener pointer is null, so this check must come before it is read.
        if (!alive || closed)
            co_return;
        const bool complete = listener->isComplete();
        // A copy, taken before the listener is released. The release uses deleteLater() because
        // this code may be running inside the listener's completed signal.
        const std::optional<SteamReturn> given = listener->result();
        listener->close();
        listener.release()->deleteLater();
        // With closing ruled out above, an incomplete listener means the deadline passed. A
        // complete one without a value means the browser brought an "error" return.
        if (!complete)
            throw SteamFailure(text::timedOut);
        if (!given)
            throw SteamFailure(text::notConfirmed);
        if (given->status == QStringLiteral("pending")) {
            // No session yet: the code is kept for submitTask(), and finish() is not called on
            // this path.
            pendingCode = given->code;
        } else {
            const ordered_json body = object({{"code", given->code}, {"verifier", proof.verifier}});
            const ordered_json session = co_await post(QStringLiteral("/auth/steam/exchange"), body);
            if (!alive)
                co_return;
            finish(session);
            if (!alive)
                co_return;
        }
    } catch (const SteamFailure &failure) {
        if (alive)
            showError(failure.message);
    } catch (const std::exception &e) {
        qCWarning(lcAccount, "Steam sign-in failed: %s", qUtf8Printable(failureText(e)));
        if (alive)
            showError(text::unreachable);
    }
    if (!alive)
        co_return;
    // Still set only when an exception came before the release above, for example when no browser
    // could be opened.
    if (listener) {
        listener->close();
        listener.release()->deleteLater();
    }
    // submitTask() refuses to run while this is set, so a pending sign-in can go on only from
    // here.
    working = false;
    Q_EMIT changed();
}

void SteamSignIn::submit()
{
    detach(submitTask());
}

// Serves both phone steps, told apart by otpPhone: while it is empty a submit requests the SMS,
// and once it is set a submit sends the code. Bad input is reported before anything goes to the
// service.
QCoro::Task<> SteamSignIn::submitTask()
{
    if (working || !pendingCode || closed)
        co_return;
    // After the SMS was requested, the number it went to is used and not the text field.
    const QString number = otpPhone.value_or(asciiDigits(phoneText));
    const QString smsCode = asciiDigits(codeText);
    // "09" and nine more digits, 11 in all.
    if (!whole("09[0-9]{9}", number)) {
        showError(text::phoneFormat);
        co_return;
    }
    // The code is checked only in the second step; in the first one there is none to expect.
    if (otpPhone && !whole("[0-9]{5}", smsCode)) {
        showError(text::codeFormat);
        co_return;
    }
    const Lifetime alive(ownLife);
    working = true;
    errorText.clear();
    Q_EMIT changed();
    try {
        if (!otpPhone) {
            const ordered_json body = object({{"phone", number}});
            co_await post(QStringLiteral("/auth/otp/request"), body);
            if (!alive)
                co_return;
            // Set only after the service accepted the request, so a failed one can simply be
            // submitted again. From here setPhone() refuses changes.
            otpPhone = number;
            phoneText = number;
        } else if (linking) {
            // "code" is the SMS code in this body but the Steam code in the link body below.
            const ordered_json verify = object({{"phone", number}, {"code", smsCode}});
            const ordered_json signedIn = co_await post(QStringLiteral("/auth/otp/verify"), verify);
            if (!alive)
                co_return;
            const auto token = signedIn.find("accessToken");
            if (token == signedIn.end() || !token->is_string())
                throw std::runtime_error("No access token");
            const ordered_json link = object({{"code", *pendingCode}, {"verifier", proof.verifier}});
            const QString bearer = QString::fromStdString(token->get<std::string>());
            // Linking is authorised with the token just received. The session is passed on only
            // after the link succeeds, so a refused link does not sign the user in.
            co_await post(QStringLiteral("/me/steam/link-pending"), link, bearer);
            if (!alive)
                co_return;
            finish(signedIn);
        } else {
            // Here "code" is the Steam code kept from the browser step, and the SMS code travels
            // as "otpCode".
            const ordered_json body = object({{"code", *pendingCode},
                                              {"phone", number},
                                              {"otpCode", smsCode},
                                              {"verifier", proof.verifier}});
            const ordered_json session = co_await post(QStringLiteral("/auth/steam/register"), body);
            if (!alive)
                co_return;
            finish(session);
        }
    } catch (const SteamFailure &failure) {
        // A SteamFailure carries text meant for the user. Other exceptions are logged and shown as
        // a general message.
        if (alive)
            showError(failure.message);
    } catch (const std::exception &e) {
        qCWarning(lcAccount, "Steam account not linked: %s", qUtf8Printable(failureText(e)));
        if (alive)
            showError(text::linkFailed);
    }
    if (!alive)
        co_return;
    working = false;
    Q_EMIT changed();
}

// Returns to the first phone step. pendingCode and the proof are kept, so the browser step is not
// repeated.
void SteamSignIn::changeNumber()
{
    // A request in flight would set otpPhone again when it finishes.
    if (working)
        return;
    otpPhone.reset();
    codeText.clear();
    errorText.clear();
    Q_EMIT changed();
}

// Posts a JSON object and returns the object in the answer. Refusals by status throw SteamFailure
// and unusable answers throw other exceptions, which the callers' two catch blocks tell apart. The
// arguments are taken by value because the coroutine outlives the call expression.
QCoro::Task<ordered_json> SteamSignIn::post(QString path, ordered_json body, std::optional<QString> access)
{
    if (closed || !client)
        throw std::runtime_error("Sign-in closed");
    net::HttpRequest request;
    request.method = "POST";
    request.url = address(path);
    request.headers.append(net::HttpHeader("content-type", "application/json; charset=utf-8"));
    if (access)
        request.headers.append(net::HttpHeader("authorization", "Bearer " + access->toUtf8()));
    request.body = QByteArray::fromStdString(body.dump());
    request.limits = {std::chrono::seconds(10), std::chrono::seconds(12), std::chrono::seconds(12), false};
    // Takes every status as an answer, so that a refusal such as 409 reaches the check below and
    // gets its own text.
    request.accepted = net::HttpStatusRange::any();
    request.maxBody = bodyCap;
    const net::HttpResponse answer = co_await client->send(request);
    if (answer.status < 200 || answer.status > 299)
        throw SteamFailure(steamRefusalText(answer.status, linking));
    // A success without a body counts as an empty object instead of a parse error.
    if (answer.body.isEmpty())
        co_return ordered_json::object();
    // Stateless makes a sequence cut off at the end an error too, rather than a remainder kept for
    // a next call.
    QStringDecoder strict(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = strict(answer.body);
    // Meaningful only after the conversion to QString above, which is what runs the decoder.
    if (strict.hasError())
        throw std::runtime_error("Response is not UTF-8");
    ordered_json value = ordered_json::parse(decoded.toStdString());
    // Valid JSON such as an array or a number is refused, since the callers look up members by
    // name.
    if (!value.is_object())
        throw std::runtime_error("Response is not an object");
    co_return value;
}

#include "steam_sign_in.moc"
