/*
 * Lets a desktop program sign in with Steam through the browser. The login route stores a grant
 * under a random code and redirects the browser to the program's loopback port with that code. A
 * player already linked trades the code for a session at the exchange route; a new one uses it to
 * register an account or to link the signed-in one. The routes share `steamGrants`, and the links
 * themselves live in the saved state. Each redemption must present the verifier whose SHA-256 is
 * the challenge given at login.
 */
#include "kestrix-service/stand_in_service.h"
#include "kestrix-service/stand_in_support.h"

#include <QCryptographicHash>
#include <QUrlQuery>

#include <sodium.h>

using ordered_json = nlohmann::ordered_json;
using namespace standin;

void StandInService::installSteamRoutes()
{
    // Turns a member function into a route handler. Capturing `this` is sound because the service
    // owns the route table.
    auto bind = [this](ServiceReply (StandInService::*member)(const ServiceRequest &)) {
        return [this, member](const ServiceRequest &r) { return (this->*member)(r); };
    };
    addRoute("GET", "/auth/steam/login", bind(&StandInService::steamLogin));
    addRoute("POST", "/auth/steam/exchange", bind(&StandInService::steamExchange));
    addRoute("POST", "/auth/steam/register", bind(&StandInService::steamRegister));
    addRoute("POST", "/me/steam/link-pending", bind(&StandInService::steamLinkPending));
}

ServiceReply StandInService::steamLogin(const ServiceRequest &request)
{
    const QUrlQuery query(request.query);
    const QString port = query.queryItemValue("desktopPort"), challenge = query.queryItemValue("challenge");
    const int portNumber = port.toInt();
    // The pattern and the range are both needed: 70000 has five digits but is no valid port. The
    // challenge must be lower-case hex, because toHex() yields that form and the later comparison
    // is exact.
    if (!matches("[0-9]{1,5}", port) || portNumber < 1 || portNumber > 65535 ||
        !matches("[a-f0-9]{64}", challenge))
        return ServiceReply::error(400, "invalid_request");
    const QString steamId = query.queryItemValue("steamId");
    const QString back = QString("http://127.0.0.1:%1/steam").arg(portNumber);
    if (steamId.isEmpty()) {
        // Steam's own sign-in is not here: the person chooses who Steam says they are.
        QString newPlayer = "7656119";
        // The prefix has 7 digits, so ten random ones follow to reach the 17 that the check on
        // steamId demands.
        while (newPlayer.size() < 17)
            newPlayer += QChar('0' + int(randombytes_uniform(10)));
        // The links lead back to this route with the original query plus a steamId, so the port
        // and challenge are checked again and the second pass skips the page. The query is escaped
        // because it came with the request and lands inside an HTML attribute.
        const QString self = QString("/auth/steam/login?") + request.query.toHtmlEscaped() + "&amp;steamId=";
        const QString page =
            "<!doctype html>\n<html><meta charset=\"utf-8\"><title>Stand-in Steam sign-in</title>"
            "<body style=\"font:16px sans-serif;padding:2rem\"><h1>Stand-in Steam sign-in</h1><ul>"
            "<li><a href=\"" +
            self + demoSteamId + "\">Steam player " + demoSteamId +
            " (linked to the demo account)</a></li>"
            "<li><a href=\"" +
            self + newPlayer +
            "\">A new Steam player (creates or links an account)</a></li>"
            "<li><a href=\"" +
            back.toHtmlEscaped() +
            "?status=error\">Refuse the sign-in</a></li>"
            "</ul></body></html>";
        return ServiceReply::raw(200, page.toUtf8(), "text/html; charset=utf-8");
    }
    if (!matches("[0-9]{17}", steamId))
        return ServiceReply::error(400, "invalid_steam_id");
    const QString code = QString::fromLatin1(randomBytes(24).toHex());
    // This flag decides where the code can be redeemed: the exchange takes only grants that are
    // not pending, registration and linking only pending ones.
    const bool pending = !state["steam"].contains(steamId.toStdString());
    // The grant binds the code to this player and challenge. The checks use expires < now(), so
    // one stored at 1000 is still good at 1600 and refused at 1601.
    steamGrants.insert(code, SteamGrant{steamId, challenge, pending, now() + 600});
    say(QString("Steam sign-in of %1: %2").arg(steamId, pending ? "new player, pending" : "ok"));
    ServiceReply redirect = ServiceReply::empty(302);
    const QByteArray location =
        QString("%1?status=%2&code=%3").arg(back, pending ? "pending" : "ok", code).toLatin1();
    redirect.headers.append(qMakePair(QByteArray("Location"), location));
    // The address carries a one-time code, so the browser is told not to keep the response.
    redirect.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    return redirect;
}

