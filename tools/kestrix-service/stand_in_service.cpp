/*
 * Runs a local HTTPS server whose requests all pass through one table of routes. The constructor
 * loads the state, fills the table and sets up TLS, so the certificate files must exist before it
 * runs, and listen() comes after it. Each request is turned into a plain ServiceRequest, recorded,
 * optionally logged with secrets masked, and answered by a handler. A planned fault can then
 * replace, delay or withhold that answer, which lets tests provoke failures without touching the
 * handlers.
 */
#include "kestrix-service/stand_in_service.h"
#include "kestrix-service/stand_in_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <set>
#include <sodium.h>
#include <stdexcept>

using ordered_json = nlohmann::ordered_json;
using namespace standin;

namespace {
// Runs in the given folder, so the bare file names in the arguments resolve there. A program that
// cannot start, takes over 60 seconds, crashes or exits with a nonzero code ends in an exception
// carrying its error output.
void openssl(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start("openssl", arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + process.readAllStandardError().toStdString());
}
} // namespace

// ---------------------------------------------------------------- certificates and messages

ServiceCertificates ServiceCertificates::make(const QString &folder)
{
    QDir().mkpath(folder);
    ServiceCertificates c{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
    // The set is reused only when all three files are present. If one is missing, everything is
    // made again, including the CA, so a client that trusts the earlier ca.pem has to load the new
    // one.
    if (QFileInfo::exists(c.caPath) && QFileInfo::exists(c.certPath) && QFileInfo::exists(c.keyPath))
        return c;
    // The -nodes option leaves the keys without a passphrase, which lets the constructor read
    // server.key unattended. The key type must stay in step with QSsl::Ec there.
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
    // Closing flushes the buffered text; openssl reads the file in the next step and could
    // otherwise find it empty.
    ext.close();
    openssl(folder, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                     "-CAcreateserial", "-out", "server.pem", "-days", "825", "-extfile", "server.ext"});
    QFile::setPermissions(folder + "/ca.key", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile::setPermissions(c.keyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return c;
}

// The first match in the order received wins when a header is repeated. A header sent with an
// empty value looks the same as an absent one.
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

// Without a body there is no Content-Type either; callers append what they need, as steamLogin
// does with Location.
ServiceReply ServiceReply::empty(int status)
{
    return ServiceReply{status, {}, {}};
}

// An empty contentType leaves the header out altogether.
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
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure and a second service in the same process still starts.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium unavailable");
    load();
    installRoutes();

    QFile cert(options.certificates.certPath), key(options.certificates.keyPath);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        throw std::runtime_error("certificate or key missing");
    server->sslSetup(QSslCertificate(cert.readAll()), QSslKey(key.readAll(), QSsl::Ec));
    // The missing handler gets the requests for which QHttpServer has no rule of its own, and
    // passes them to the table in `routes`.
    server->setMissingHandler([this](const QHttpServerRequest &r, QHttpServerResponder &&responder) {
        static const QHash<QHttpServerRequest::Method, QByteArray> names{
            {QHttpServerRequest::Method::Get, "GET"},       {QHttpServerRequest::Method::Put, "PUT"},
            {QHttpServerRequest::Method::Delete, "DELETE"}, {QHttpServerRequest::Method::Post, "POST"},
            {QHttpServerRequest::Method::Head, "HEAD"},     {QHttpServerRequest::Method::Patch, "PATCH"},
        };
        // The path leaves out the query, so routes match on the path alone. A method outside the
        // table above, such as OPTIONS, becomes "OTHER".
        ServiceRequest request{names.value(r.method(), "OTHER"), r.url().path(), r.body(), r.headers(),
                               r.url().query(QUrl::FullyEncoded)};
        dispatch(request, std::move(responder));
    });
}

// Defined here because the header only forward-declares QHttpServer, and unique_ptr needs the
// complete type to delete it.
StandInService::~StandInService() = default;

// Port 0 lets the system pick a free port. The result is kept because hostPort() builds addresses
// from it.
quint16 StandInService::listen(quint16 port)
{
    listeningPort = server->listen(QHostAddress::LocalHost, port);
    return listeningPort;
}

void StandInService::addRoute(const QByteArray &method, const QString &path, Handler handler)
{
    routes.append(Route{method, path, std::move(handler)});
}

// The key must have the same form as the one dispatch builds. A second fault for the same method
// and path replaces the first.
void StandInService::setFault(const QByteArray &method, const QString &path, ServiceFault fault)
{
    faults.emplace(QString::fromLatin1(method) + " " + path, std::move(fault));
}

void StandInService::clearFaults()
{
    faults.clear();
    stalled.clear();
}

// Counts requests as they arrived, so those answered with 404 or 405 and those left stalled are
// included.
int StandInService::count(const QByteArray &method, const QString &path) const
{
    return int(std::count_if(received.begin(), received.end(),
                             [&](const ServiceRequest &r) { return r.method == method && r.path == path; }));
}

namespace {
// Walks arrays and objects to any depth. A listed name hides its whole value, even an object, so
// {"email":"a","password":"b"} becomes {"email":"a","password":"***"}. Names must match exactly,
// including case.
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
        // Text that does not parse cannot be masked member by member, so only its length is shown:
        // abc gives <3 bytes>.
        return "<" + QByteArray::number(body.size()) + " bytes>";
    }
    maskSecrets(json);
    return QByteArray::fromStdString(json.dump());
}

