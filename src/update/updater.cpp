/*
 * Fetches a signed update manifest and downloads, checks and starts the installer it names.
 * check() returns a manifest only after its signature holds; install() verifies that manifest
 * again, streams the body into a file, seals it, hashes it on a worker thread and asks canInstall
 * last. Both operations share the working flag, so a second one is turned away at once while the
 * first runs. Client failures leave as UpdateHttpError or UpdateFormatError. The object must
 * outlive a running operation, because its members are used after the awaits.
 */
#include "update/updater.h"

#include "net/http_client.h"
#include "update/installer_file.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

using namespace net;

namespace {
constexpr qint64 chunkSize = qint64(64) * 1024;

// The updater's own error for a failure of the client.
[[noreturn]] void requestFailed(const HttpFailure &failure, const QUrl &url)
{
    if (dynamic_cast<const HttpTimeout *>(&failure))
        throw UpdateHttpError("Update request timed out", url);
    if (dynamic_cast<const HttpStatusError *>(&failure))
        throw UpdateHttpError("Unexpected update response", url);
    if (dynamic_cast<const HttpAborted *>(&failure))
        throw UpdateHttpError("Update client closed", url);
    throw UpdateHttpError(failure.what(), url);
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
    // toHex() gives lower-case digits and install() compares case-sensitively, so the manifest's
    // sha256 has to be lower-case too.
    return QString::fromLatin1(hash.result().toHex());
}
} // namespace

const QStringList KestrixUpdater::installerArguments = [] {
    QStringList switches;
    for (const char *word : installerSwitches)
        switches << QString::fromLatin1(word);
    return switches;
}();

// opts is already moved from when the client is built, so the clock is read from config. That
// works because config is declared before client in the class; swapped, the clock would come from
// an unset config. The client is a child of this object and is deleted with it.
KestrixUpdater::KestrixUpdater(UpdaterOptions opts, QObject *parent)
    : QObject(parent), config(std::move(opts)),
      client(new HttpClient(config.clock ? *config.clock : SystemClock::instance(), this))
{
    if (!config.extraCaFile.isEmpty())
        client->setExtraCaFile(config.extraCaFile);
}

KestrixUpdater::~KestrixUpdater()
{
    dispose();
}

void KestrixUpdater::dispose()
{
    // abortAll() reaches requests only; an install that is already hashing has none open, and this
    // flag is what stops it before the start.
    closed = true;
    client->abortAll();
}

HttpRequest KestrixUpdater::updateRequest(const QUrl &url) const
{
    HttpRequest request;
    request.url = url;
    request.limits = HttpLimits{config.connectLimit, config.stageLimit, config.stageLimit, false};
    request.accepted = HttpStatusRange{200, 200};
    return request;
}

QCoro::Task<std::optional<KestrixManifest>> KestrixUpdater::check()
{
    if (working)
        co_return std::nullopt;
    working = true;
    std::exception_ptr failure;
    try {
        KestrixManifest manifest = co_await fetchManifest();
        // Cleared before the result goes back: the caller may go straight on to install(), which
        // refuses while working is set.
        working = false;
        co_return manifest;
    } catch (...) {
        failure = std::current_exception();
    }
    working = false;
    std::rethrow_exception(failure);
}

QCoro::Task<KestrixManifest> KestrixUpdater::fetchManifest()
{
    HttpRequest request = updateRequest(config.feed);
    request.maxBody = largestManifest;
    QByteArray body;
    try {
        const HttpResponse response = co_await client->send(request);
        body = response.body;
    } catch (const HttpTooLarge &) {
        throw UpdateFormatError("Invalid update manifest size");
    } catch (const HttpFailure &e) {
        requestFailed(e, config.feed);
    }

    ordered_json document;
    try {
        document = ordered_json::parse(body.cbegin(), body.cend());
    } catch (const nlohmann::json::exception &e) {
        throw UpdateFormatError(e.what());
    }
    KestrixManifest manifest = KestrixManifest::parse(document, config.feed);
    // Parsing alone says nothing about the origin, so a manifest whose signature does not hold
    // ends here and never reaches the caller.
    if (!manifest.verify(config.publicKey))
        throw UpdateFormatError("Invalid update signature");
    co_return manifest;
}

