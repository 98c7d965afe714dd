/*
 * Keeps the service's accounts and sessions and answers its catalogue, activity, sign-in and
 * registration requests. load() brings one JSON object into shape, handlers change it in place and
 * save() writes the whole of it back; phone codes, their request times and the token generation
 * live outside it and do not reach the state file. Successful sign-ins and registrations end in
 * sessionFor(), which pairs a signed access token with a stored refresh token; bearerSub() later
 * checks the first and refresh() exchanges the second. load() has to come before the handlers,
 * which rely on the containers and the secret it sets up.
 */
#include "kestrix-service/stand_in_service.h"
#include "kestrix-service/stand_in_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QSaveFile>

#include <chrono>
#include <sodium.h>

using ordered_json = nlohmann::ordered_json;
using namespace standin;

// ---------------------------------------------------------------- state

void StandInService::load()
{
    // A file that is absent, unreadable or holds something other than a JSON object leaves this
    // empty object, and the steps below fill it as on a first start.
    state = ordered_json::object();
    if (!options.stateFile.isEmpty()) {
        QFile file(options.stateFile);
        if (file.open(QIODevice::ReadOnly)) {
            ordered_json read = parseBody(file.readAll());
            if (read.is_object())
                state = std::move(read);
        }
    }
    // From here on the four containers exist and are objects. The const methods depend on it:
    // operator[] on a const JSON object must not be given a missing key.
    for (const char *key : {"accounts", "refreshTokens", "activity", "steam"})
        if (!state.contains(key) || !state[key].is_object())
            state[key] = ordered_json::object();
    // The signing key is kept in the state as 64 hex digits, so a restart with the same file goes
    // on using it. Any other length is replaced by a new key, and access tokens signed with the
    // old one no longer verify.
    secret = QByteArray::fromHex(text(state, "secret").toLatin1());
    if (secret.size() != 32) {
        secret = randomBytes(32);
        state["secret"] = secret.toHex().toStdString();
    }
    // Added only while no account has this email, so a demo account already in the file keeps its
    // present data.
    if (options.demoAccount && subOf(demoEmail).isEmpty()) {
        state["accounts"][newSub().toStdString()] = {{"username", demoUsername},
                                                     {"email", demoEmail},
                                                     {"phone", demoPhone},
                                                     {"password", passwordHash(demoPassword).toStdString()},
                                                     {"emailVerified", true}};
    }
    // Comes after the demo account is made, because subOf() has to find that account to link the
    // player to it.
    if (options.demoAccount && !state["steam"].contains(demoSteamId))
        state["steam"][demoSteamId] = subOf(demoEmail).toStdString();
    // Writes back what was just filled in, above all a newly made secret.
    save();
}

// Writes the complete state on every call. QSaveFile collects the data in a temporary file and
// puts it in place of the old one on commit(), so an interrupted write leaves the previous state
// intact. With no state file set, the state lives in memory only.
void StandInService::save()
{
    if (options.stateFile.isEmpty())
        return;
    QDir().mkpath(QFileInfo(options.stateFile).absolutePath());
    QSaveFile file(options.stateFile);
    if (file.open(QIODevice::WriteOnly)) {
        // Set before any data is written, so that the secret and password hashes go into a file
        // already limited to its owner.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QByteArray::fromStdString(state.dump(2)));
        file.commit();
    }
}

// "u_" and 16 hex digits, from 8 random bytes. The result is the account's key in the state and
// the "sub" of its tokens.
QString StandInService::newSub() const
{
    return "u_" + QString::fromLatin1(randomBytes(8).toHex());
}

// The key of the first account with this email, ignoring case, or an empty string if there is
// none.
QString StandInService::subOf(const QString &email) const
{
    for (const auto &[sub, a] : state["accounts"].items())
        if (text(a, "email").compare(email, Qt::CaseInsensitive) == 0)
            return QString::fromStdString(sub);
    return {};
}

// Finds an account by one of its fields, ignoring case. The pointer leads into the state itself,
// so it must not be used after accounts are added or removed.
ordered_json *StandInService::account(const char *key, const QString &value)
{
    // An empty value matches nothing; otherwise it could match an account lacking the field, such
    // as one registered by phone, which has no email.
    for (auto &[sub, a] : state["accounts"].items())
        if (!value.isEmpty() && text(a, key).compare(value, Qt::CaseInsensitive) == 0)
            return &a;
    return nullptr;
}

