#pragma once

#include "core/lifetime.h"
#include "core/settings_file.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>

class Clock;
class ClockTimer;
class StateFiles;

// The settings file "settings.json": the plain settings kept here, and the lists of other services
// (saved resolvers, the user's games), which those services read and write through addList. A change
// notifies at once and is written 300 ms after the last change; setters clamp what they are given.
class Settings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString engine READ engine WRITE setEngine NOTIFY changed)
    Q_PROPERTY(bool overlay READ overlay WRITE setOverlay NOTIFY changed)
    Q_PROPERTY(int corner READ corner WRITE setCorner NOTIFY changed)
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity NOTIFY changed)
    Q_PROPERTY(QString opacityText READ opacityText NOTIFY changed)
    Q_PROPERTY(bool shareUsage READ shareUsage WRITE setShareUsage NOTIFY changed)
    Q_PROPERTY(bool autoUpdate READ autoUpdate WRITE setAutoUpdate NOTIFY changed)
    Q_PROPERTY(bool routeFailover READ routeFailover WRITE setRouteFailover NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds saveDelay{300};
    static constexpr double minOpacity = minSettingsOpacity;
    static constexpr double maxOpacity = maxSettingsOpacity;

    // One list of another service: `read` takes the array as loaded (it may throw to end the loading
    // there), `write` gives the array to save.
    struct List
    {
        QString key;
        std::function<void(const nlohmann::ordered_json &array)> read;
        std::function<nlohmann::ordered_json()> write;
    };

    Settings(StateFiles &files, Clock &clock, Lifetime lifetime, QObject *parent = nullptr);

    // Lists are read and written after the plain keys, in the order they were added.
    void addList(List list);

    // Reads the file's text: a missing, unreadable or malformed file gives the initial values; a value of
    // the wrong type ends the loading at its key.
    void load(const QByteArray &text);
    // The file's content for the current values.
    QByteArray bytes() const;

    // After any change of a persisted value: notifies now and writes 300 ms after the last change.
    Q_INVOKABLE void scheduleSave();
    // Queues a write of the current values behind every earlier write and gives it to be awaited; a
    // failed write is ignored. Cancels a pending scheduled save.
    QCoro::Task<> persist();
    // Stops a pending scheduled save (shut-down writes once more with persist()).
    void cancelScheduledSave();

    QString engine() const { return current.engine; }
    bool overlay() const { return current.overlay; }
    int corner() const { return current.corner; }
    double opacity() const { return current.opacity; }
    QString opacityText() const;
    bool shareUsage() const { return current.shareUsage; }
    bool autoUpdate() const { return current.autoUpdate; }
    bool routeFailover() const { return current.routeFailover; }
    std::optional<QString> seenReleaseVersion() const { return current.seenRelease; }

    void setEngine(const QString &value);
    void setOverlay(bool value);
    void setCorner(int value);     // clamped to 0..3
    void setOpacity(double value); // clamped to 0.25..1.0
    void setShareUsage(bool value);
    void setAutoUpdate(bool value);
    void setRouteFailover(bool value);
    void setSeenReleaseVersion(const std::optional<QString> &value);

Q_SIGNALS:
    void changed();

private:
    template <typename T> void change(T &field, const T &value);

    StateFiles &files;
    Lifetime alive;
    ClockTimer *saveTimer;
    QList<List> lists;

    SettingsValues current;
};
