#include "kestrix-service/stand_in_service.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QImage>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>
#include <QUrlQuery>

#include <sodium.h>

#include <chrono>
#include <set>
#include <stdexcept>

using ordered_json = nlohmann::ordered_json;

namespace {
void openssl(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start("openssl", arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + process.readAllStandardError().toStdString());
}

QByteArray base64url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(size));
    return bytes;
}

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

QString text(const ordered_json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return {};
    return QString::fromStdString(object[key].get<std::string>());
}

bool matches(const char *pattern, const QString &value)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)))
        .match(value)
        .hasMatch();
}

std::string tokenKey(const QString &refreshToken)
{
    return QCryptographicHash::hash(refreshToken.toUtf8(), QCryptographicHash::Sha256).toHex().toStdString();
}

QString passwordHash(const QString &password)
{
    const QByteArray plain = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, plain.constData(), quint64(plain.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("password hashing failed");
    return QString::fromLatin1(out);
}

bool passwordMatches(const QString &hash, const QString &password)
{
    const QByteArray h = hash.toLatin1(), plain = password.toUtf8();
    return !h.isEmpty() &&
           crypto_pwhash_str_verify(h.constData(), plain.constData(), quint64(plain.size())) == 0;
}

ordered_json parseBody(const QByteArray &body)
{
    try {
        return ordered_json::parse(body.toStdString());
    } catch (const ordered_json::exception &) {
        return nullptr;
    }
}
} // namespace

// ---------------------------------------------------------------- certificates and messages

