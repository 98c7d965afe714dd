/*
 * Drives HostChannel from the application's end of a messenger and checks both the reply and what
 * reached the native services behind it. Most tests use recording fakes, so a refused call is
 * proved by an empty record as well as by its reply. Traffic in the other direction, window
 * visibility and reduced motion, is collected by a handler on the application's end and needs the
 * event loop to turn. The last test puts the real Linux services behind the same channel.
 */
#include "host/fake_motion.h"
#include "host/fake_native.h"
#include "host/host_channel.h"
#include "host/linux/linux_services.h"
#include "testsupport/test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {
using Map = ChannelValue::Map;
using List = ChannelValue::List;

// Both ends of one channel on a single messenger. The order of members matters: host and app are
// given pointers to the members above them, and members are destroyed in reverse, so the messenger
// and the fake go last.
struct Fixture
{
    ChannelMessenger messenger;
    FakeNative native;
    HostChannel host{&messenger, &native};
    MethodChannel app{hostChannelName, &messenger, ChannelMessenger::End::App};

    ChannelValue call(const QString &method, const ChannelValue &arguments = {})
    {
        // Gives the reply as a value; a method without a handler surfaces here as a thrown
        // MissingImplementationError.
        return runTask(app.invokeMethod(method, arguments));
    }
};

TEST(HostChannel, UnknownMethodsAreNotImplemented)
{
    Fixture f;
    const ChannelValue arguments[] = {ChannelValue(), ChannelValue{{"bytes", QByteArray("x")}},
                                      ChannelValue(true)};
    // Method names match exactly: other capitals are unknown, and so is "windowVisible", which
    // travels from the host to the application.
    for (const QString method : {"", "Protect", "windowVisible", "selectconfig", "exit"})
        for (const ChannelValue &a : arguments)
            EXPECT_THROW(f.call(method, a), MissingImplementationError) << method.toStdString();
    EXPECT_TRUE(f.native.sealCalls.isEmpty());
    EXPECT_EQ(f.native.windowHides + f.native.quits, 0);
}

TEST(HostChannel, HandlerIsRemovedWithTheChannel)
{
    ChannelMessenger messenger;
    FakeNative native;
    MethodChannel app(hostChannelName, &messenger, ChannelMessenger::End::App);
    {
        // The block ends the host's life while the messenger and the application's end live on.
        // The successful call inside it proves that the later failure comes from the removal.
        HostChannel host(&messenger, &native);
        EXPECT_EQ(runTask(app.invokeMethod("selectConfig")), ChannelValue(""));
    }
    EXPECT_THROW(runTask(app.invokeMethod("selectConfig")), MissingImplementationError);
}

// ---------------------------------------------------------------- protect / unprotect

struct SealCase
{
    const char *name;
    ChannelValue arguments;
    // When false, the reply is null and sealBytes() is not called at all.
    bool reachesSystem;
};

class Sealing : public ::testing::TestWithParam<SealCase>
{
};

TEST_P(Sealing, RefusesEmptyAndOversizedListsBeforeTheSystem)
{
    const SealCase &c = GetParam();
    for (const bool protect : {true, false}) {
        Fixture f;
        // Set for refused inputs too, so a null reply there can come from the channel's own check
        // but not from the fake.
        f.native.sealed = QByteArray("sealed");
        const ChannelValue reply = f.call(protect ? "protect" : "unprotect", c.arguments);
        if (!c.reachesSystem) {
            EXPECT_TRUE(reply.isNull());
            EXPECT_TRUE(f.native.sealCalls.isEmpty());
            continue;
        }
        EXPECT_EQ(reply, ChannelValue(QByteArray("sealed")));
        // Stops the test here if the count is wrong, since the next lines index the first call.
        ASSERT_EQ(f.native.sealCalls.size(), 1);
        EXPECT_EQ(f.native.sealCalls[0].first, c.arguments.value("bytes").toBytes());
        // The flag carries the direction: true for protect, false for unprotect.
        EXPECT_EQ(f.native.sealCalls[0].second, protect);
    }
}

