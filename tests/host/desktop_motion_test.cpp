/*
 * Checks how desktop settings are turned into one answer, whether motion should be reduced. The
 * pure readings come first, then DesktopMotion runs against a settings portal and finally against
 * a KDE settings file. For the portal, PrivateBus starts a D-Bus daemon, FakePortal answers on one
 * connection and the DesktopMotion under test asks on another. The portal must be registered
 * before a DesktopMotion is started. Replies, signals and file changes arrive through the event
 * loop, so the tests wait with spinUntil before they check a change.
 */
#include "host/linux/desktop_motion.h"
#include "testsupport/test_support.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {
using Key = std::pair<QString, QString>;
// The first part is the settings group and the second the key within it, in the order in which
// ReadOne and SettingChanged pass them.
const Key appearance{"org.freedesktop.appearance", "reduced-motion"};
const Key gnome{"org.gnome.desktop.interface", "enable-animations"};
const QString portalPath = "/org/freedesktop/portal/desktop";
const QString portalInterface = "org.freedesktop.portal.Settings";

// ---------------------------------------------------------------- the pure readings

TEST(DesktopMotion, KdeGlobalsAnimationFactor)
{
    // The result has three states: true for a factor of 0, false for another number, and nullopt
    // if nothing usable is set. The key counts only directly under [KDE], so a nested group or a
    // longer key name does not match. The [$i] suffix is KDE's mark for a locked entry and is not
    // part of the key.
    const std::pair<const char *, std::optional<bool>> cases[] = {
        {"", std::nullopt},
        {"[KDE]\nAnimationDurationFactor=0\n", true},
        {"[General]\nColorScheme=Breeze\n\n[KDE]\nAnimationDurationFactor=0.5\n", false},
        {"[KDE]\r\n AnimationDurationFactor = 0 \r\n", true},
        {"[KDE]\nAnimationDurationFactor[$i]=0\n", true},
        {"[General]\nAnimationDurationFactor=0\n", std::nullopt},
        {"[KDE][Nested]\nAnimationDurationFactor=0\n", std::nullopt},
        {"[KDE]\nAnimationDurationFactor=fast\n", std::nullopt},
        {"[KDE]\nAnimationDurationFactorX=0\nSingleClick=false\n", std::nullopt},
        {"[KDE]\nAnimationDurationFactor=0\n[KDE]\nAnimationDurationFactor=2\n",
         false}, // the last one counts
    };
    for (const auto &[text, instant] : cases)
        EXPECT_EQ(kdeAnimationsInstant(text), instant) << text;
}

TEST(DesktopMotion, PortalValuesAndTheirSum)
{
    // A D-Bus variant arrives as a QDBusVariant inside the QVariant and has to be unwrapped before
    // its type is checked.
    const QVariant wrapped = QVariant::fromValue(QDBusVariant(QVariant(uint(1))));
    EXPECT_EQ(portalReducedMotion(QVariant(uint(1))), true);
    EXPECT_EQ(portalReducedMotion(QVariant(uint(0))), false);
    EXPECT_EQ(portalReducedMotion(wrapped), true);
    // The type must match exactly: reduced motion is an unsigned number and GNOME's setting a
    // boolean. Another type counts as unknown and is not converted.
    EXPECT_EQ(portalReducedMotion(QVariant(true)), std::nullopt);
    EXPECT_EQ(portalReducedMotion(QVariant(QString("1"))), std::nullopt);
    EXPECT_EQ(portalAnimationsEnabled(QVariant(false)), false);
    EXPECT_EQ(portalAnimationsEnabled(QVariant::fromValue(QDBusVariant(QVariant(true)))), true);
    EXPECT_EQ(portalAnimationsEnabled(QVariant(uint(0))), std::nullopt);

    // The facts stand in the order appearance, GNOME, KDE. GNOME's has the opposite sense, as
    // false there asks for less motion. One source asking is enough even if another says no, and
    // with nothing known motion stays on.
    const std::pair<MotionFacts, bool> sums[] = {
        {{}, false},
        {{true, std::nullopt, std::nullopt}, true},
        {{false, true, false}, false},
        {{false, false, std::nullopt}, true}, // GNOME's animations off
        {{std::nullopt, std::nullopt, true}, true},
    };
    for (const auto &[facts, reduced] : sums)
        EXPECT_EQ(reducedMotionOf(facts), reduced);
}

// ---------------------------------------------------------------- a settings portal on a bus of our own