ServiceCertificates ServiceCertificates::make(const QString &folder)
{
    QDir().mkpath(folder);
    ServiceCertificates c{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
    if (QFileInfo::exists(c.caPath) && QFileInfo::exists(c.certPath) && QFileInfo::exists(c.keyPath))
        return c;
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    openssl(folder, QStringList{"req", "-x509"} + ec +
                        QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "825", "-subj",
                                    "/CN=Kestrix stand-in CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl(folder, QStringList{"req"} + ec +
                        QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
    QFile ext(folder + "/server.ext");
    if (!ext.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write server.ext");
    ext.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    openssl(folder, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                     "-CAcreateserial", "-out", "server.pem", "-days", "825", "-extfile", "server.ext"});
    QFile::setPermissions(folder + "/ca.key", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile::setPermissions(c.keyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return c;
}

QByteArray ServiceRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

ServiceReply ServiceReply::json(const ordered_json &value, int status)
{
    return raw(status, QByteArray::fromStdString(value.dump()));
}

ServiceReply ServiceReply::error(int status, const char *code)
{
    return json({{"error", code}}, status);
}

ServiceReply ServiceReply::empty(int status)
{
    return ServiceReply{status, {}, {}};
}

ServiceReply ServiceReply::raw(int status, QByteArray body, QByteArray contentType)
{
    ServiceReply r{status, std::move(body), {}};
    if (!contentType.isEmpty())
        r.headers.append({"Content-Type", contentType});
    return r;
}

// ---------------------------------------------------------------- server

StandInService::StandInService(Options o, QObject *parent)
    : QObject(parent), options(std::move(o)), server(std::make_unique<QHttpServer>())
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium unavailable");
    load();
    installRoutes();

    QFile cert(options.certificates.certPath), key(options.certificates.keyPath);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        throw std::runtime_error("certificate or key missing");
    server->sslSetup(QSslCertificate(cert.readAll()), QSslKey(key.readAll(), QSsl::Ec));
    server->setMissingHandler([this](const QHttpServerRequest &r, QHttpServerResponder &&responder) {
        static const QHash<QHttpServerRequest::Method, QByteArray> names{
            {QHttpServerRequest::Method::Get, "GET"},       {QHttpServerRequest::Method::Put, "PUT"},
            {QHttpServerRequest::Method::Delete, "DELETE"}, {QHttpServerRequest::Method::Post, "POST"},
            {QHttpServerRequest::Method::Head, "HEAD"},     {QHttpServerRequest::Method::Patch, "PATCH"},
        };
        ServiceRequest request{names.value(r.method(), "OTHER"), r.url().path(), r.body(), r.headers(),
                               r.url().query(QUrl::FullyEncoded)};
        dispatch(request, std::move(responder));
    });
}

StandInService::~StandInService() = default;

quint16 StandInService::listen(quint16 port)
{
    listeningPort = server->listen(QHostAddress::LocalHost, port);
    return listeningPort;
}

void StandInService::addRoute(const QByteArray &method, const QString &path, Handler handler)
{
    routes.append(Route{method, path, std::move(handler)});
}

void StandInService::setFault(const QByteArray &method, const QString &path, ServiceFault fault)
{
    faults.emplace(QString::fromLatin1(method) + " " + path, std::move(fault));
}

void StandInService::clearFaults()
{
    faults.clear();
    stalled.clear();
}

int StandInService::count(const QByteArray &method, const QString &path) const
{
    return int(std::count_if(received.begin(), received.end(),
                             [&](const ServiceRequest &r) { return r.method == method && r.path == path; }));
}

namespace {
void maskSecrets(ordered_json &value)
{
    static const std::set<std::string> secret{"password", "refreshToken", "accessToken",
                                              "code",     "otpCode",      "verifier"};
    if (value.is_array()) {
        for (ordered_json &item : value)
            maskSecrets(item);
        return;
    }
    if (!value.is_object())
        return;
    for (auto &[key, member] : value.items()) {
        if (secret.count(key))
            member = "***";
        else
            maskSecrets(member);
    }
}
} // namespace

QByteArray maskedBody(const QByteArray &body)
{
    if (body.isEmpty())
        return {};
    ordered_json json;
    try {
        json = ordered_json::parse(body.begin(), body.end());
    } catch (const ordered_json::exception &) {
        return "<" + QByteArray::number(body.size()) + " bytes>";
    }
    maskSecrets(json);
    return QByteArray::fromStdString(json.dump());
}

void StandInService::dispatch(const ServiceRequest &request, QHttpServerResponder &&responder)
{
    received.append(request);
    if (!options.requestLog.isEmpty()) {
        QFile log(options.requestLog);
        if (log.open(QIODevice::WriteOnly | QIODevice::Append))
            log.write(request.method + " " + request.path.toUtf8() + " " + maskedBody(request.body) + "\n");
    }
    ServiceReply reply = ServiceReply::error(404, "not_found");
    for (const Route &route : std::as_const(routes))
        if (route.path == request.path) {
            reply = route.method == request.method ? route.handler(request)
                                                   : ServiceReply::error(405, "method_not_allowed");
            if (route.method == request.method)
                break;
        }

    int delayMs = 0;
    const QString key = QString::fromLatin1(request.method) + " " + request.path;
    if (auto it = faults.find(key); it != faults.end()) {
        ServiceFault fault = *it;
        if (it->times > 0 && --it->times == 0)
            faults.erase(it);
        if (fault.stall) {
            stalled.append(std::make_shared<QHttpServerResponder>(std::move(responder)));
            return;
        }
        if (fault.reply)
            reply = *fault.reply;
        delayMs = fault.delayMs;
    }

    auto send = [reply](QHttpServerResponder &r) {
        r.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
        for (const auto &[name, value] : reply.headers)
            r.writeHeader(name, value);
        r.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
        r.writeBody(reply.body);
    };
    if (delayMs <= 0) {
        send(responder);
        return;
    }
    // The client may have gone meanwhile; its socket goes with it.
    QPointer<QTcpSocket> socket = responder.socket();
    auto kept = std::make_shared<QHttpServerResponder>(std::move(responder));
    QTimer::singleShot(delayMs, this, [kept, send, socket] {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            send(*kept);
    });
}

void StandInService::say(const QString &line) const
{
    if (!options.quiet)
        QTextStream(stdout) << line << Qt::endl;
}

// ---------------------------------------------------------------- state

void StandInService::load()
{
    state = ordered_json::object();
    if (!options.stateFile.isEmpty()) {
        QFile file(options.stateFile);
        if (file.open(QIODevice::ReadOnly)) {
            ordered_json read = parseBody(file.readAll());
            if (read.is_object())
                state = std::move(read);
        }
    }
    for (const char *key : {"accounts", "refreshTokens", "activity", "steam"})
        if (!state.contains(key) || !state[key].is_object())
            state[key] = ordered_json::object();
    secret = QByteArray::fromHex(text(state, "secret").toLatin1());
    if (secret.size() != 32) {
        secret = randomBytes(32);
        state["secret"] = secret.toHex().toStdString();
    }
    if (options.demoAccount && subOf(demoEmail).isEmpty()) {
        state["accounts"][newSub().toStdString()] = {{"username", demoUsername},
                                                     {"email", demoEmail},
                                                     {"phone", demoPhone},
                                                     {"password", passwordHash(demoPassword).toStdString()},
                                                     {"emailVerified", true}};
    }
    if (options.demoAccount && !state["steam"].contains(demoSteamId))
        state["steam"][demoSteamId] = subOf(demoEmail).toStdString();
    save();
}

void StandInService::save()
{
    if (options.stateFile.isEmpty())
        return;
    QDir().mkpath(QFileInfo(options.stateFile).absolutePath());
    QSaveFile file(options.stateFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QByteArray::fromStdString(state.dump(2)));
        file.commit();
    }
}

QString StandInService::newSub() const
{
    return "u_" + QString::fromLatin1(randomBytes(8).toHex());
}

QString StandInService::subOf(const QString &email) const
{
    for (const auto &[sub, a] : state["accounts"].items())
        if (text(a, "email").compare(email, Qt::CaseInsensitive) == 0)
            return QString::fromStdString(sub);
    return {};
}

ordered_json *StandInService::account(const char *key, const QString &value)
{
    for (auto &[sub, a] : state["accounts"].items())
        if (!value.isEmpty() && text(a, key).compare(value, Qt::CaseInsensitive) == 0)
            return &a;
    return nullptr;
}

ordered_json StandInService::activityOf(const QString &sub) const
{
    const ordered_json &all = state["activity"];
    return all.contains(sub.toStdString()) ? all[sub.toStdString()] : ordered_json();
}

// ---------------------------------------------------------------- tokens

void StandInService::expireAccessTokens()
{
    ++tokenGeneration;
}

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

std::optional<QString> StandInService::bearerSub(const ServiceRequest &request) const
{
    const QByteArray value = request.header("authorization");
    if (!value.startsWith("Bearer "))
        return std::nullopt;
    const QList<QByteArray> parts = value.mid(7).split('.');
    if (parts.size() != 3)
        return std::nullopt;
    const QByteArray mac =
        QMessageAuthenticationCode::hash(parts[0] + "." + parts[1], secret, QCryptographicHash::Sha256);
    if (base64url(mac) != parts[2])
        return std::nullopt;
    const ordered_json payload = parseBody(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding));
    if (!payload.is_object() || !payload.value("exp", ordered_json()).is_number_integer() ||
        payload["exp"].get<qint64>() < now() || payload.value("gen", -1) != tokenGeneration)
        return std::nullopt;
    const QString sub = text(payload, "sub");
    if (!state["accounts"].contains(sub.toStdString()))
        return std::nullopt;
    return sub;
}

ordered_json StandInService::sessionFor(const QString &sub)
{
    const QString refreshToken = QString::fromLatin1(base64url(randomBytes(32)));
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
    ordered_json resolvers = ordered_json::array({
        {{"name", "Shecan"}, {"addresses", {"178.22.122.100", "185.51.200.2"}}},
        {{"name", "Electro"}, {"addresses", {"78.157.42.100", "78.157.42.101"}}},
        {{"name", "Radar Game"}, {"addresses", {"10.202.10.10", "10.202.10.11"}}},
        {{"name", "403.online"}, {"addresses", {"10.202.10.202", "10.202.10.102"}}},
        {{"name", "Begzar"}, {"addresses", {"185.55.226.26", "185.55.225.25"}}},
    });
    return ServiceReply::json({{"games", games}, {"resolvers", resolvers}});
}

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
    const ordered_json entry = tokens[key];
    tokens.erase(key); // every refresh token is spent once
    const QString sub = text(entry, "sub");
    if (entry.value("expires", qint64(0)) < now() || !state["accounts"].contains(sub.toStdString())) {
        save();
        return ServiceReply::error(401, "invalid_refresh_token");
    }
    return ServiceReply::json(sessionFor(sub));
}

