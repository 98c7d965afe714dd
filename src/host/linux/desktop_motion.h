#pragma once

#include "host/motion_preference.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

class QDBusVariant;

// What each of the desktop's settings says about motion; none where a source gave no answer.
struct MotionFacts
{
    std::optional<bool> appearanceReduced; // the settings portal: org.freedesktop.appearance reduced-motion
    std::optional<bool> gnomeAnimations; // the settings portal: org.gnome.desktop.interface enable-animations
    std::optional<bool> kdeInstant;      // kdeglobals: [KDE] AnimationDurationFactor is 0
    bool operator==(const MotionFacts &) const = default;
};

// Less motion when any source asks for it.
bool reducedMotionOf(const MotionFacts &facts);

// Whether the [KDE] group of a kdeglobals file makes animations instant (AnimationDurationFactor 0);
// none without the key or with a value that is not a number.
std::optional<bool> kdeAnimationsInstant(const QByteArray &kdeglobals);

// The portal's "reduced-motion" (0 no preference, 1 reduced); none for another kind of value.
std::optional<bool> portalReducedMotion(const QVariant &value);
// GNOME's "enable-animations" as the portal hands it on; none unless a bool.
std::optional<bool> portalAnimationsEnabled(const QVariant &value);

// The desktop's motion setting on Linux: the XDG settings portal on the session bus (asked without
// blocking, then followed through its SettingChanged signal) and, on KDE, the kdeglobals file (watched).
// Until the portal answers, only the file counts.
class DesktopMotion : public QObject, public MotionPreference
{
    Q_OBJECT
public:
    struct Sources
    {
        std::optional<QDBusConnection> bus; // where the portal is asked; none for no portal
        QString kdeGlobals;                 // the kdeglobals file to read; empty for none
    };

    // The session bus when one is set up for this session, and kdeglobals when the desktop is KDE.
    static Sources systemSources();

    explicit DesktopMotion(Sources sources, QObject *parent = nullptr);

    bool reduced() const override { return current; }
    const MotionFacts &facts() const { return known; }
    // Every question put to the portal has its answer or its error.
    bool settled() const { return waiting == 0; }

private Q_SLOTS:
    void portalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void askPortal(const QString &group, const QString &key, bool readOne);
    void takePortalValue(const QString &group, const QString &key, const QVariant &value);
    void watchKdeGlobals();
    void readKdeGlobals();
    void decide();

    Sources sources;
    MotionFacts known;
    QFileSystemWatcher watcher;
    int waiting = 0;
    bool current = false;
};
