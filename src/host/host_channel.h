#pragma once

#include "channel/method_channel.h"
#include "host/native_services.h"

class HostArguments;
class MotionPreference;

inline constexpr auto hostChannelName = "games.ferrowin/kestrix";

// The host's end of the channel. It answers the application's methods from the native services and
// never replies with an error: a failure is a null, false, empty string or empty map. An unknown method
// gets the not-implemented reply.
class HostChannel
{
public:
    static constexpr qsizetype sealLimit = 524288; // largest byte list "protect"/"unprotect" take
    static constexpr int peerLimit = 12;

    HostChannel(ChannelMessenger *messenger, NativeServices *native);
    ~HostChannel();
    HostChannel(const HostChannel &) = delete;
    HostChannel &operator=(const HostChannel &) = delete;

    // Tells the application that the main window has just been shown (true) or hidden to the tray.
    void sendWindowVisible(bool visible) const;

    // Where "reducedMotion" is answered from; each change of it is sent to the application. Without
    // one the answer is false. The preference must outlive the channel or be replaced first.
    void setMotionPreference(MotionPreference *preference);

    MethodReply handle(const QString &method, const ChannelValue &arguments);

private:
    ChannelValue protect(const HostArguments &arguments);
    ChannelValue unprotect(const HostArguments &arguments);
    ChannelValue foreground(const HostArguments &arguments);
    ChannelValue gamePeers(const HostArguments &arguments);
    ChannelValue traffic(const HostArguments &arguments);
    ChannelValue selectConfig(const HostArguments &arguments);
    ChannelValue overlay(const HostArguments &arguments);
    ChannelValue hide(const HostArguments &arguments);
    ChannelValue quit(const HostArguments &arguments);
    ChannelValue watch(const HostArguments &arguments);
    ChannelValue reducedMotion(const HostArguments &arguments);

    ChannelValue seal(const QByteArray &bytes, bool sealing);
    QString programOf(qint64 pid);

    MethodChannel channel;
    NativeServices *native;
    MotionPreference *motion = nullptr;
};