ServiceReply StandInService::logout(const ServiceRequest &request)
{
    const QString token = text(parseBody(request.body), "refreshToken");
    state["refreshTokens"].erase(tokenKey(token));
    save();
    return ServiceReply::empty();
}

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
    times.removeIf([](qint64 t) { return t < now() - 600; });
    if (times.size() >= 5)
        return ServiceReply::error(429, "too_many_requests");
    times.append(now());
    QString code;
    for (int i = 0; i < 5; ++i)
        code += QChar('0' + int(randombytes_uniform(10)));
    codes.insert(phone, Code{code, now() + 300, 0});
    sentCodes.insert(phone, code);
    say(QString("SMS to %1: Kestrix code %2").arg(phone, code));
    return ServiceReply::json({{"sent", true}, {"expiresIn", 300}});
}

bool StandInService::takeCode(const QString &phone, const QString &code, ServiceReply &refusal)
{
    auto it = codes.find(phone);
    if (it == codes.end() || it->expires < now()) {
        refusal = ServiceReply::error(400, "invalid_code");
        return false;
    }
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
    if (!takeCode(phone, text(body, "code"), refusal))
        return refusal.status == 400 ? ServiceReply::error(401, "invalid_code") : refusal;
    ordered_json *a = account("phone", phone);
    if (!a)
        return ServiceReply::error(401, "unknown_phone");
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
    say(QString("Mail to %1: confirm at https://%2/auth/confirm/%3").arg(email, hostPort(), sub));
    return ServiceReply::json(sessionFor(sub), 201);
}