// A copy of the account's last activity record, or JSON null if it has none.
ordered_json StandInService::activityOf(const QString &sub) const
{
    const ordered_json &all = state["activity"];
    return all.contains(sub.toStdString()) ? all[sub.toStdString()] : ordered_json();
}

// ---------------------------------------------------------------- tokens

void StandInService::expireAccessTokens()
{
    // Tokens issued so far carry the old number in "gen", so bearerSub() refuses them at once,
    // whatever their "exp". Refresh tokens carry no generation and can still be exchanged for new
    // access tokens.
    ++tokenGeneration;
}

// Builds a JWT: header and payload are each base64url encoded and joined by a dot, and the
// HMAC-SHA256 of exactly that text is the third part.
QString StandInService::accessToken(const QString &sub) const
{
    const ordered_json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    const ordered_json payload = {{"sub", sub.toStdString()},
                                  {"iat", now()},
                                  {"exp", now() + options.accessLifetimeSeconds},
                                  {"gen", tokenGeneration}};
    const QByteArray signedPart = base64url(QByteArray::fromStdString(header.dump())) + "." +
                                  base64url(QByteArray::fromStdString(payload.dump()));
    const QByteArray mac = QMessageAuthenticationCode::hash(signedPart, secret, QCryptographicHash::Sha256);
    return QString::fromLatin1(signedPart + "." + base64url(mac));
}

// The account a request is made for, or nullopt if the header, signature, expiry, generation or
// account does not hold up.
std::optional<QString> StandInService::bearerSub(const ServiceRequest &request) const
{
    const QByteArray value = request.header("authorization");
    if (!value.startsWith("Bearer "))
        return std::nullopt;
    const QList<QByteArray> parts = value.mid(7).split('.');
    if (parts.size() != 3)
        return std::nullopt;
    // The MAC is taken over the encoded parts as received, since decoding and dumping the JSON
    // again could give different bytes.
    const QByteArray mac =
        QMessageAuthenticationCode::hash(parts[0] + "." + parts[1], secret, QCryptographicHash::Sha256);
    if (base64url(mac) != parts[2])
        return std::nullopt;
    const ordered_json payload = parseBody(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding));
    // is_object() has to come first, because value() throws on other JSON types. The last second
    // still counts: a token issued at 1000 for 120 seconds is accepted at 1120 and refused at
    // 1121.
    if (!payload.is_object() || !payload.value("exp", ordered_json()).is_number_integer() ||
        payload["exp"].get<qint64>() < now() || payload.value("gen", -1) != tokenGeneration)
        return std::nullopt;
    const QString sub = text(payload, "sub");
    // A correctly signed token does not outlive its account.
    if (!state["accounts"].contains(sub.toStdString()))
        return std::nullopt;
    return sub;
}

// Each call opens a further session; refresh tokens given out earlier for the account stay in
// place.
ordered_json StandInService::sessionFor(const QString &sub)
{
    const QString refreshToken = QString::fromLatin1(base64url(randomBytes(32)));
    // Stored under tokenKey() of the token, the same key refresh() and logout() compute. The
    // expiry is 30 days, or 2,592,000 seconds, from now.
    state["refreshTokens"][tokenKey(refreshToken)] = {
        {"sub", sub.toStdString()}, {"expires", now() + std::chrono::seconds(std::chrono::days(30)).count()}};
    save();
    return {{"accessToken", accessToken(sub).toStdString()},
            {"refreshToken", refreshToken.toStdString()},
            {"expiresIn", options.accessLifetimeSeconds}};
}

// ---------------------------------------------------------------- routes

void StandInService::installRoutes()
{
    // Turns a pointer to a handler method into a callable for addRoute(). It captures this, so the
    // routes must not be used after the service is gone.
    auto bind = [this](ServiceReply (StandInService::*member)(const ServiceRequest &)) {
        return [this, member](const ServiceRequest &r) { return (this->*member)(r); };
    };
    addRoute("GET", "/kestrix/catalog", bind(&StandInService::catalog));
    addRoute("PUT", "/kestrix/activity", bind(&StandInService::activity));
    addRoute("DELETE", "/kestrix/activity", bind(&StandInService::activity));
    addRoute("POST", "/auth/refresh", bind(&StandInService::refresh));
    addRoute("POST", "/auth/login", bind(&StandInService::login));
    addRoute("POST", "/auth/otp/request", bind(&StandInService::requestCode));
    addRoute("POST", "/auth/otp/verify", bind(&StandInService::verifyCode));
    addRoute("POST", "/auth/register", bind(&StandInService::registerPhone));
    addRoute("POST", "/auth/register/email", bind(&StandInService::registerEmail));
    addRoute("POST", "/auth/logout", bind(&StandInService::logout));
    installGameRoutes();
    installSteamRoutes();
}