void StandInService::dispatch(const ServiceRequest &request, QHttpServerResponder &&responder)
{
    // Recorded before a handler or fault is considered, so tests can count requests that get no
    // answer.
    received.append(request);
    if (!options.requestLog.isEmpty()) {
        QFile log(options.requestLog);
        if (log.open(QIODevice::WriteOnly | QIODevice::Append))
            log.write(request.method + " " + request.path.toUtf8() + " " + maskedBody(request.body) + "\n");
    }
    ServiceReply reply = ServiceReply::error(404, "not_found");
    for (const Route &route : std::as_const(routes))
        if (route.path == request.path) {
            // A path match with another method only sets a provisional 405 and the search goes on,
            // because a later route may serve the same path with the right method. The first full
            // match ends it.
            reply = route.method == request.method ? route.handler(request)
                                                   : ServiceReply::error(405, "method_not_allowed");
            if (route.method == request.method)
                break;
        }

    int delayMs = 0;
    const QString key = QString::fromLatin1(request.method) + " " + request.path;
    // The handler has already run by now, so its effects on the state remain even when the fault
    // replaces or withholds the reply.
    if (auto it = faults.find(key); it != faults.end()) {
        // Copied because the erase below invalidates the iterator while the fault's values are
        // still needed.
        ServiceFault fault = *it;
        // With times = 2 the first request lowers it to 1, the second to 0, which removes the
        // fault, and the third is answered normally. Zero or a negative value is not counted down,
        // so such a fault stays until clearFaults() or a replacement.
        if (it->times > 0 && --it->times == 0)
            faults.erase(it);
        // Stalling takes precedence over a replacement reply and a delay. The responder is kept in
        // `stalled` so that it outlives this call.
        if (fault.stall) {
            stalled.append(std::make_shared<QHttpServerResponder>(std::move(responder)));
            return;
        }
        if (fault.reply)
            reply = *fault.reply;
        delayMs = fault.delayMs;
    }

    // Holds its own copy of the reply, since a delayed send runs after dispatch has returned.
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
    // The responder can only be moved, so shared ownership lets the timer's callback keep it
    // alive. The socket has to be fetched before this move.
    auto kept = std::make_shared<QHttpServerResponder>(std::move(responder));
    // With `this` as context, the callback is dropped if the service is destroyed first.
    QTimer::singleShot(delayMs, this, [kept, send, socket] {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            send(*kept);
    });
    // qt-false-positive(clang-analyzer-cplusplus.NewDelete): QPointer's weak count is shared, not freed
}

void StandInService::say(const QString &line) const
{
    // Qt::endl also flushes, so a process reading the output sees the line at once.
    if (!options.quiet)
        QTextStream(stdout) << line << Qt::endl;
}
