#include "core/settings.h"

#include "core/state_files.h"
#include "core/tasks.h"
#include "net/clock.h"

#include <algorithm>
#include <cmath>

using nlohmann::ordered_json;

namespace {
const QString fileName = QStringLiteral("settings.json");

// A value of the wrong type for a key whose reading ends the loading.
struct StopLoading
{
};

int clampCorner(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, 3));
}

double clampOpacity(double value)
{
    if (std::isnan(value))
        return 0.65;
    return std::clamp(value, Settings::minOpacity, Settings::maxOpacity);
}
} // namespace

Settings::Settings(StateFiles &stateFiles, Clock &clock, Lifetime lifetime, QObject *parent)
    : QObject(parent), files(stateFiles), alive(std::move(lifetime)), saveTimer(clock.createTimer(this))
{
    saveTimer->setSingleShot(true);
    connect(saveTimer, &ClockTimer::timeout, this, [this] { detach(persist()); });
}

void Settings::addList(List list)
{
    lists.append(std::move(list));
}

template <typename T> void Settings::change(T &field, const T &value)
{
    if (field == value)
        return;
    field = value;
    scheduleSave();
}

void Settings::setEngine(const QString &value)
{
    change(engineValue, value);
}

void Settings::setOverlay(bool value)
{
    change(overlayValue, value);
}

void Settings::setCorner(int value)
{
    change(cornerValue, clampCorner(value));
}

void Settings::setOpacity(double value)
{
    change(opacityValue, clampOpacity(value));
}

void Settings::setShareUsage(bool value)
{
    change(shareUsageValue, value);
}

void Settings::setAutoUpdate(bool value)
{
    change(autoUpdateValue, value);
}

void Settings::setSeenReleaseVersion(const std::optional<QString> &value)
{
    change(seenRelease, value);
}

QString Settings::opacityText() const
{
    return QString::number(qRound(opacityValue * 100)) + QStringLiteral("٪");
}

void Settings::scheduleSave()
{
    if (!alive)
        return;
    Q_EMIT changed();
    saveTimer->start(saveDelay); // starting anew cancels the pending one
}

void Settings::cancelScheduledSave()
{
    saveTimer->stop();
}

QCoro::Task<> Settings::persist()
{
    saveTimer->stop();
    // The bytes are the state at the moment of the call.
    const QByteArray content = bytes();
    try {
        co_await files.write(fileName, content);
    } catch (const FileError &) {
    }
}

QByteArray Settings::bytes() const
{
    ordered_json json = ordered_json::object();
    json["engine"] = engineValue.toStdString();
    json["overlay"] = overlayValue;
    json["corner"] = cornerValue;
    json["opacity"] = opacityValue;
    json["shareUsage"] = shareUsageValue;
    json["autoUpdate"] = autoUpdateValue;
    if (seenRelease)
        json["seenReleaseVersion"] = seenRelease->toStdString();
    for (const List &list : lists)
        json[list.key.toStdString()] = list.write();
    return QByteArray::fromStdString(json.dump());
}

void Settings::load(const QByteArray &text)
{
    ordered_json json;
    try {
        json = ordered_json::parse(text.begin(), text.end());
    } catch (const ordered_json::exception &) {
        return;
    }
    if (!json.is_object())
        return;

    auto has = [&](const char *key) { return json.contains(key); };
    if (has("engine"))
        engineValue = json["engine"].is_string() ? QString::fromStdString(json["engine"].get<std::string>())
                                                 : QString();
    overlayValue = !(has("overlay") && json["overlay"].is_boolean() && !json["overlay"].get<bool>());
    shareUsageValue = has("shareUsage") && json["shareUsage"].is_boolean() && json["shareUsage"].get<bool>();
    autoUpdateValue =
        !(has("autoUpdate") && json["autoUpdate"].is_boolean() && !json["autoUpdate"].get<bool>());
    if (has("seenReleaseVersion") && json["seenReleaseVersion"].is_string())
        seenRelease = QString::fromStdString(json["seenReleaseVersion"].get<std::string>());

    try {
        if (has("corner")) {
            const ordered_json &v = json["corner"];
            if (v.is_number_unsigned())
                cornerValue = int(std::min<std::uint64_t>(v.get<std::uint64_t>(), 3));
            else if (v.is_number_integer())
                cornerValue = clampCorner(v.get<std::int64_t>());
            else
                throw StopLoading();
        }
        if (has("opacity")) {
            const ordered_json &v = json["opacity"];
            if (!v.is_number())
                throw StopLoading();
            opacityValue = clampOpacity(v.get<double>());
        }
        for (const List &list : std::as_const(lists)) {
            const std::string key = list.key.toStdString();
            if (!has(key.c_str()))
                continue;
            if (!json[key].is_array())
                throw StopLoading();
            list.read(json[key]);
        }
    } catch (...) {
        // A wrong type, or a list reader that failed: the rest keeps its initial values.
    }
}