// ---------------------------------------------------------------- games

namespace {
struct StandInGame
{
    const char *name;
    const char *exe;
    const char *host;
    const char *slug;
};

const StandInGame standInGames[] = {
    {"Counter-Strike 2", "cs2.exe", "steamcommunity.com", "counter-strike-2"},
    {"Dota 2", "dota2.exe", "www.dota2.com", "dota-2"},
    {"Warzone", "cod.exe", "www.callofduty.com", "call-of-duty-warzone"},
    {"Deadlock", "deadlock.exe", "store.steampowered.com", "deadlock"},
};

// A 1 x 1 PNG in the game's colour.
QByteArray coverPng(int index)
{
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(index * 80 % 360, 160, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

ordered_json pop(const char *desc, std::initializer_list<const char *> ipv4s)
{
    ordered_json relays = ordered_json::array();
    for (const char *ip : ipv4s)
        relays.push_back({{"ipv4", ip}, {"port_range", {27015, 27060}}});
    return {{"desc", desc}, {"geo", {0, 0}}, {"relays", relays}};
}
} // namespace

void StandInService::installGameRoutes()
{
    for (int i = 0; i < int(std::size(standInGames)); ++i) {
        const QByteArray png = coverPng(i);
        addRoute("GET", QString("/uploads/%1.png").arg(standInGames[i].slug),
                 [png](const ServiceRequest &) { return ServiceReply::raw(200, png, "image/png"); });
    }
    addRoute("GET", "/ISteamApps/GetSDRConfig/v1/",
             [this](const ServiceRequest &request) { return relayConfig(request); });
}

ordered_json StandInService::catalogGames() const
{
    ordered_json games = ordered_json::array();
    for (const StandInGame &g : standInGames)
        games.push_back(
            {{"name", g.name},
             {"exe", g.exe},
             {"host", g.host},
             {"slug", g.slug},
             {"cover", QString("https://%1/uploads/%2.png").arg(hostPort(), g.slug).toStdString()}});
    return games;
}

// The reply of Steam's GetSDRConfig: relay sites ("pops") each with a description and relays. The sites
// come in another order for each application, and not in the order the program prefers.
ServiceReply StandInService::relayConfig(const ServiceRequest &request)
{
    const QString appId = QUrlQuery(request.query).queryItemValue("appid");
    ordered_json pops = ordered_json::object();
    if (appId == "730") {
        pops["iad"] = pop("Sterling (Washington, DC)", {"162.254.192.71"});
        pops["fra"] = pop("Frankfurt (Germany)", {"155.133.226.71", "155.133.226.72"});
        pops["dxb"] = pop("Dubai (United Arab Emirates)", {"185.25.183.163"});
        pops["sto"] = pop("Stockholm - Kista (Sweden)", {"146.66.156.71"});
        pops["sgp"] = pop("Singapore", {"103.28.54.163"});
        pops["tyo"] = pop("Tokyo (Japan)", {"45.121.184.3"});
    } else if (appId == "570") {
        pops["vie"] = pop("Vienna (Austria)", {"146.66.155.71"});
        pops["lhr"] = pop("London (England)", {"162.254.196.67"});
        pops["bom"] = pop("Mumbai (India)", {"180.149.41.3"});
        pops["gru"] = pop("Sao Paulo (Brazil)", {"205.185.194.3"});
        pops["ams"] = pop("Amsterdam (Netherlands)", {"155.133.248.35"});
    } else if (appId == "1422450") {
        pops["waw"] = pop("Warsaw (Poland)", {"155.133.230.35"});
        pops["hel"] = pop("Helsinki (Finland)", {"155.133.228.3"});
        pops["syd"] = pop("Sydney (Australia)", {"103.10.125.146"});
        pops["dxb"] = pop("Dubai (United Arab Emirates)", {"185.25.183.164"});
    } else {
        return ServiceReply::error(400, "unknown_appid");
    }
    return ServiceReply::json({{"revision", 1765800000}, {"pops", pops}});
}

// ---------------------------------------------------------------- Steam

void StandInService::installSteamRoutes()
{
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
    if (!matches("[0-9]{1,5}", port) || portNumber < 1 || portNumber > 65535 ||
        !matches("[a-f0-9]{64}", challenge))
        return ServiceReply::error(400, "invalid_request");
    const QString steamId = query.queryItemValue("steamId");
    const QString back = QString("http://127.0.0.1:%1/steam").arg(portNumber);
    if (steamId.isEmpty()) {
        // Steam's own sign-in is not here: the person chooses who Steam says they are.
        QString newPlayer = "7656119";
        while (newPlayer.size() < 17)
            newPlayer += QChar('0' + int(randombytes_uniform(10)));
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
    const bool pending = !state["steam"].contains(steamId.toStdString());
    steamGrants.insert(code, SteamGrant{steamId, challenge, pending, now() + 600});
    say(QString("Steam sign-in of %1: %2").arg(steamId, pending ? "new player, pending" : "ok"));
    ServiceReply redirect = ServiceReply::empty(302);
    const QByteArray location =
        QString("%1?status=%2&code=%3").arg(back, pending ? "pending" : "ok", code).toLatin1();
    redirect.headers.append(qMakePair(QByteArray("Location"), location));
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
    if (!grant || grant->pending || grant->expires < now())
        return ServiceReply::error(400, "invalid_code");
    const QString verifier = text(body, "verifier");
    if (QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256).toHex() != grant->challenge)
        return ServiceReply::error(401, "invalid_verifier");
    const QString sub = text(state["steam"], grant->steamId.toStdString().c_str());
    if (!state["accounts"].contains(sub.toStdString()))
        return ServiceReply::error(401, "unknown_account");
    return ServiceReply::json(sessionFor(sub));
}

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
    if (!matches(R"(09\d{9})", phone) || !matches(R"(\d{5})", text(body, "otpCode")))
        return ServiceReply::error(400, "invalid_fields");
    if (account("phone", phone))
        return ServiceReply::error(409, "already_registered");
    if (!takeCode(phone, text(body, "otpCode"), refusal))
        return refusal;
    steamGrants.remove(text(body, "code"));
    const QString sub = newSub();
    state["accounts"][sub.toStdString()] = {{"username", "steam_" + sub.mid(2).toStdString()},
                                            {"phone", phone.toStdString()},
                                            {"steamId", grant->steamId.toStdString()}};
    state["steam"][grant->steamId.toStdString()] = sub.toStdString();
    save();
    return ServiceReply::json(sessionFor(sub), 201);
}

ServiceReply StandInService::steamLinkPending(const ServiceRequest &request)
{
    const std::optional<QString> sub = bearerSub(request);
    if (!sub)
        return ServiceReply::error(401, "unauthorized");
    const ordered_json body = parseBody(request.body);
    ServiceReply refusal;
    const std::optional<SteamGrant> grant = pendingGrant(body, refusal);
    if (!grant)
        return refusal;
    for (const auto &[steamId, owner] : state["steam"].items())
        if (owner == sub->toStdString() || steamId == grant->steamId.toStdString())
            return ServiceReply::error(409, "already_linked");
    steamGrants.remove(text(body, "code"));
    state["steam"][grant->steamId.toStdString()] = sub->toStdString();
    save();
    return ServiceReply::empty();
}
