#include "update/updater.h"

#include "update/installer_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>

namespace {
constexpr qint64 chunkSize = 64 * 1024;

[[noreturn]] void unexpected(const QUrl &url)
{
    throw UpdateHttpError("Unexpected update response", url);
}

// SHA-256 of everything the sealed file holds, read on a worker thread.
QString digestOf(InstallerFile *file)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    for (;;) {
        const std::int64_t n = file->read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), qsizetype(n)));
    }
    return QString::fromLatin1(hash.result().toHex());
}
} // namespace

const QStringList KestrixUpdater::installerArguments{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                     "/RESTARTKESTRIX=1"};

// ---------------------------------------------------------------- one response

UpdateResponse::UpdateResponse(QNetworkReply *reply, std::chrono::milliseconds connectLimit)
    : handle(reply), stage(new QTimer(&context)), connecting(new QTimer(&context))
{
    stage->setSingleShot(true);
    stage->setTimerType(Qt::PreciseTimer);
    connecting->setSingleShot(true);
    connecting->setTimerType(Qt::PreciseTimer);
    connecting->setInterval(connectLimit);
    auto expire = [this] {
        timedOut = true;
        abort();
    };
    QObject::connect(stage, &QTimer::timeout, &context, expire);
    QObject::connect(connecting, &QTimer::timeout, &context, expire);
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, &context, [this] { connecting->start(); });
    QObject::connect(reply, &QNetworkReply::encrypted, &context, [this] {
        connecting->stop();
        stage->start(); // the connection is open: the head's own limit starts
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, [this] {
        connecting->stop();
        wake();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &context, [this] { wake(); });
    QObject::connect(reply, &QNetworkReply::finished, &context, [this] {
        stage->stop();
        connecting->stop();
        wake();
    });
}

UpdateResponse::~UpdateResponse()
{
    if (handle) {
        QObject::disconnect(handle, nullptr, &context, nullptr);
        if (!handle->isFinished())
            handle->abort();
        handle->deleteLater();
    }
}

void UpdateResponse::limit(std::chrono::milliseconds duration, bool chunked)
{
    perChunk = chunked;
    stage->start(duration);
}

void UpdateResponse::abort()
{
    if (handle && !handle->isFinished())
        handle->abort();
}

int UpdateResponse::status() const
{
    return handle ? handle->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

std::optional<qint64> UpdateResponse::statedLength() const
{
    const QVariant length = handle ? handle->header(QNetworkRequest::ContentLengthHeader) : QVariant();
    if (!length.isValid())
        return std::nullopt;
    return length.toLongLong();
}

// Resumes the waiting coroutine from the event loop, never inside the reply's own signal.
void UpdateResponse::wake()
{
    waiting.pending = true;
    if (auto h = std::exchange(waiting.waiter, {}))
        QMetaObject::invokeMethod(&context, [h] { h.resume(); }, Qt::QueuedConnection);
}

void UpdateResponse::fail() const
{
    const QUrl url = handle ? handle->url() : QUrl();
    if (timedOut)
        throw UpdateHttpError("Update request timed out", url);
    if (!handle)
        throw UpdateHttpError("Update request closed", url);
    throw UpdateHttpError(handle->errorString().toStdString(), url);
}

QCoro::Task<> UpdateResponse::head()
{
    for (;;) {
        if (!handle)
            fail();
        if (handle->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            connecting->stop();
            co_return;
        }
        if (handle->isFinished())
            fail();
        co_await changed();
    }
}

QCoro::Task<QByteArray> UpdateResponse::read(qint64 most)
{
    for (;;) {
        if (!handle)
            fail();
        if (handle->bytesAvailable() > 0) {
            if (perChunk)
                stage->start();
            co_return handle->read(most);
        }
        if (handle->isFinished()) {
            if (timedOut || handle->error() != QNetworkReply::NoError)
                fail();
            co_return QByteArray();
        }
        co_await changed();
    }
}

// ---------------------------------------------------------------- updater

KestrixUpdater::KestrixUpdater(UpdaterOptions opts, QObject *parent)
    : QObject(parent), options(std::move(opts)), client(new QNetworkAccessManager(this))
{
    client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

KestrixUpdater::~KestrixUpdater()
{
    dispose();
}

void KestrixUpdater::dispose()
{
    closed = true;
    for (QNetworkReply *reply : client->findChildren<QNetworkReply *>())
        if (!reply->isFinished())
            reply->abort();
}

QCoro::Task<std::unique_ptr<UpdateResponse>> KestrixUpdater::_get(QUrl url)
{
    if (closed)
        throw UpdateHttpError("Update client closed", url);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("Accept-Encoding", "identity"); // the counted bytes are the signed bytes
    if (!options.extraCaFile.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                              QSslCertificate::fromPath(options.extraCaFile));
        request.setSslConfiguration(tls);
    }
    QNetworkReply *reply = client->get(request);
    reply->setReadBufferSize(4 * chunkSize); // the body waits in the socket, not in memory
    auto response = std::make_unique<UpdateResponse>(reply, options.connectLimit);
    response->limit(options.stageLimit); // opening; started anew for the head once encrypted
    co_await response->head();
    if (response->status() != 200) {
        response->abort(); // nothing of an unwanted body is read
        unexpected(url);
    }
    co_return response;
}

QCoro::Task<std::optional<KestrixManifest>> KestrixUpdater::check()
{
    if (working)
        co_return std::nullopt;
    working = true;
    std::exception_ptr failure;
    try {
        KestrixManifest manifest = co_await _check();
        working = false;
        co_return manifest;
    } catch (...) {
        failure = std::current_exception();
    }
    working = false;
    std::rethrow_exception(failure);
}

QCoro::Task<KestrixManifest> KestrixUpdater::_check()
{
    std::unique_ptr<UpdateResponse> response = co_await _get(options.feed);
    if (response->statedLength().value_or(0) > largestManifest) {
        response->abort();
        throw UpdateFormatError("Invalid update manifest size");
    }
    response->limit(options.stageLimit);
    QByteArray body;
    for (;;) {
        const QByteArray part = co_await response->read(largestManifest + 1 - body.size());
        if (part.isEmpty())
            break;
        body += part;
        if (body.size() > largestManifest) {
            response->abort();
            throw UpdateFormatError("Invalid update manifest size");
        }
    }
    response.reset();

    ordered_json document;
    try {
        document = ordered_json::parse(body.cbegin(), body.cend());
    } catch (const nlohmann::json::exception &e) {
        throw UpdateFormatError(e.what());
    }
    KestrixManifest manifest = KestrixManifest::parse(document, options.feed);
    if (!manifest.verify(options.publicKey))
        throw UpdateFormatError("Invalid update signature");
    co_return manifest;
}

QString KestrixUpdater::_newFolder() const
{
    const QString root = options.tempRoot.isEmpty() ? QDir::tempPath() : options.tempRoot;
    QTemporaryDir dir(root + "/FerrowinKestrix-update-XXXXXX");
    if (!dir.isValid())
        throw UpdateFormatError("Cannot create the update folder");
    dir.setAutoRemove(false);
    // Only the user may enter it (QTemporaryDir makes it so already; stated here for every platform).
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir.path();
}

QCoro::Task<bool> KestrixUpdater::install(KestrixManifest manifest, std::function<bool()> canInstall)
{
    if (working || !manifest.verify(options.publicKey))
        co_return false;
    working = true;
    QString folder;
    std::exception_ptr failure;
    bool started = false;
    try {
        std::unique_ptr<UpdateResponse> response = co_await _get(manifest.url);
        const qint64 stated = response->statedLength().value_or(0);
        if (stated > 0 && stated != manifest.size) {
            response->abort(); // refused before anything is written or read
            throw UpdateFormatError("Unexpected update size");
        }

        folder = _newFolder();
        const QString path = folder + "/FerrowinKestrix-Setup-" + manifest.version + ".exe";
        auto file = std::make_unique<InstallerFile>(QDir::toNativeSeparators(path).toStdString());
        response->limit(options.idleLimit, true);
        qint64 count = 0;
        for (;;) {
            const QByteArray part = co_await response->read(chunkSize);
            if (part.isEmpty())
                break;
            count += part.size();
            if (count > manifest.size) {
                response->abort();
                throw UpdateFormatError("Update exceeded its signed length");
            }
            file->write(part.constData(), part.size());
        }
        response.reset();

        // From here to the start the file stays open and cannot be changed by others.
        file->seal();
        QFuture<QString> hashing = QtConcurrent::run(digestOf, file.get());
        const QString digest = co_await hashing;
        if (closed)
            throw UpdateHttpError("Update client closed", manifest.url);
        if (count != manifest.size || digest != manifest.sha256 || !file->stillAtPath())
            throw UpdateFormatError("Update integrity failure");
        if (canInstall()) {
            if (!QProcess::startDetached(path, installerArguments))
                throw UpdateFormatError("Installer did not start");
            started = true; // the folder is left to the installer
        } else {
            file.reset();
            QDir(folder).removeRecursively();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !folder.isEmpty())
        QDir(folder).removeRecursively();
    working = false;
    if (failure)
        std::rethrow_exception(failure);
    co_return started;
}
