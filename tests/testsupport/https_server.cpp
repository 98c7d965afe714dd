/*
 * Runs a small HTTPS server on the loopback address that gives tests scripted answers, including
 * slow, chunked, cut-short and stalled ones. The first server built has the openssl tool make a
 * throwaway CA and a server certificate, which later servers in the process share. Each connection
 * carries one request: it is collected until complete, recorded, matched by path to a handler,
 * answered and then closed. The request list and the list of body bytes sent grow together, so one
 * index fits both. Sending runs on timers, so the thread needs a running event loop.
 */
#include "testsupport/https_server.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <stdexcept>

namespace {
// Blocks for up to 60 s and throws when the tool can't be started, crashes or reports an error.
// File names in the arguments are relative to the folder.
void openssl(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start("openssl", arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + process.readAllStandardError().toStdString());
}

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 429:
        return "Too Many Requests";
    default:
        return "Status";
    }
}
} // namespace

const TestCertificates &TestCertificates::get()
{
    // Static, so the files stay until the program ends and the returned paths remain valid.
    static QTemporaryDir folder;
    static const TestCertificates made = [] {
        const QString d = folder.path();
        // -nodes leaves the keys without a passphrase, so they can be loaded with none. The server
        // loads its key as an EC key, so the type here and there must agree.
        const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        openssl(d, QStringList{"req", "-x509"} + ec +
                       QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "3", "-subj",
                                   "/CN=Kestrix Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                   "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        // The CA must exist by now, because its key signs this request below.
        openssl(d, QStringList{"req"} + ec +
                       QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
        QFile ext(d + "/server.ext");
        ext.open(QIODevice::WriteOnly);
        ext.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                  "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        // Closing flushes the text to disk before openssl reads it.
        ext.close();
        openssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-out", "server.pem", "-days", "3", "-extfile", "server.ext"});
        return TestCertificates{d + "/ca.pem", d + "/server.pem", d + "/server.key"};
    }();
    return made;
}

TestResponse TestResponse::json(const QByteArray &body, int status)
{
    TestResponse r;
    r.status = status;
    r.body = body;
    r.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    return r;
}

TestHttpsServer::TestHttpsServer(QObject *parent) : QObject(parent)
{
    const TestCertificates &certs = TestCertificates::get();
    QFile cert(certs.certPath), key(certs.keyPath);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        throw std::runtime_error("test certificate missing");
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(QSslCertificate(cert.readAll()));
    conf.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
    // Clients aren't asked for a certificate of their own.
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(conf);
    connect(&server, &QSslServer::pendingConnectionAvailable, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (server.hasPendingConnections())
            if (auto *socket = qobject_cast<QSslSocket *>(server.nextPendingConnection()))
                serve(socket);
    });
    // Port 0 lets the system pick a free port, so several servers can run side by side; url() puts
    // the chosen one in.
    if (!server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen on 127.0.0.1");
}

QUrl TestHttpsServer::url(const QString &pathAndQuery) const
{
    return QUrl(QString("https://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

void TestHttpsServer::route(const QString &path, Handler handler)
{
    // A second handler for the same path replaces the first. The path is stored without a query,
    // as serve looks it up.
    routes.insert(path, std::move(handler));
}

void TestHttpsServer::route(const QString &path, const TestResponse &response)
{
    route(path, [response](const TestRequest &) { return response; });
}

void TestHttpsServer::serve(QSslSocket *socket)
{
    ++connections;
    // Shared, because a request may arrive over several readyRead signals and the timers in
    // respond can outlast this call.
    auto buffer = std::make_shared<QByteArray>();
    auto complete = std::make_shared<bool>(false);
    connect(socket, &QSslSocket::disconnected, this, [this, complete] {
        // Counts connections that ended before the whole answer was handed over, stalled ones
        // included.
        if (!*complete)
            ++closedEarly;
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer, complete] {
        buffer->append(socket->readAll());
        // Until the blank line has arrived the head is incomplete, and the bytes wait in the
        // buffer.
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        TestRequest request;
        const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Names are stored in lower case, so "Content-Length" is found as "content-length"
            // whatever case the client used.
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        const qint64 length = request.headers.value("content-length", "0").toLongLong();
        // The 4 is the blank line's "\r\n\r\n": with the head ending at 100 and a length of 20,
        // the request is complete at 124 bytes.
        if (buffer->size() - headEnd - 4 < length)
            return;
        request.body = buffer->mid(headEnd + 4, length);
        buffer->clear();
        // One request per connection: whatever the client sends after it is no longer read.
        disconnect(socket, &QSslSocket::readyRead, this, nullptr);
        requests.append(request);
        // Added together with the request, so the index passed to respond is valid in both lists.
        bodyBytesSent.append(0);
        // "/list?page=2" is looked up as "/list"; the recorded request keeps the full target.
        const QString path = QString::fromUtf8(request.target).section('?', 0, 0);
        const auto found = routes.constFind(path);
        TestResponse response;
        if (found == routes.constEnd())
            response.status = 404;
        else
            response = (*found)(request);
        respond(socket, response, requests.size() - 1, complete);
    });
}

void TestHttpsServer::respond(QSslSocket *socket,
                              const TestResponse &r,
                              qsizetype index,
                              std::shared_ptr<bool> complete)
{
    // Sends nothing and leaves the connection open until the client gives up.
    if (r.stallBeforeHead)
        return;
    // The client or the server object may be gone when a timer fires; these pointers then read as
    // null.
    QPointer<QSslSocket> s(socket);
    QPointer<TestHttpsServer> self(this);
    // Writes one piece of the body (as a chunk when chunked) and ends the response after the last.
    auto write = [s, r, self, index, complete](const QByteArray &piece, bool last) {
        // The size goes out in hexadecimal, so 26 bytes begin with "1a". An empty piece is
        // skipped, since a chunk of size zero would end the body early.
        if (r.chunked && !piece.isEmpty())
            s->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        else if (!r.chunked)
            s->write(piece);
        // Counts body bytes as they are handed to the socket, without the chunk framing.
        if (self)
            self->bodyBytesSent[index] += piece.size();
        if (last) {
            if (r.chunked)
                s->write("0\r\n\r\n");
            *complete = true;
            // Bytes still waiting are sent before the socket closes. The flag is set before this,
            // so the disconnect isn't counted as early.
            s->disconnectFromHost();
        }
    };
    auto sendBody = [s, r, write] {
        if (!s)
            return;
        if (r.chunkSize <= 0) {
            write(r.body, true);
            return;
        }
        auto offset = std::make_shared<qsizetype>(0);
        auto next = std::make_shared<std::function<void()>>();
        // Only the pending timer holds `next`, so a client that goes away mid-body frees it.
        *next = [s, r, write, offset, weak = std::weak_ptr(next)] {
            const auto again = weak.lock();
            if (!s || !again)
                return;
            // A body of 10 bytes with a chunk size of 4 goes out as 4, 4 and 2; the offset is then
            // 12, which marks the last piece. An empty body is finished in the first call.
            const QByteArray piece = r.body.mid(*offset, r.chunkSize);
            *offset += r.chunkSize;
            const bool last = *offset >= r.body.size();
            write(piece, last);
            if (last)
                return;
            // The socket is the timer's context, so no call comes once it has been deleted.
            QTimer::singleShot(r.chunkDelayMs, s, [again] {
                if (*again)
                    (*again)();
            });
        };
        (*next)();
    };
    auto sendHead = [s, r, sendBody] {
        if (!s)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " " + reason(r.status) + "\r\n";
        for (const auto &[name, value] : r.headers)
            head += name + ": " + value + "\r\n";
        // A stated length can differ from the real body, so a client can be made to wait for more
        // than it gets. A negative one drops the header, and closing the connection then marks the
        // end.
        const qint64 length = r.statedLength.value_or(r.body.size());
        if (r.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (length >= 0)
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        head += "Connection: close\r\n\r\n";
        s->write(head);
        if (r.stallAfterHead)
            return;
        if (r.bodyDelayMs > 0)
            QTimer::singleShot(r.bodyDelayMs, s, sendBody);
        else
            sendBody();
    };
    if (r.headDelayMs > 0)
        QTimer::singleShot(r.headDelayMs, socket, sendHead);
    else
        sendHead();
}