// A session bus daemon of the test's own, on a socket in a temporary folder.
class PrivateBus
{
public:
    PrivateBus()
    {
        daemon.setProgram("dbus-daemon");
        // --nofork keeps the daemon a direct child, so that kill() reaches it. The daemon picks
        // the socket's name inside the folder itself, so the address has to be read from what it
        // prints.
        daemon.setArguments(
            {"--session", "--nofork", "--print-address", "--address=unix:dir=" + folder.path()});
        // Keeps warnings on standard error from being taken for the address line.
        daemon.setProcessChannelMode(QProcess::SeparateChannels);
        daemon.start();
        // If the daemon does not start or prints nothing in time, the address stays empty, which
        // SetUp checks for.
        if (daemon.waitForStarted(10000) &&
            spinUntil([&] { return daemon.canReadLine(); }, std::chrono::seconds(20)))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Qt holds a named connection open until it is disconnected by name, so this is done while
        // the daemon is still running.
        for (const QString &name : names)
            QDBusConnection::disconnectFromBus(name);
        daemon.kill();
        daemon.waitForFinished();
    }
    QDBusConnection connect()
    {
        // Static, so names stay unique across the buses of all tests in the process. For a name
        // already in use, connectToBus would return the existing connection instead of opening
        // one.
        static int count = 0;
        names.append(QString("kestrix-test-%1").arg(++count));
        return QDBusConnection::connectToBus(address, names.last());
    }

    QString address;

private:
    // Declared before the daemon and so removed after it, as the daemon's socket lies in here.
    QTemporaryDir folder;
    QProcess daemon;
    QStringList names;
};

// The desktop's settings portal as far as the program asks it: ReadOne (or only the older Read) and the
// SettingChanged signal.
class FakePortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // What the portal knows; a key that is not in here is answered with a NotFound error.
    QHash<Key, QVariant> values;
    bool readOneMissing = false; // a portal before version 2
    // Counts calls of both methods, including those answered with an error.
    int questions = 0;

public Q_SLOTS:
    QDBusVariant ReadOne(const QString &group, const QString &key)
    {
        ++questions;
        if (readOneMissing) {
            // After sendErrorReply Qt sends no normal reply, so the empty value returned next does
            // not reach the caller.
            sendErrorReply(QDBusError::UnknownMethod, "No such method ReadOne");
            return {};
        }
        return answer(group, key);
    }
    QDBusVariant Read(const QString &group, const QString &key)
    {
        ++questions;
        const QDBusVariant value = answer(group, key);
        // The older method's result holds a variant within a variant, so the reader has to unwrap
        // it once more than with ReadOne.
        return QDBusVariant(QVariant::fromValue(value)); // wrapped twice
    }

private:
    QDBusVariant answer(const QString &group, const QString &key)
    {
        if (!values.contains({group, key})) {
            sendErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found");
            return {};
        }
        return QDBusVariant(values.value({group, key}));
    }
};

// Gives each test its own bus and portal, and collects what the change handler is told.
class PortalMotion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            << "scripts/setup installs dbus-daemon";
        ASSERT_FALSE(bus.address.isEmpty());
        portalBus = bus.connect();
        ASSERT_TRUE(portalBus->isConnected());
        // The object goes up before the service name, so whoever sees the name can already call
        // it.
        ASSERT_TRUE(portalBus->registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(portalBus->registerService("org.freedesktop.portal.Desktop"));
    }

    // Each DesktopMotion gets its own connection, so questions and signals really cross the bus.
    // The handler is set before the event loop runs again and thus hears about the first answers
    // too. It writes to the fixture, which outlives the returned object.
    std::unique_ptr<DesktopMotion> start()
    {
        auto motion = std::make_unique<DesktopMotion>(DesktopMotion::Sources{bus.connect(), {}});
        motion->setChangeHandler([this](bool reduced) { announced.push_back(reduced); });
        return motion;
    }

    // Only sends the signal and leaves the portal's values as they are, so the new value has to be
    // taken from the signal itself.
    void change(const Key &key, const QVariant &value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, portalInterface, "SettingChanged");
        signal << key.first << key.second << QVariant::fromValue(QDBusVariant(value));
        portalBus->send(signal);
    }

    // The bus comes first so that it is destroyed last, after the portal and the connection that
    // use its daemon.
    PrivateBus bus;
    std::optional<QDBusConnection> portalBus;
    FakePortal portal;
    std::vector<bool> announced;
};

