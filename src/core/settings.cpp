// Settings file and state-file writes of KestrixController.
#include "core/controller.h"
#include "core/state_files.h"
#include "core/tasks.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>

#include <algorithm>

namespace {
constexpr int saveDelayMs = 300;

// A value of the wrong type for a key whose reading stops the loading.
struct StopLoading
{
};
} // namespace

QString KestrixController::_file(const QString &name) const
{
    return dataDir + "/" + name;
}

void KestrixController::settingsChanged()
{
    _notify();
    if (disposed)
        return;
    if (!saveTimer) {
        saveTimer = new QTimer(this);
        saveTimer->setSingleShot(true);
        saveTimer->setTimerType(Qt::PreciseTimer);
        saveTimer->setInterval(saveDelayMs);
        connect(saveTimer, &QTimer::timeout, this, [this] { detach(_persist()); });
    }
    saveTimer->start(); // restarting cancels the pending one
}

QCoro::Task<> KestrixController::_persist()
{
    const QByteArray bytes = _settingsBytes();
    const QString path = _file("settings.json");
    // One worker thread runs the queued writes in order; a failed write is ignored.
    saveChain = QtConcurrent::run(&fileQueue, [path, bytes] {
        try {
            writeAtomically(path, bytes);
        } catch (const FileError &) {
        }
    });
    co_await QFuture<void>(saveChain);
}

QCoro::Task<> KestrixController::_write(QString name, QByteArray bytes)
{
    const QString path = _file(name);
    QFuture<QString> done = QtConcurrent::run(&fileQueue, [path, bytes]() -> QString {
        try {
            writeAtomically(path, bytes);
            return {};
        } catch (const FileError &e) {
            return QString::fromStdString(e.what());
        }
    });
    const QString error = co_await done;
    if (!error.isEmpty())
        throw FileError(error.toStdString());
}

QByteArray KestrixController::_settingsBytes() const
{
    ordered_json json = ordered_json::object();
    json["engine"] = engine.toStdString();
    json["overlay"] = overlay;
    json["corner"] = corner;
    json["opacity"] = opacity;
    json["shareUsage"] = shareUsage;
    json["autoUpdate"] = autoUpdate;
    if (seenReleaseVersion)
        json["seenReleaseVersion"] = seenReleaseVersion->toStdString();
    ordered_json resolvers = ordered_json::array();
    for (const Resolver &r : savedResolvers)
        resolvers.push_back(_resolverJson(r));
    json["resolvers"] = std::move(resolvers);
    ordered_json games = ordered_json::array();
    for (const GameEntry &g : customGames)
        games.push_back({{"name", g.name.toStdString()},
                         {"exe", g.exe.toStdString()},
                         {"host", g.host.toStdString()},
                         {"slug", g.slug.toStdString()}});
    json["games"] = std::move(games);
    return QByteArray::fromStdString(json.dump());
}

void KestrixController::_loadSettings(const QByteArray &text)
{
    ordered_json json;
    try {
        json = ordered_json::parse(text.toStdString());
    } catch (const ordered_json::exception &) {
        return;
    }
    if (!json.is_object())
        return;

    auto has = [&](const char *key) { return json.contains(key); };
    if (has("engine"))
        engine = json["engine"].is_string() ? QString::fromStdString(json["engine"].get<std::string>()) : QString();
    overlay = !(has("overlay") && json["overlay"].is_boolean() && !json["overlay"].get<bool>());
    shareUsage = has("shareUsage") && json["shareUsage"].is_boolean() && json["shareUsage"].get<bool>();
    autoUpdate = !(has("autoUpdate") && json["autoUpdate"].is_boolean() && !json["autoUpdate"].get<bool>());
    if (has("seenReleaseVersion") && json["seenReleaseVersion"].is_string())
        seenReleaseVersion = QString::fromStdString(json["seenReleaseVersion"].get<std::string>());

    try {
        if (has("corner")) {
            const ordered_json &v = json["corner"];
            if (v.is_number_unsigned())
                corner = int(std::min<std::uint64_t>(v.get<std::uint64_t>(), 3));
            else if (v.is_number_integer())
                corner = int(std::clamp<std::int64_t>(v.get<std::int64_t>(), 0, 3));
            else
                throw StopLoading();
        }
        if (has("opacity")) {
            const ordered_json &v = json["opacity"];
            if (!v.is_number())
                throw StopLoading();
            opacity = std::clamp(v.get<double>(), 0.25, 1.0);
        }
        if (has("resolvers")) {
            const ordered_json &v = json["resolvers"];
            if (!v.is_array())
                throw StopLoading();
            QList<Resolver> read;
            for (const ordered_json &element : v)
                if (std::optional<Resolver> r = _readResolver(element))
                    read.append(*r);
            savedResolvers.append(read);
        }
        if (has("games")) {
            const ordered_json &v = json["games"];
            if (!v.is_array())
                throw StopLoading();
            QList<GameEntry> read;
            for (const ordered_json &element : v)
                if (std::optional<GameEntry> g = _game(element))
                    read.append(*g);
            customGames.append(read);
        }
    } catch (...) {
        // A wrong type, or an element reader that failed: the rest keeps its initial values.
    }
}
