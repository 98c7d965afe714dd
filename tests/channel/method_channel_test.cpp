/*
 * Checks the values carried over a method channel and the ways a call can end. A host and an app
 * channel with the same name share one messenger; a call made at one end is answered by the
 * handler set at the other, once runTask turns the event loop. Success comes back as the task's
 * value, while failures come back as exceptions: PlatformError for an error reply or a lost
 * messenger, MissingImplementationError when nothing handles the method.
 */
#include "channel/method_channel.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
const QString name = "games.ferrowin/kestrix";

TEST(ChannelValue, KeepsIntegerWidthsApart)
{
    const ChannelValue small(qint32(5));
    const ChannelValue wide(qint64(5));
    EXPECT_EQ(small.kind(), ChannelValue::Kind::Int32);
    EXPECT_EQ(wide.kind(), ChannelValue::Kind::Int64);
    // Equality takes the width into account, while toInteger() gives the same number for both.
    EXPECT_FALSE(small == wide);
    EXPECT_EQ(small.toInteger(), wide.toInteger());
}

TEST(ChannelValue, MapLookupByStringKey)
{
    // The second key is an integer, which a lookup by string cannot reach, so that entry is read
    // by its position through toMap().
    const ChannelValue map{{"title", "cs2"}, {qint64(7), ChannelValue::List{qint64(1), qint64(2)}}};
    EXPECT_EQ(map.value("title").toString(), "cs2");
    EXPECT_TRUE(map.value("missing").isNull());
    EXPECT_EQ(map.toMap().at(1).second.toList().size(), 2u);
    // A lookup in a value that is no map gives null instead of failing.
    EXPECT_TRUE(ChannelValue("x").value("title").isNull());
}

TEST(MethodChannel, ReplyArrivesThroughTheEventLoop)
{
    ChannelMessenger messenger;
    MethodChannel host(name, &messenger, ChannelMessenger::End::Host);
    MethodChannel app(name, &messenger, ChannelMessenger::End::App);
    bool handled = false;
    host.setMethodCallHandler([&](const QString &method, const ChannelValue &args) {
        handled = true;
        return MethodReply::success(QString(method + ":" + args.value("k").toString()));
    });
    auto task = app.invokeMethod("echo", ChannelValue{{"k", "v"}});
    EXPECT_FALSE(handled); // not inside the caller's stack
    EXPECT_EQ(runTask(std::move(task)).toString(), "echo:v");
}

// A call in flight when the messenger goes ends with an error instead of waiting for ever.
TEST(MethodChannel, PendingCallsFailWhenTheMessengerGoes)
{
    auto messenger = std::make_unique<ChannelMessenger>();
    MethodChannel host(name, messenger.get(), ChannelMessenger::End::Host);
    MethodChannel app(name, messenger.get(), ChannelMessenger::End::App);
    host.setMethodCallHandler([](const QString &, const ChannelValue &) { return MethodReply::success(1); });
    auto beforeArrival = app.invokeMethod("traffic");
    // The call has been made but no event loop has turned since, so it is still waiting when the
    // messenger is destroyed. Both channels outlive their messenger here.
    messenger.reset();
    try {
        runTask(std::move(beforeArrival));
        FAIL() << "a call to a messenger that is gone succeeded";
    } catch (const PlatformError &e) {
        EXPECT_EQ(e.code, "closed");
    }
}

TEST(MethodChannel, ErrorAndNotImplementedReplies)
{
    ChannelMessenger messenger;
    MethodChannel host(name, &messenger, ChannelMessenger::End::Host);
    MethodChannel app(name, &messenger, ChannelMessenger::End::App);
    // No handler is set yet; this ends the same way as a handler that answers notImplemented().
    EXPECT_THROW(runTask(app.invokeMethod("foreground")), MissingImplementationError);

    host.setMethodCallHandler([](const QString &method, const ChannelValue &) {
        if (method == "fail")
            return MethodReply::error("E1", "broken", "details");
        return MethodReply::notImplemented();
    });
    try {
        runTask(app.invokeMethod("fail"));
        FAIL() << "no error";
    } catch (const PlatformError &e) {
        EXPECT_EQ(e.code, "E1");
        EXPECT_STREQ(e.what(), "broken");
        EXPECT_EQ(e.details.toString(), "details");
    }
    EXPECT_THROW(runTask(app.invokeMethod("unknown")), MissingImplementationError);
}
} // namespace