ServiceReply StandInService::catalog(const ServiceRequest &)
{
    const ordered_json games = catalogGames();
    // In these braces a list becomes an object only if each element is a pair starting with a
    // string. The two addresses are plain strings, so they become an array.
    ordered_json resolvers = ordered_json::array({
        {{"name", "Shecan"}, {"addresses", {"178.22.122.100", "185.51.200.2"}}},
        {{"name", "Electro"}, {"addresses", {"78.157.42.100", "78.157.42.101"}}},
        {{"name", "Radar Game"}, {"addresses", {"10.202.10.10", "10.202.10.11"}}},
        {{"name", "403.online"}, {"addresses", {"10.202.10.202", "10.202.10.102"}}},
        {{"name", "Begzar"}, {"addresses", {"185.55.226.26", "185.55.225.25"}}},
    });
    return ServiceReply::json({{"games", games}, {"resolvers", resolvers}});
}

// Serves both methods of the route: DELETE drops the account's record, and PUT replaces it with
// the reported version and the current time.
ServiceReply StandInService::activity(const ServiceRequest &request)
{
    const std::optional<QString> sub = bearerSub(request);
    if (!sub)
        return ServiceReply::error(401, "unauthorized");
    if (request.method == "DELETE") {
        state["activity"].erase(sub->toStdString());
        save();
        return ServiceReply::empty();
    }
    const ordered_json body = parseBody(request.body);
    const QString version = text(body, "version");
    if (version.isEmpty() || version.size() > 32)
        return ServiceReply::error(400, "invalid_version");
    state["activity"][sub->toStdString()] = {{"version", version.toStdString()}, {"lastSeen", now()}};
    save();
    return ServiceReply::empty();
}

ServiceReply StandInService::refresh(const ServiceRequest &request)
{
    const QString token = text(parseBody(request.body), "refreshToken");
    ordered_json &tokens = state["refreshTokens"];
    const std::string key = tokenKey(token);
    if (token.isEmpty() || !tokens.contains(key))
        return ServiceReply::error(401, "invalid_refresh_token");
    // A copy, because the erase on the next line destroys the stored entry.
    const ordered_json entry = tokens[key];
    tokens.erase(key); // every refresh token is spent once
    const QString sub = text(entry, "sub");
    if (entry.value("expires", qint64(0)) < now() || !state["accounts"].contains(sub.toStdString())) {
        // Needed only on this path, to record that the token is spent; on success sessionFor()
        // saves the removal together with the new token.
        save();
        return ServiceReply::error(401, "invalid_refresh_token");
    }
    return ServiceReply::json(sessionFor(sub));
}

ServiceReply StandInService::logout(const ServiceRequest &request)
{
    const QString token = text(parseBody(request.body), "refreshToken");
    // Erasing a key that is not there does nothing, so an unknown or already spent token gets the
    // same empty reply.
    state["refreshTokens"].erase(tokenKey(token));
    save();
    return ServiceReply::empty();
}

// An unknown email and a wrong password give the same answer.
ServiceReply StandInService::login(const ServiceRequest &request)
{
    const ordered_json body = parseBody(request.body);
    const ordered_json *a = account("email", text(body, "email").trimmed());
    if (!a || !passwordMatches(text(*a, "password"), text(body, "password")))
        return ServiceReply::error(401, "invalid_credentials");
    return ServiceReply::json(sessionFor(subOf(text(*a, "email"))));
}

ServiceReply StandInService::requestCode(const ServiceRequest &request)
{
    const QString phone = text(parseBody(request.body), "phone");
    if (!matches(R"(09\d{9})", phone))
        return ServiceReply::error(400, "invalid_phone");
    QList<qint64> &times = codeRequests[phone];
    // At most five codes per phone in ten minutes. After requests at 0, 60, 120, 180 and 240
    // seconds, one at 300 is refused; at 601 the first has dropped out and a new one is accepted.
    // Refused requests are not counted.
    times.removeIf([](qint64 t) { return t < now() - 600; });
    if (times.size() >= 5)
        return ServiceReply::error(429, "too_many_requests");
    times.append(now());
    QString code;
    // Drawn digit by digit and kept as text, so leading zeros survive, as in "00427".
    for (int i = 0; i < 5; ++i)
        code += QChar('0' + int(randombytes_uniform(10)));
    // Replaces an earlier code for this phone and starts its failure count again at 0.
    codes.insert(phone, Code{code, now() + 300, 0});
    sentCodes.insert(phone, code);
    say(QString("SMS to %1: Kestrix code %2").arg(phone, code));
    return ServiceReply::json({{"sent", true}, {"expiresIn", 300}});
}