QString KestrixUpdater::newUpdateFolder() const
{
    const QString root = config.tempRoot.isEmpty() ? QDir::tempPath() : config.tempRoot;
    QTemporaryDir dir(root + "/FerrowinKestrix-update-XXXXXX");
    if (!dir.isValid())
        throw UpdateFormatError("Cannot create the update folder");
    // dir is destroyed on return and would take the folder with it; from here on install() has to
    // remove it.
    dir.setAutoRemove(false);
    // Only the user may enter it (QTemporaryDir makes it so already; stated here for every platform).
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir.path();
}

QCoro::Task<bool> KestrixUpdater::install(KestrixManifest manifest, std::function<bool()> canInstall)
{
    if (working || !manifest.verify(config.publicKey))
        co_return false;
    working = true;
    QString folder;
    std::exception_ptr failure;
    bool started = false;
    try {
        HttpRequest request = updateRequest(manifest.url);
        // For the installer the body limit counts silence, not total time: a long download passes
        // as long as no gap reaches the limit, 30 seconds by default.
        request.limits.body = config.idleLimit;
        request.limits.idleBody = true;
        request.maxBody = manifest.size;
        request.expectedLength = manifest.size; // another stated length is refused before anything is written
        request.readBufferSize = 4 * chunkSize; // the body waits in the socket, not in memory
        QString path;
        std::unique_ptr<InstallerFile> file;
        qint64 count = 0;
        try {
            const std::unique_ptr<HttpStream> stream = co_await client->open(request);
            // Made only once the response is open, so a refused request leaves no folder; an empty
            // name tells the clean-up below that there is nothing to remove.
            folder = newUpdateFolder();
            path = folder + "/FerrowinKestrix-Setup-" + manifest.version + ".exe";
            file = std::make_unique<InstallerFile>(QDir::toNativeSeparators(path).toStdString());
            for (;;) {
                const QByteArray part = co_await stream->read(chunkSize);
                if (part.isEmpty())
                    break;
                count += part.size();
                file->write(part.constData(), part.size());
            }
        } catch (const HttpLengthError &) {
            throw UpdateFormatError("Unexpected update size");
        } catch (const HttpTooLarge &) {
            throw UpdateFormatError("Update exceeded its signed length"); // stopped at the first byte over
        } catch (const HttpFailure &e) {
            requestFailed(e, manifest.url);
        }

        // From here to the start the file stays open and cannot be changed by others.
        file->seal();
        // The worker gets a bare pointer; file has to stay alive until the await ends, so it must
        // not be reset earlier.
        QFuture<QString> hashing = QtConcurrent::run(digestOf, file.get());
        const QString digest = co_await hashing;
        if (closed)
            throw UpdateHttpError("Update client closed", manifest.url);
        if (count != manifest.size || digest != manifest.sha256 || !file->stillAtPath())
            throw UpdateFormatError("Update integrity failure");
        // Asked this late because the program may have become busy during the download.
        if (canInstall()) {
#ifdef Q_OS_WIN
            try {
                file->start(); // the held file itself
            } catch (const InstallerFile::Error &) {
                throw UpdateFormatError("Installer did not start");
            }
#else
            if (!QProcess::startDetached(path, installerArguments))
                throw UpdateFormatError("Installer did not start");
#endif
            started = true; // the folder is left to the installer
        } else {
            // Closed first, because Windows does not remove a folder that holds an open file.
            file.reset();
            QDir(folder).removeRecursively();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // file belonged to the try block and is already destroyed here, so it no longer holds the
    // folder.
    if (failure && !folder.isEmpty())
        QDir(folder).removeRecursively();
    working = false;
    if (failure)
        std::rethrow_exception(failure);
    co_return started;
}