TEST_F(PortalMotion, AsksTheAppearanceAndGnomeSettings)
{
    struct Case
    {
        const char *name;
        bool readOneMissing;
        QHash<Key, QVariant> values;
        MotionFacts facts;
        bool reduced;
    };
    const Case cases[] = {
        {"reduced motion asked for",
         false,
         {{appearance, uint(1)}},
         {true, std::nullopt, std::nullopt},
         true},
        {"no preference, animations on",
         false,
         {{appearance, uint(0)}, {gnome, true}},
         {false, true, std::nullopt},
         false},
        {"GNOME's animations off, older portal",
         true,
         {{gnome, false}},
         {std::nullopt, false, std::nullopt},
         true},
        {"neither key known", false, {}, {}, false},
        {"values of another kind", false, {{appearance, QString("1")}, {gnome, uint(0)}}, {}, false},
    };
    // The portal is shared by all the cases, so its values are replaced each time while its
    // question count keeps growing.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        portal.values = c.values;
        portal.readOneMissing = c.readOneMissing;
        announced.clear();
        const auto motion = start();
        ASSERT_TRUE(spinUntil([&] { return motion->settled(); }));
        EXPECT_EQ(motion->facts(), c.facts);
        EXPECT_EQ(motion->reduced(), c.reduced);
        // The starting point is not reduced, so a first answer of true is announced once and a
        // first answer of false not at all.
        EXPECT_EQ(announced, c.reduced ? std::vector{true} : std::vector<bool>{});
    }
    // Five cases with two keys make 10, and the older portal adds 2 for a total of 12. A NotFound
    // error must not lead to a second question, or the count would be higher.
    EXPECT_EQ(portal.questions, 2 * 5 + 2); // the older portal is asked again with Read
}

TEST_F(PortalMotion, FollowsTheSettingChangedSignal)
{
    const auto motion = start();
    ASSERT_TRUE(spinUntil([&] { return motion->settled(); }));
    EXPECT_FALSE(motion->reduced());

    change(appearance, uint(1));
    ASSERT_TRUE(spinUntil([&] { return motion->reduced(); }));
    change(gnome, false);
    ASSERT_TRUE(spinUntil([&] { return motion->facts().gnomeAnimations == false; }));
    change(appearance, uint(0));
    ASSERT_TRUE(spinUntil([&] { return motion->facts().appearanceReduced == false; }));
    EXPECT_TRUE(motion->reduced()); // GNOME still says no animations
    // An unrelated key in the same group, with a value that would mean reduced motion under the
    // right key. D-Bus keeps one sender's messages in order, so it has been handled by the time
    // the next change shows.
    change({"org.freedesktop.appearance", "color-scheme"}, uint(1));
    change(gnome, true);
    ASSERT_TRUE(spinUntil([&] { return !motion->reduced(); }));
    // Five signals on the two keys, but only two changes of the overall answer, so the handler is
    // called twice.
    EXPECT_EQ(announced, (std::vector{true, false}));
}

// ---------------------------------------------------------------- KDE's settings file

TEST(DesktopMotion, FollowsKdeGlobalsAsKdeRewritesIt)
{
    QTemporaryDir config;
    const QString path = config.filePath("kdeglobals");
    const auto write = [&](const QByteArray &text) {
        QSaveFile file(path); // written aside and renamed over, as KDE saves it
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nColorScheme=BreezeLight\n\n" + text);
        // A failed ASSERT leaves only this lambda, not the test that called it.
        ASSERT_TRUE(file.commit());
    };
    write("[KDE]\nAnimationDurationFactor=1\n");
    DesktopMotion motion({std::nullopt, path});
    std::vector<bool> announced;
    motion.setChangeHandler([&](bool reduced) { announced.push_back(reduced); });
    // The file is read during construction, so the facts are complete without running the event
    // loop.
    EXPECT_TRUE(motion.settled());
    EXPECT_EQ(motion.facts().kdeInstant, false);
    EXPECT_FALSE(motion.reduced());

    write("[KDE]\nAnimationDurationFactor=0\n");
    ASSERT_TRUE(spinUntil([&] { return motion.reduced(); }));
    // A quarter of the usual duration is still an animation; only 0 counts as instant.
    write("[KDE]\nAnimationDurationFactor=0.25\n");
    ASSERT_TRUE(spinUntil([&] { return !motion.reduced(); }));
    write("[KDE]\nAnimationDurationFactor=0\n");
    // Each save puts a new file in place of the old one, so a watch tied to the old file alone
    // would miss this second change.
    ASSERT_TRUE(spinUntil([&] { return motion.reduced(); })) << "still watched after two renames";
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(spinUntil([&] { return !motion.reduced(); }));
    // A deleted file means unknown again, and the last value read must not linger.
    EXPECT_EQ(motion.facts().kdeInstant, std::nullopt);
    write("[KDE]\nAnimationDurationFactor=0\n");
    ASSERT_TRUE(spinUntil([&] { return motion.reduced(); })) << "a new file is found again";
    EXPECT_EQ(announced, (std::vector{true, false, true, false, true}));
}
} // namespace

#include "desktop_motion_test.moc"
