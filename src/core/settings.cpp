/*
 * Holds the settings in memory, announces changes and writes them all to one file after a pause.
 * Setters go through change(), which calls scheduleSave(); the timer then runs persist(), which
 * hands the text from bytes() to the file queue. Lists of other services must be added before
 * load() for their part to be read.
 */
#include "core/settings.h"

#include "core/state_files.h"
#include "core/tasks.h"
#include "logging/categories.h"
#include "logging/failure.h"
#include "net/clock.h"

using nlohmann::ordered_json;

namespace {
const QString fileName = QStringLiteral("settings.json");
} // namespace

Settings::Settings(StateFiles &stateFiles, Clock &clock, Lifetime lifetime, QObject *parent)
    : QObject(parent), files(stateFiles), alive(std::move(lifetime)), saveTimer(clock.createTimer(this))
{
    saveTimer->setSingleShot(true);
    // A timer slot cannot await, so detach() takes the task and logs what persist() does not catch
    // itself.
    connect(saveTimer, &ClockTimer::timeout, this, [this] { detach(persist()); });
}

void Settings::addList(List list)
{
    lists.append(std::move(list));
}

template <typename T> void Settings::change(T &field, const T &value)
{
    // The comparison sees the clamped value: setting corner 9 while it is 3 neither signals nor
    // writes.
    if (field == value)
        return;
    field = value;
    scheduleSave();
}

void Settings::setEngine(const QString &value)
{
    change(current.engine, value);
}

void Settings::setOverlay(bool value)
{
    change(current.overlay, value);
}

void Settings::setCorner(int value)
{
    change(current.corner, clampCorner(value));
}

void Settings::setOpacity(double value)
{
    change(current.opacity, clampOpacity(value));
}

void Settings::setShareUsage(bool value)
{
    change(current.shareUsage, value);
}

void Settings::setAutoUpdate(bool value)
{
    change(current.autoUpdate, value);
}

void Settings::setRouteFailover(bool value)
{
    change(current.routeFailover, value);
}

void Settings::setSeenReleaseVersion(const std::optional<QString> &value)
{
    change(current.seenRelease, value);
}

QString Settings::opacityText() const
{
    // Rounding matters because the product can fall just short: 0.29 * 100 is 28.999…, shown as
    // 29.
    return QString::number(qRound(current.opacity * 100)) + QStringLiteral("٪");
}

void Settings::scheduleSave()
{
    // Once the lifetime has ended there is no signal and no timer; persist() has no such check and
    // still writes.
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
    // The current values go out now, so the pending timer would only write them again.
    saveTimer->stop();
    // The bytes are the state at the moment of the call.
    const QByteArray content = bytes();
    try {
        co_await files.write(fileName, content);
    } catch (const FileError &e) {
        qCWarning(lcCore, "settings not written: %s", qUtf8Printable(failureText(e)));
    }
}

QByteArray Settings::bytes() const
{
    ordered_json json = settingsValuesJson(current);
    for (const List &list : lists)
        json[list.key.toStdString()] = list.write();
    return QByteArray::fromStdString(json.dump());
}

// Values are set without change(), so loading neither signals nor schedules a save.
void Settings::load(const QByteArray &text)
{
    const std::optional<ordered_json> json = settingsDocument(text);
    if (!json)
        return;
    try {
        if (!readSettingsValues(*json, current))
            return;
        for (const List &list : std::as_const(lists)) {
            const std::string key = list.key.toStdString();
            if (!json->contains(key))
                continue;
            // Lists before this one have already been read and keep what they got; those after it
            // are skipped.
            if (!(*json)[key].is_array())
                return;
            list.read((*json)[key]);
        }
    } catch (...) {
        // A list reader that failed: the rest keeps its initial values.
        qCInfo(lcCore, "settings read up to a refused list: %s", qUtf8Printable(currentFailure()));
    }
}