ServiceReply StandInService::steamExchange(const ServiceRequest &request)
{
    const ordered_json body = parseBody(request.body);
    // A code is spent by its first exchange, whatever its outcome.
    const std::optional<SteamGrant> grant = steamGrants.contains(text(body, "code"))
                                                ? std::optional(steamGrants.take(text(body, "code")))
                                                : std::nullopt;
    // The grant has already left the table, so a pending code sent here by mistake can no longer
    // be used to register or link.
    if (!grant || grant->pending || grant->expires < now())
        return ServiceReply::error(400, "invalid_code");
    const QString verifier = text(body, "verifier");
    if (QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256).toHex() != grant->challenge)
        return ServiceReply::error(401, "invalid_verifier");
    const QString sub = text(state["steam"], grant->steamId.toStdString().c_str());
    // The link and the account are separate entries in the state, so the account is checked before
    // a session is issued for it.
    if (!state["accounts"].contains(sub.toStdString()))
        return ServiceReply::error(401, "unknown_account");
    return ServiceReply::json(sessionFor(sub));
}

// Unlike the exchange, success leaves the grant in the table, so a caller can still refuse for
// another reason and the client may retry with the same code. The caller must remove it once its
// own work succeeds. `refusal` is set only when nothing is returned.
std::optional<StandInService::SteamGrant> StandInService::pendingGrant(const ordered_json &body,
                                                                       ServiceReply &refusal)
{
    const QString code = text(body, "code");
    const auto it = steamGrants.find(code);
    if (it == steamGrants.end() || !it->pending || it->expires < now()) {
        refusal = ServiceReply::error(400, "invalid_code");
        return std::nullopt;
    }
    const QString verifier = text(body, "verifier");
    if (QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256).toHex() != it->challenge) {
        steamGrants.erase(it); // a code handed in with a wrong verifier is spent
        refusal = ServiceReply::error(401, "invalid_verifier");
        return std::nullopt;
    }
    // Returns a copy, which stays valid after the caller removes the entry.
    return *it;
}

ServiceReply StandInService::steamRegister(const ServiceRequest &request)
{
    const ordered_json body = parseBody(request.body);
    ServiceReply refusal;
    const std::optional<SteamGrant> grant = pendingGrant(body, refusal);
    if (!grant)
        return refusal;
    const QString phone = text(body, "phone");
    // The phone needs eleven digits starting with 09, such as 09120000000, and the one-time code
    // exactly five.
    if (!matches(R"(09\d{9})", phone) || !matches(R"(\d{5})", text(body, "otpCode")))
        return ServiceReply::error(400, "invalid_fields");
    if (account("phone", phone))
        return ServiceReply::error(409, "already_registered");
    // Comes after the other checks, so a malformed field or a phone already registered does not
    // touch the phone's one-time code.
    if (!takeCode(phone, text(body, "otpCode"), refusal))
        return refusal;
    // Spent only now: the refusals for fields, phone or one-time code leave the grant usable until
    // it expires.
    steamGrants.remove(text(body, "code"));
    const QString sub = newSub();
    // The user name drops the first two characters of the sub, so "xx123" would give "steam_123".
    state["accounts"][sub.toStdString()] = {{"username", "steam_" + sub.mid(2).toStdString()},
                                            {"phone", phone.toStdString()},
                                            {"steamId", grant->steamId.toStdString()}};
    // Later sign-ins look the player up here, not in the account, so both entries are written
    // before the save.
    state["steam"][grant->steamId.toStdString()] = sub.toStdString();
    save();
    return ServiceReply::json(sessionFor(sub), 201);
}

ServiceReply StandInService::steamLinkPending(const ServiceRequest &request)
{
    // Checked first, so a request without a valid token cannot spend the grant through a bad
    // verifier.
    const std::optional<QString> sub = bearerSub(request);
    if (!sub)
        return ServiceReply::error(401, "unauthorized");
    const ordered_json body = parseBody(request.body);
    ServiceReply refusal;
    const std::optional<SteamGrant> grant = pendingGrant(body, refusal);
    if (!grant)
        return refusal;
    // Both sides are compared to keep links one to one: an account has at most one Steam ID and a
    // Steam ID at most one account. A refusal here leaves the grant in place.
    for (const auto &[steamId, owner] : state["steam"].items())
        if (owner == sub->toStdString() || steamId == grant->steamId.toStdString())
            return ServiceReply::error(409, "already_linked");
    steamGrants.remove(text(body, "code"));
    state["steam"][grant->steamId.toStdString()] = sub->toStdString();
    save();
    // The caller is already signed in through its bearer token, so no new session is issued.
    return ServiceReply::empty();
}