// The limit is 524288 bytes, 512 times 1024, and is inclusive: that size passes and 524289 is
// refused. Arguments of the wrong shape read as empty bytes and are refused like an empty list.
// The single zero byte shows that length decides, not content.
INSTANTIATE_TEST_SUITE_P(
    Table,
    Sealing,
    ::testing::Values(SealCase{"empty", ChannelValue{{"bytes", QByteArray()}}, false},
                      SealCase{"absent", ChannelValue(Map{}), false},
                      SealCase{"not_a_map", ChannelValue(QByteArray("abc")), false},
                      SealCase{"text_instead_of_bytes", ChannelValue{{"bytes", "abc"}}, false},
                      SealCase{"one_over_the_limit", ChannelValue{{"bytes", QByteArray(524289, 'a')}}, false},
                      SealCase{"one_byte", ChannelValue{{"bytes", QByteArray(1, '\0')}}, true},
                      SealCase{"exactly_the_limit", ChannelValue{{"bytes", QByteArray(524288, 'a')}}, true}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(HostChannel, SystemRefusalToSealIsNull)
{
    Fixture f;
    f.native.sealed.reset();
    EXPECT_TRUE(f.call("protect", ChannelValue{{"bytes", QByteArray("secret")}}).isNull());
    EXPECT_TRUE(f.call("unprotect", ChannelValue{{"bytes", QByteArray("secret")}}).isNull());
    // Both calls reached the system, so the null replies are its refusals and not the channel's
    // size check.
    EXPECT_EQ(f.native.sealCalls.size(), 2);
}

TEST(HostChannel, SealedBytesOverTheLimitAreNullSinceTheyCouldNotBeUnsealed)
{
    // One size on the limit and one just over it.
    for (const qsizetype sealedSize : {qsizetype(524288), qsizetype(524289)}) {
        Fixture f;
        f.native.sealed = QByteArray(sealedSize, 's');
        // The 524200 bytes going in are under the limit, so the size of the sealed result alone
        // decides. With 524288 bytes back the reply holds them; with 524289 it is null.
        const ChannelValue sealed = f.call("protect", ChannelValue{{"bytes", QByteArray(524200, 'a')}});
        EXPECT_EQ(sealed.isNull(), sealedSize > 524288) << sealedSize;
        // Unsealing answers what the system gives, whatever its size.
        EXPECT_EQ(f.call("unprotect", ChannelValue{{"bytes", QByteArray("x")}}),
                  ChannelValue(QByteArray(sealedSize, 's')));
    }
}

// ---------------------------------------------------------------- foreground / gamePeers

TEST(HostChannel, ForegroundNamesTheProgramInFrontButNeverTheHost)
{
    Fixture f;
    // The fake's foreground process is 0 until a test sets it.
    EXPECT_EQ(f.call("foreground"), ChannelValue("")); // no window in front
    const qint64 own = QCoreApplication::applicationPid();
    // The host's own pid has a name here, so the empty reply below comes from the check on the pid
    // and not from a failed lookup.
    f.native.programs = {{own, "kestrix"}, {4242, "cs2"}};
    f.native.foreground = own;
    EXPECT_EQ(f.call("foreground"), ChannelValue(""));
    f.native.foreground = 4242;
    EXPECT_EQ(f.call("foreground", "ignored"), ChannelValue("cs2"));
    // A single query: pid 0 and the host's own pid are turned away before the name is looked up.
    EXPECT_EQ(f.native.programQueries, QList<qint64>{4242});
}

TEST(HostChannel, GamePeersOnlyForTheProgramInFront)
{
    Fixture f;
    f.native.foreground = 4242;
    f.native.programs = {{4242, "cs2"}};
    // A connection that would be reported is waiting, so an empty reply below can only mean that
    // the request was refused.
    f.native.connections = {{"203.0.113.5", 27015, false, 0}};
    // The name must be a non-empty string equal to the program in front, capitals included: "CS2"
    // does not match "cs2", nor do the same letters sent as bytes.
    const ChannelValue refused[] = {ChannelValue(), ChannelValue{{"exe", ""}}, ChannelValue{{"exe", "CS2"}},
                                    ChannelValue{{"exe", "dota2"}}, ChannelValue{{"exe", QByteArray("cs2")}}};
    for (const ChannelValue &arguments : refused)
        EXPECT_EQ(f.call("gamePeers", arguments), ChannelValue(Map{}));
    // The name is checked before the sockets are read, so a refused request costs no connection
    // query.
    EXPECT_TRUE(f.native.connectionQueries.isEmpty());

    f.native.connections.clear();
    const ChannelValue none = f.call("gamePeers", ChannelValue{{"exe", "cs2"}});
    // An accepted request without connections still carries the pid and an empty list, which the
    // application can tell from the empty map of a refusal.
    EXPECT_EQ(none, (ChannelValue{{"pid", qint64(4242)}, {"peers", List{}}}));
    // The pid is sent as a 64-bit integer even when its value would fit in 32 bits.
    EXPECT_TRUE(none.value("pid").isInt64());
    EXPECT_EQ(f.native.connectionQueries, QList<qint64>{4242});
}

TEST(HostChannel, GamePeersLeaveOutLoopbackPortZeroAndScopedAddresses)
{
    Fixture f;
    f.native.foreground = 77;
    f.native.programs = {{77, "valorant"}};
    f.native.connections = {
        {"127.0.0.1", 443, false, 0},     {"127.8.9.10", 443, false, 0},       {"198.51.100.7", 0, false, 0},
        {"198.51.100.7", 7000, false, 0}, {"198.51.100.7", 7000, false, 0},    {"::1", 443, true, 0},
        {"fe80::1", 443, true, 3},        {"::ffff:127.0.0.1", 9000, true, 0}, {"2001:db8::2", 8080, true, 0},
    };
    const ChannelValue reply = f.call("gamePeers", ChannelValue{{"exe", "valorant"}});
    const ChannelValue expected{
        {"pid", qint64(77)},
        {"peers", List{ChannelValue{{"host", "198.51.100.7"}, {"port", qint32(7000)}},
                       ChannelValue{{"host", "198.51.100.7"}, {"port", qint32(7000)}},
                       ChannelValue{{"host", "::ffff:127.0.0.1"}, {"port", qint32(9000)}},
                       ChannelValue{{"host", "2001:db8::2"}, {"port", qint32(8080)}}}}};
    EXPECT_EQ(reply, expected);
}

TEST(HostChannel, GamePeersStopAtTwelveInTheOrderFound)
{
    Fixture f;
    f.native.foreground = 5;
    f.native.programs = {{5, "game"}};
    for (int i = 1; i <= 10; ++i)
        f.native.connections.append({QString("192.0.2.%1").arg(i), 1000 + i, false, 0});
    // Its place between the two groups matters: if it used up one of the twelve places, the list
    // would end at 11 entries.
    f.native.connections.append({"127.0.0.1", 1, false, 0}); // skipped, does not count
    for (int i = 1; i <= 4; ++i)
        f.native.connections.append({QString("2001:db8::%1").arg(i), 2000 + i, true, 0});
    const List peers = f.call("gamePeers", ChannelValue{{"exe", "game"}}).value("peers").toList();
    // Ten IPv4 peers and the first two IPv6 ones make twelve; the last two of the fifteen
    // connections are cut off.
    ASSERT_EQ(peers.size(), 12u);
    EXPECT_EQ(peers[0].value("host"), ChannelValue("192.0.2.1"));
    // The tenth address was given port 1000 + 10.
    EXPECT_EQ(peers[9].value("port"), ChannelValue(qint32(1010)));
    EXPECT_EQ(peers[10].value("host"), ChannelValue("2001:db8::1"));
    EXPECT_EQ(peers[11].value("host"), ChannelValue("2001:db8::2"));
}

// ---------------------------------------------------------------- traffic / selectConfig

TEST(HostChannel, TrafficMapsIndexesToCountersWithTheLaterRowWinning)
{
    Fixture f;
    // With no counters to read the reply is null, while a reading that found no interfaces gives
    // an empty map.
    EXPECT_TRUE(f.call("traffic").isNull());
    f.native.traffic = QList<InterfaceTraffic>{};
    EXPECT_EQ(f.call("traffic"), ChannelValue(Map{}));
    // Index 3 appears twice and ends as 150 and 260, the later row, without adding the two up. The
    // counter of 5,000,000,000 does not fit in 32 bits, which is why the values travel as 64-bit
    // integers.
    f.native.traffic = QList<InterfaceTraffic>{{3, 100, 200}, {9, 5'000'000'000, 1}, {3, 150, 260}};
    const ChannelValue expected(Map{{qint64(3), List{qint64(150), qint64(260)}},
                                    {qint64(9), List{qint64(5'000'000'000), qint64(1)}}});
    EXPECT_EQ(f.call("traffic"), expected);
}

TEST(HostChannel, SelectConfigGivesThePathOrEmpty)
{
    Fixture f;
    // No file chosen is an empty string, not null.
    EXPECT_EQ(f.call("selectConfig"), ChannelValue(""));
    f.native.configFile = "/home/ali/پروفایل.json";
    // The arguments are ignored, and a path with letters outside ASCII arrives unchanged.
    EXPECT_EQ(f.call("selectConfig", ChannelValue{{"x", 1.0}}), ChannelValue("/home/ali/پروفایل.json"));
}

// ---------------------------------------------------------------- overlay

struct OverlayCase
{
    const char *name;
    ChannelValue arguments;
    std::optional<OverlayState> shown; // none: the overlay is hidden
};

class Overlay : public ::testing::TestWithParam<OverlayCase>
{
};

TEST_P(Overlay, AppliesDefaultsAndLimits)
{
    const OverlayCase &c = GetParam();
    Fixture f;
    // The reply is null whether the overlay is shown or hidden, so the outcome has to be read from
    // the fake.
    EXPECT_TRUE(f.call("overlay", c.arguments).isNull());
    if (c.shown) {
        // Showing and hiding exclude each other: one call leads to exactly one of the two.
        EXPECT_EQ(f.native.overlayHides, 0);
        ASSERT_EQ(f.native.shown.size(), 1);
        const OverlayState &s = f.native.shown[0];
        EXPECT_EQ(s.title, c.shown->title);
        EXPECT_DOUBLE_EQ(s.opacity, c.shown->opacity);
        EXPECT_EQ(s.corner, c.shown->corner);
        EXPECT_EQ(s.ping, c.shown->ping);
        EXPECT_EQ(s.loss, c.shown->loss);
        EXPECT_EQ(s.proxy, c.shown->proxy);
    } else {
        EXPECT_EQ(f.native.overlayHides, 1);
        EXPECT_TRUE(f.native.shown.isEmpty());
    }
}

// The state expected when nothing but a title is sent; its default arguments are the values the
// channel fills in. Loss comes before ping in this order, so shownAs("Dota 2", 0.8, 2, 3, 41,
// true) means a loss of 3 and a ping of 41.
OverlayState shownAs(
    QString title, double opacity = 0.65, int corner = 1, int loss = -1, int ping = -1, bool proxy = false)
{
    return {std::move(title), opacity, corner, loss, ping, proxy};
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    Overlay,
    ::testing::Values(
        OverlayCase{"empty_title_hides", ChannelValue{{"title", ""}}, std::nullopt},
        OverlayCase{"no_arguments_hide", ChannelValue(), std::nullopt},
        OverlayCase{"list_arguments_hide", ChannelValue(List{"cs2"}), std::nullopt},
        OverlayCase{"title_of_another_kind_hides",
                    ChannelValue{{"title", QByteArray("cs2")}, {"ping", qint32(5)}}, std::nullopt},
        OverlayCase{"title_only_takes_every_default", ChannelValue{{"title", "CS2"}}, shownAs("CS2")},
        OverlayCase{"every_value",
                    ChannelValue{{"title", "Dota 2"},
                                 {"opacity", 0.8},
                                 {"corner", qint32(2)},
                                 {"loss", qint32(3)},
                                 {"ping", qint32(41)},
                                 {"proxy", true}},
                    shownAs("Dota 2", 0.8, 2, 3, 41, true)},
        OverlayCase{"integer_opacity_is_absent", ChannelValue{{"title", "g"}, {"opacity", qint32(1)}},
                    shownAs("g")},
        OverlayCase{"opacity_clamped_up", ChannelValue{{"title", "g"}, {"opacity", 0.1}}, shownAs("g", 0.25)},
        OverlayCase{"opacity_clamped_down", ChannelValue{{"title", "g"}, {"opacity", 3.0}},
                    shownAs("g", 1.0)},
        OverlayCase{"opacity_not_a_number", ChannelValue{{"title", "g"}, {"opacity", std::nan("")}},
                    shownAs("g")},
        OverlayCase{
            "wide_integers_are_absent",
            ChannelValue{{"title", "g"}, {"ping", qint64(40)}, {"loss", qint64(2)}, {"corner", qint64(0)}},
            shownAs("g")},
        OverlayCase{"null_ping_means_no_value",
                    ChannelValue{{"title", "g"}, {"ping", ChannelValue()}, {"loss", qint32(0)}},
                    shownAs("g", 0.65, 1, 0, -1)},
        OverlayCase{"corner_is_passed_as_sent",
                    ChannelValue{{"title", "g"}, {"corner", qint32(5)}, {"proxy", qint32(1)}},
                    shownAs("g", 0.65, 5)}),
    [](const auto &test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- watch / hide / quit

TEST(HostChannel, WatchNeedsAPositive32BitPid)
{
    Fixture f;
    // The fake would accept any pid, so each false in the loop below is the channel's own refusal.
    f.native.watchAnswer = true;
    // Zero, negative numbers, other kinds such as a 64-bit 42, and a bare number outside a map are
    // all refused.
    const ChannelValue refused[] = {ChannelValue(),
                                    ChannelValue{{"pid", qint32(0)}},
                                    ChannelValue{{"pid", qint32(-4)}},
                                    ChannelValue{{"pid", qint64(42)}},
                                    ChannelValue{{"pid", 42.0}},
                                    ChannelValue{{"pid", "42"}},
                                    ChannelValue(qint32(42))};
    for (const ChannelValue &arguments : refused)
        EXPECT_EQ(f.call("watch", arguments), ChannelValue(false));
    EXPECT_TRUE(f.native.watched.isEmpty());

    EXPECT_EQ(f.call("watch", ChannelValue{{"pid", qint32(42)}}), ChannelValue(true));
    f.native.watchAnswer = false;
    EXPECT_EQ(f.call("watch", ChannelValue{{"pid", qint32(43)}}), ChannelValue(false));
    // Pid 43 was passed on as well: its false reply is the system's answer, unlike the refusals
    // above.
    EXPECT_EQ(f.native.watched, (QList<qint64>{42, 43}));
}

TEST(HostChannel, HideAndQuitReachTheWindowAndReplyNull)
{
    Fixture f;
    EXPECT_TRUE(f.call("hide", ChannelValue{{"anything", true}}).isNull());
    EXPECT_EQ(f.native.windowHides, 1);
    // Hiding must not end the program; the two calls have separate counters.
    EXPECT_EQ(f.native.quits, 0);
    EXPECT_TRUE(f.call("quit").isNull());
    EXPECT_EQ(f.native.quits, 1);
}

// ---------------------------------------------------------------- windowVisible, host to application

TEST(HostChannel, WindowVisibleIsSentAsABoolWithoutAReply)
{
    Fixture f;
    QList<std::pair<QString, ChannelValue>> received;
    // The handler answers with an error on purpose: both messages must still arrive, in the order
    // sent.
    f.app.setMethodCallHandler([&](const QString &method, const ChannelValue &argument) {
        received.append({method, argument});
        return MethodReply::error("E", "ignored by the host");
    });
    f.host.sendWindowVisible(false);
    f.host.sendWindowVisible(true);
    EXPECT_TRUE(received.isEmpty()); // through the event loop
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0].first, "windowVisible");
    EXPECT_EQ(received[0].second, ChannelValue(false));
    EXPECT_EQ(received[1].second, ChannelValue(true));
}

// ---------------------------------------------------------------- reducedMotion, both ways

TEST(HostChannel, ReducedMotionIsAnsweredAndEachChangeSent)
{
    FakeMotion motion, other; // outlive the channel
    Fixture f;
    QList<std::pair<QString, ChannelValue>> received;
    f.app.setMethodCallHandler([&](const QString &method, const ChannelValue &argument) {
        received.append({method, argument});
        return MethodReply::success();
    });
    // The call works before a preference is set.
    EXPECT_EQ(f.call("reducedMotion"), ChannelValue(false)); // no preference: full motion

    // Assigned directly, not through set(), so nothing is announced before the channel starts to
    // follow this preference.
    motion.value = true;
    f.host.setMotionPreference(&motion);
    EXPECT_EQ(f.call("reducedMotion", ChannelValue{{"ignored", 1}}), ChannelValue(true));
    motion.set(false);
    motion.set(true);
    // Setting the preference sends nothing by itself. Had it sent its current value, the first
    // message would be true instead of the false from set(false).
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], std::pair(QString("reducedMotion"), ChannelValue(false)));
    EXPECT_EQ(received[1], std::pair(QString("reducedMotion"), ChannelValue(true)));

    // A replaced preference is no longer followed; the call's reply comes after anything sent before it.
    f.host.setMotionPreference(&other);
    motion.set(false);
    EXPECT_EQ(f.call("reducedMotion"), ChannelValue(false));
    EXPECT_EQ(received.size(), 2);

    // A preference that outlives its channel calls nothing (the sanitizer sees any use of the old one).
    FakeMotion left;
    {
        // The inner fixture goes first, so its host has to stop following the preference as it is
        // destroyed.
        Fixture g;
        g.host.setMotionPreference(&left);
    }
    // Announces with the channel already gone; reaching the end without a callback is the check.
    left.set(true);
}

// ---------------------------------------------------------------- the Linux services

// "protect" and "unprotect" seal with libsodium (linux/sodium_sealer), tested with the accounts.
// Calls with nothing to act on: no such game, a process that is not ours, no dialog to show.
TEST(LinuxHost, CallsWithNothingToActOnAnswerTheirEmptyValue)
{
    // One call and the reply expected of the real services; the method name is also printed when a
    // comparison fails.
    struct Case
    {
        const char *method;
        ChannelValue arguments;
        ChannelValue reply;
    };
    // Pid 1 passes the channel's range check, so its false comes from the Linux services. The
    // overlay replies null both when asked to show and when asked to hide.
    const Case cases[] = {
        {"gamePeers", ChannelValue{{"exe", "cs2"}}, ChannelValue(Map{})},
        {"selectConfig", ChannelValue(),
         ChannelValue("")}, // a test has no widgets application for the dialog
        {"watch", ChannelValue{{"pid", qint32(1)}}, ChannelValue(false)},
        {"overlay", ChannelValue{{"title", "cs2"}}, ChannelValue()},
        {"overlay", ChannelValue{{"title", ""}}, ChannelValue()},
    };
    ChannelMessenger messenger;
    // Declared before the host, which keeps a pointer to it.
    LinuxNativeServices native;
    HostChannel host(&messenger, &native);
    MethodChannel app(hostChannelName, &messenger, ChannelMessenger::End::App);
    for (const Case &c : cases)
        EXPECT_EQ(runTask(app.invokeMethod(c.method, c.arguments)), c.reply) << c.method;
}
} // namespace