// Checks a code and uses it up on success. On false, refusal holds the reply to send; on true it
// is left untouched.
bool StandInService::takeCode(const QString &phone, const QString &code, ServiceReply &refusal)
{
    auto it = codes.find(phone);
    if (it == codes.end() || it->expires < now()) {
        refusal = ServiceReply::error(400, "invalid_code");
        return false;
    }
    // Tested before the code is compared: after five wrong tries even the right code is refused,
    // until a new one is requested.
    if (it->failures >= 5) {
        refusal = ServiceReply::error(429, "too_many_attempts");
        return false;
    }
    if (it->code != code) {
        ++it->failures;
        refusal = ServiceReply::error(400, "invalid_code");
        return false;
    }
    codes.erase(it);
    return true;
}

ServiceReply StandInService::verifyCode(const ServiceRequest &request)
{
    const ordered_json body = parseBody(request.body);
    const QString phone = text(body, "phone");
    ServiceReply refusal;
    // A wrong or expired code counts as a failed sign-in here, so 400 becomes 401, while 429
    // passes through. registerPhone() sends the refusal unchanged.
    if (!takeCode(phone, text(body, "code"), refusal))
        return refusal.status == 400 ? ServiceReply::error(401, "invalid_code") : refusal;
    ordered_json *a = account("phone", phone);
    if (!a)
        return ServiceReply::error(401, "unknown_phone");
    // account() gives only the value, so its key is found by comparing addresses. Both loops must
    // therefore refer to the elements and not copy them.
    for (const auto &[sub, other] : state["accounts"].items())
        if (&other == a)
            return ServiceReply::json(sessionFor(QString::fromStdString(sub)));
    return ServiceReply::error(401, "unknown_phone");
}

ServiceReply StandInService::registerPhone(const ServiceRequest &request)
{
    const ordered_json body = parseBody(request.body);
    const QString username = text(body, "username"), phone = text(body, "phone");
    if (!matches("[A-Za-z0-9_]{3,30}", username) || !matches(R"(09\d{9})", phone) ||
        !matches(R"(\d{5})", text(body, "otpCode")) || !body.value("source", ordered_json()).is_object())
        return ServiceReply::error(400, "invalid_fields");
    // Checked before takeCode(), so that a name or phone already taken does not use up the code.
    if (account("username", username) || account("phone", phone))
        return ServiceReply::error(409, "already_registered");
    ServiceReply refusal;
    if (!takeCode(phone, text(body, "otpCode"), refusal))
        return refusal;
    const QString sub = newSub();
    state["accounts"][sub.toStdString()] = {
        {"username", username.toStdString()}, {"phone", phone.toStdString()}, {"source", body["source"]}};
    save();
    return ServiceReply::json(sessionFor(sub), 201);
}

ServiceReply StandInService::registerEmail(const ServiceRequest &request)
{
    const ordered_json body = parseBody(request.body);
    const QString username = text(body, "username"), email = text(body, "email").trimmed();
    const QString password = text(body, "password");
    // Length is counted in code points, 8 to 72, and not in UTF-16 units: an emoji outside the
    // basic plane counts once, though QString::size() would give 2.
    if (!matches("[A-Za-z0-9_]{3,30}", username) || !matches(R"([^\s@]+@[^\s@]+\.[^\s@]+)", email) ||
        password.toUcs4().size() < 8 || password.toUcs4().size() > 72 ||
        !body.value("source", ordered_json()).is_object())
        return ServiceReply::error(400, "invalid_fields");
    if (account("username", username) || account("email", email))
        return ServiceReply::error(409, "already_registered");
    const QString sub = newSub();
    state["accounts"][sub.toStdString()] = {{"username", username.toStdString()},
                                            {"email", email.toStdString()},
                                            {"password", passwordHash(password).toStdString()},
                                            {"emailVerified", false},
                                            {"source", body["source"]}};
    save();
    // The confirmation link ends in the account's key. The session below is opened without waiting
    // for it, while emailVerified is still false.
    say(QString("Mail to %1: confirm at https://%2/auth/confirm/%3").arg(email, hostPort(), sub));
    return ServiceReply::json(sessionFor(sub), 201);
}
