#pragma once

#include "channel/channel_value.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <coroutine>
#include <functional>
#include <optional>
#include <stdexcept>

// One reply to a method call: success with a value, an error, or not implemented.
struct MethodReply
{
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    ChannelValue value;
    QString code;
    QString message;
    ChannelValue details;

    static MethodReply success(ChannelValue value = {});
    static MethodReply error(QString code, QString message, ChannelValue details = {});
    static MethodReply notImplemented();
};

using MethodHandler = std::function<MethodReply(const QString &method, const ChannelValue &arguments)>;

// An error reply from the other end.
struct PlatformError : std::runtime_error
{
    PlatformError(QString code, QString message, ChannelValue details);
    QString code;
    ChannelValue details;
};

// The other end has no handler for the channel, or does not know the method.
struct MissingImplementationError : std::runtime_error
{
    explicit MissingImplementationError(const QString &method);
};

// The message endpoint shared by the two ends of every channel of the process. Calls and
// replies travel as copies through the event loop: a handler never runs inside its caller's stack.
class ChannelMessenger : public QObject
{
    Q_OBJECT
public:
    enum class End { Host, App };
    using ReplyCallback = std::function<void(const MethodReply &)>;

    explicit ChannelMessenger(QObject *parent = nullptr);
    // Calls still waiting for their reply end with the error reply "closed" on a later turn.
    ~ChannelMessenger() override;

    // Installs the handler of `end` for `channel`; an empty handler removes it.
    void setHandler(End end, const QString &channel, MethodHandler handler);
    bool hasHandler(End end, const QString &channel) const;

    // Posts a call from `from` to the other end; `onReply` (if any) runs on a later turn.
    void send(End from,
              const QString &channel,
              const QString &method,
              const ChannelValue &arguments,
              ReplyCallback onReply = {});

private:
    QHash<QString, MethodHandler> handlers[2];
    QHash<quint64, ReplyCallback> pending; // by call
    quint64 lastCall = 0;
};

// One end of a named channel.
class MethodChannel
{
public:
    MethodChannel(QString name, ChannelMessenger *messenger, ChannelMessenger::End end);

    const QString &name() const { return channelName; }

    // Calls `method` on the other end. The value of a success reply is the result; an error reply
    // throws PlatformError, not-implemented throws MissingImplementationError.
    QCoro::Task<ChannelValue> invokeMethod(QString method, ChannelValue arguments = {}) const;

    // Sends a call whose reply nobody waits for.
    void notify(const QString &method, const ChannelValue &arguments) const;

    void setMethodCallHandler(MethodHandler handler) const;

private:
    struct ReplyAwaiter;
    QString channelName;
    QPointer<ChannelMessenger> messenger;
    ChannelMessenger::End end;
};
