/*
 * Carries method calls between two ends, host and app, and brings replies back through the event
 * loop. send() looks up the opposite end's handler in a later turn and, if a reply is wanted,
 * delivers it in another turn under the call's number. MethodChannel binds a name and an end to
 * this, and invokeMethod() lets a coroutine await the reply, turning failures into exceptions.
 */
#include "channel/method_channel.h"

#include <QTimer>

#include <memory>

MethodReply MethodReply::success(ChannelValue value)
{
    MethodReply r;
    r.kind = Kind::Success;
    r.value = std::move(value);
    return r;
}

MethodReply MethodReply::error(QString code, QString message, ChannelValue details)
{
    MethodReply r;
    r.kind = Kind::Error;
    r.code = std::move(code);
    r.message = std::move(message);
    r.details = std::move(details);
    return r;
}

MethodReply MethodReply::notImplemented()
{
    return {};
}

PlatformError::PlatformError(QString errorCode, QString message, ChannelValue errorDetails)
    : std::runtime_error(message.toStdString()), code(std::move(errorCode)), details(std::move(errorDetails))
{
}

MissingImplementationError::MissingImplementationError(const QString &method)
    : std::runtime_error("No implementation found for method " + method.toStdString())
{
}

ChannelMessenger::ChannelMessenger(QObject *parent) : QObject(parent) {}

// Open calls are answered rather than dropped, so a coroutine waiting in invokeMethod() resumes
// and gets a PlatformError with code "closed".
ChannelMessenger::~ChannelMessenger()
{
    // Posted without a context object: they run after this messenger is gone.
    const MethodReply closed = MethodReply::error(QStringLiteral("closed"), QStringLiteral("Channel closed"));
    for (ReplyCallback &callback : pending)
        QTimer::singleShot(0, [callback = std::move(callback), closed] { callback(closed); });
}

// An empty handler removes the entry, and later calls to that end are answered as not implemented.
void ChannelMessenger::setHandler(End end, const QString &channel, MethodHandler handler)
{
    if (handler)
        handlers[int(end)].emplace(channel, std::move(handler));
    else
        handlers[int(end)].remove(channel);
}

bool ChannelMessenger::hasHandler(End end, const QString &channel) const
{
    return handlers[int(end)].contains(channel);
}

void ChannelMessenger::send(End from,
                            const QString &channel,
                            const QString &method,
                            const ChannelValue &arguments,
                            ReplyCallback onReply)
{
    const End to = from == End::Host ? End::App : End::Host;
    // 0 marks a call whose sender wants no reply; the handler still runs, but its answer is
    // dropped.
    const quint64 call = onReply ? ++lastCall : 0;
    if (onReply)
        pending.emplace(call, std::move(onReply));
    // Posted even when the handler is at hand, so send() returns before the handler or callback
    // runs. With this as context, Qt drops the posted call if the messenger is destroyed first.
    QTimer::singleShot(0, this, [this, to, channel, method, arguments, call] {
        // Looked up when the call arrives: a handler removed meanwhile is gone.
        const MethodHandler handler = handlers[int(to)].value(channel);
        const MethodReply reply = handler ? handler(method, arguments) : MethodReply::notImplemented();
        if (call != 0)
            QTimer::singleShot(0, this, [this, call, reply] {
                // take() removes the callback before it runs, so it is called at most once and the
                // destructor does not find it again.
                if (const ReplyCallback callback = pending.take(call))
                    callback(reply);
            });
    });
}

MethodChannel::MethodChannel(QString name, ChannelMessenger *endpoint, ChannelMessenger::End side)
    : channelName(std::move(name)), messenger(endpoint), end(side)
{
}

// Suspends a coroutine until the reply arrives. The state is shared with the posted callback,
// which keeps it alive on its own.
struct MethodChannel::ReplyAwaiter
{
    struct State
    {
        std::optional<MethodReply> reply;
        std::coroutine_handle<> waiting;
    };

    const MethodChannel *channel;
    QString method;
    ChannelValue arguments;
    std::shared_ptr<State> state = std::make_shared<State>();

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        state->waiting = handle;
        if (!channel->messenger) {
            // Without a messenger the call still resumes from the event loop and ends in
            // MissingImplementationError, like an unhandled one.
            state->reply = MethodReply::notImplemented();
            // qt-false-positive(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object it makes
            QTimer::singleShot(0, [s = state] { s->waiting.resume(); });
            return;
        }
        channel->messenger->send(channel->end, channel->channelName, method, arguments,
                                 [s = state](const MethodReply &reply) {
                                     // Stored before resuming, because resume() runs straight into
                                     // await_resume(), which reads it.
                                     s->reply = reply;
                                     s->waiting.resume();
                                 });
    }

    MethodReply await_resume() { return state->reply.value_or(MethodReply::notImplemented()); } // set by then
};

// The parameters are taken by value because the coroutine goes on using them after the caller's
// expression may have ended.
QCoro::Task<ChannelValue> MethodChannel::invokeMethod(QString method, ChannelValue arguments) const
{
    // A named awaiter: GCC 12 mishandles a temporary one that owns resources.
    ReplyAwaiter awaiter{this, method, arguments};
    const MethodReply reply = co_await awaiter;
    switch (reply.kind) {
    case MethodReply::Kind::Success:
        co_return reply.value;
    case MethodReply::Kind::Error:
        throw PlatformError(reply.code, reply.message, reply.details);
    case MethodReply::Kind::NotImplemented:
        break;
    }
    throw MissingImplementationError(method);
}

void MethodChannel::notify(const QString &method, const ChannelValue &arguments) const
{
    // No callback is passed, so a missing handler goes unnoticed here.
    if (messenger)
        messenger->send(end, channelName, method, arguments);
}

void MethodChannel::setMethodCallHandler(MethodHandler handler) const
{
    if (messenger)
        messenger->setHandler(end, channelName, std::move(handler));
}
