#include "host/linux/desktop_motion.h"

#include "logging/categories.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString appearanceKey = QStringLiteral("reduced-motion");
const QString gnomeGroup = QStringLiteral("org.gnome.desktop.interface");
const QString gnomeKey = QStringLiteral("enable-animations");
constexpr int portalTimeoutMs = 5000;

// A portal value arrives wrapped once (ReadOne, SettingChanged) or twice (the older Read).
QVariant unwrapped(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}
} // namespace

bool reducedMotionOf(const MotionFacts &facts)
{
    return facts.appearanceReduced.value_or(false) || !facts.gnomeAnimations.value_or(true) ||
           facts.kdeInstant.value_or(false);
}

std::optional<bool> kdeAnimationsInstant(const QByteArray &kdeglobals)
{
    std::optional<bool> instant;
    bool inKde = false;
    for (QByteArray line : kdeglobals.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inKde = line == "[KDE]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inKde || equals < 0)
            continue;
        QByteArray key = line.left(equals).trimmed();
        // A key may carry flags such as [$i].
        if (const qsizetype flags = key.indexOf('['); flags > 0)
            key = key.left(flags).trimmed();
        if (key != "AnimationDurationFactor")
            continue;
        bool number = false;
        const double factor = line.mid(equals + 1).trimmed().toDouble(&number);
        instant = number ? std::optional(factor <= 0.0) : std::nullopt;
    }
    return instant;
}

std::optional<bool> portalReducedMotion(const QVariant &value)
{
    const QVariant v = unwrapped(value);
    switch (v.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
        return v.toInt() == 1;
    default:
        return std::nullopt;
    }
}

std::optional<bool> portalAnimationsEnabled(const QVariant &value)
{
    const QVariant v = unwrapped(value);
    if (v.metaType().id() != QMetaType::Bool)
        return std::nullopt;
    return v.toBool();
}

DesktopMotion::Sources DesktopMotion::systemSources()
{
    Sources sources;
    // Without a bus set up for the session, asking for one could start a bus of its own.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") ||
        (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected())
            sources.bus = bus;
    }
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    if (desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive))
        sources.kdeGlobals = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                             QStringLiteral("/kdeglobals");
    return sources;
}

DesktopMotion::DesktopMotion(Sources from, QObject *parent) : QObject(parent), sources(std::move(from))
{
    if (!sources.kdeGlobals.isEmpty()) {
        connect(&watcher, &QFileSystemWatcher::fileChanged, this, [this] { watchKdeGlobals(); });
        connect(&watcher, &QFileSystemWatcher::directoryChanged, this, [this] { watchKdeGlobals(); });
        watchKdeGlobals();
    }
    if (sources.bus) {
        // Followed before it is asked, so that no change falls between the answer and the signal.
        // The slot's argument type is found by name, so it must be known before the first connection.
        qRegisterMetaType<QDBusVariant>();
        if (!sources.bus->connect(portalService, portalPath, portalInterface,
                                  QStringLiteral("SettingChanged"), this,
                                  SLOT(portalSettingChanged(QString, QString, QDBusVariant))))
            qCWarning(lcHost, "the settings portal's changes cannot be followed: %s",
                      qUtf8Printable(sources.bus->lastError().message()));
        askPortal(appearanceGroup, appearanceKey, true);
        askPortal(gnomeGroup, gnomeKey, true);
    }
}

void DesktopMotion::askPortal(const QString &group, const QString &key, bool readOne)
{
    if (!sources.bus)
        return; // no portal to ask
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, portalInterface,
                                       readOne ? QStringLiteral("ReadOne") : QStringLiteral("Read"));
    call << group << key;
    auto *pending = new QDBusPendingCallWatcher(sources.bus->asyncCall(call, portalTimeoutMs), this);
    ++waiting;
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, group, key, readOne] {
        pending->deleteLater();
        --waiting;
        const QDBusMessage reply = pending->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            takePortalValue(group, key, reply.arguments().constFirst());
            return;
        }
        // Portals older than version 2 only have Read. Any other error: the portal does not know the key,
        // or there is no portal; the other sources decide.
        if (readOne && pending->error().type() == QDBusError::UnknownMethod)
            askPortal(group, key, false);
    });
}

void DesktopMotion::portalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    takePortalValue(group, key, value.variant());
}

void DesktopMotion::takePortalValue(const QString &group, const QString &key, const QVariant &value)
{
    if (group == appearanceGroup && key == appearanceKey)
        known.appearanceReduced = portalReducedMotion(value);
    else if (group == gnomeGroup && key == gnomeKey)
        known.gnomeAnimations = portalAnimationsEnabled(value);
    else
        return;
    decide();
}

// The file is replaced, not rewritten, when KDE saves it, and a replaced file drops out of the watch:
// the folder is watched too, and the file added again whenever it is there.
void DesktopMotion::watchKdeGlobals()
{
    const QString folder = QFileInfo(sources.kdeGlobals).absolutePath();
    if (QFileInfo::exists(folder) && !watcher.directories().contains(folder))
        watcher.addPath(folder);
    if (QFileInfo::exists(sources.kdeGlobals) && !watcher.files().contains(sources.kdeGlobals))
        watcher.addPath(sources.kdeGlobals);
    readKdeGlobals();
}

void DesktopMotion::readKdeGlobals()
{
    QFile file(sources.kdeGlobals);
    // A settings file is small; a huge one is not what KDE writes.
    known.kdeInstant =
        file.open(QIODevice::ReadOnly) ? kdeAnimationsInstant(file.read(1 << 20)) : std::nullopt;
    decide();
}

void DesktopMotion::decide()
{
    const bool now = reducedMotionOf(known);
    if (now == current)
        return;
    current = now;
    announce(current);
}
