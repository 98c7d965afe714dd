#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

class QHttpServer;
class QHttpServerResponder;

// Where the stand-in's TLS material lives. `make` creates a CA and a certificate for 127.0.0.1 and
// localhost signed by it (with openssl) when the folder does not hold them yet.
struct ServiceCertificates
{
    QString caPath;
    QString certPath;
    QString keyPath;
    static ServiceCertificates make(const QString &folder); // throws std::runtime_error
};

struct ServiceRequest
{
    QByteArray method; // "GET", "POST", …
    QString path;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QString query;                                   // as sent, without "?"
    QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
};

struct ServiceReply
{
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    static ServiceReply json(const nlohmann::ordered_json &value, int status = 200);
    static ServiceReply error(int status, const char *code);
    static ServiceReply empty(int status = 204);
    static ServiceReply raw(int status, QByteArray body, QByteArray contentType = "application/json");
};

// A request body as the request log shows it: JSON with the values of secret members (passwords,
// tokens, codes) replaced by "***"; anything else as its size only.
QByteArray maskedBody(const QByteArray &body);

// A planned misbehaviour of one route, for tests: answer late, never, or with something else.
struct ServiceFault
{
    std::optional<ServiceReply> reply; // replaces the route's own answer
    int delayMs = 0;                   // the answer leaves this much later
    bool stall = false;                // the request is never answered
    int times = -1;                    // how many requests it applies to; -1: all
};

// A stand-in for the maker's service over HTTPS on 127.0.0.1: accounts, sign-in, registration, one-time
// codes, access tokens with a "sub", token renewal, the catalogue and usage reports. Its state is a
// small JSON file, so a restart keeps the accounts. Routes are a table: `addRoute` extends it.
// One file per area: stand_in_service.cpp (server, certificates, request log), stand_in_accounts.cpp
// (state, tokens, sign-in and registration), stand_in_games.cpp (catalogue, covers, relays) and
// stand_in_steam.cpp (Steam through the browser).
class StandInService : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<ServiceReply(const ServiceRequest &)>;

    struct Options
    {
        QString stateFile; // empty: state lives in memory only
        ServiceCertificates certificates;
        int accessLifetimeSeconds = 120;
        bool demoAccount = true; // create the demo account when it is missing
        bool quiet = false;      // do not print codes and links
        QString requestLog;      // each request appended as "METHOD path body"; empty: no log
    };

    static constexpr auto demoEmail = "demo@ferrowin.local";
    static constexpr auto demoPassword = "kestrix-demo";
    static constexpr auto demoPhone = "09120000000";
    static constexpr auto demoUsername = "demo";
    static constexpr auto demoSteamId = "76561198000000042"; // linked to the demo account

    explicit StandInService(Options options, QObject *parent = nullptr);
    ~StandInService() override;

    quint16 listen(quint16 port = 0); // 0 when it could not listen
    quint16 port() const { return listeningPort; }
    QString hostPort() const { return QString("127.0.0.1:%1").arg(listeningPort); }

    void addRoute(const QByteArray &method, const QString &path, Handler handler);
    void setFault(const QByteArray &method, const QString &path, ServiceFault fault);
    void clearFaults();

    // Every access token issued so far stops being accepted (as if it had expired).
    void expireAccessTokens();
    // The last one-time code sent to `phone`, as the SMS would carry it.
    QString lastCode(const QString &phone) const { return sentCodes.value(phone); }
    // Issues a session for an existing account, as a sign-in would.
    nlohmann::ordered_json sessionFor(const QString &sub);
    QString subOf(const QString &email) const;
    nlohmann::ordered_json activityOf(const QString &sub) const;

    int count(const QByteArray &method, const QString &path) const;
    QList<ServiceRequest> received; // every request, in order

private:
    struct Route
    {
        QByteArray method;
        QString path;
        Handler handler;
    };
    struct Code
    {
        QString code;
        qint64 expires = 0;
        int failures = 0;
    };

    void dispatch(const ServiceRequest &request, QHttpServerResponder &&responder);
    void installRoutes();
    void load();
    void save();
    void say(const QString &line) const;
    QString newSub() const;
    std::optional<QString> bearerSub(const ServiceRequest &request) const;
    QString accessToken(const QString &sub) const;
    nlohmann::ordered_json *account(const char *key, const QString &value);
    bool takeCode(const QString &phone, const QString &code, ServiceReply &refusal);

    ServiceReply login(const ServiceRequest &request);
    ServiceReply requestCode(const ServiceRequest &request);
    ServiceReply verifyCode(const ServiceRequest &request);
    ServiceReply registerPhone(const ServiceRequest &request);
    ServiceReply registerEmail(const ServiceRequest &request);
    ServiceReply refresh(const ServiceRequest &request);
    ServiceReply logout(const ServiceRequest &request);
    ServiceReply catalog(const ServiceRequest &request);
    ServiceReply activity(const ServiceRequest &request);

    // Games: the catalogue's games with covers, the covers, and Steam's relay configuration.
    void installGameRoutes();
    nlohmann::ordered_json catalogGames() const;
    ServiceReply relayConfig(const ServiceRequest &request);

    // Steam through the browser: the login page stands in for Steam's own pages and hands the
    // program a one-time code on its loopback return address.
    struct SteamGrant
    {
        QString steamId;
        QString challenge;
        bool pending = false; // the Steam account has no account here yet
        qint64 expires = 0;
    };
    void installSteamRoutes();
    // The pending grant of the body's "code" when its "verifier" matches; the refusal otherwise.
    std::optional<SteamGrant> pendingGrant(const nlohmann::ordered_json &body, ServiceReply &refusal);
    ServiceReply steamLogin(const ServiceRequest &request);
    ServiceReply steamExchange(const ServiceRequest &request);
    ServiceReply steamRegister(const ServiceRequest &request);
    ServiceReply steamLinkPending(const ServiceRequest &request);

    Options options;
    std::unique_ptr<QHttpServer> server;
    quint16 listeningPort = 0;
    QList<Route> routes;
    QHash<QString, ServiceFault> faults; // "METHOD path"
    QList<std::shared_ptr<QHttpServerResponder>> stalled;
    nlohmann::ordered_json state;
    QByteArray secret;
    int tokenGeneration = 0;
    QHash<QString, Code> codes;
    QHash<QString, QList<qint64>> codeRequests;
    QHash<QString, QString> sentCodes;
    QHash<QString, SteamGrant> steamGrants; // by code
};
