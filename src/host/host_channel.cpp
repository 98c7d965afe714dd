/*
 * Answers the application's method calls by looking the name up in a table and running the
 * matching member with the arguments wrapped for reading by key. The members check their input,
 * ask the native services and turn the result into a channel value. In the other direction it
 * sends window visibility and changes of the motion preference as notifications. The message
 * handler and the preference's change handler both hold this object's address, so both are removed
 * on destruction.
 */
#include "host/host_channel.h"

#include "host/host_arguments.h"
#include "host/motion_preference.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace {
using Method = ChannelValue (HostChannel::*)(const HostArguments &);

bool reportedPeer(const TcpConnection &c)
{
    // An address with a scope has meaning only together with its interface, and the reply carries
    // just host and port.
    if (c.port <= 0 || c.port > 65535 || (c.ipv6 && c.scope != 0))
        return false;
    // Loopback connections stay on this machine, so they are no peers.
    return c.host != "::1" && !(c.host.size() > 3 && c.host.startsWith("127."));
}
} // namespace

HostChannel::HostChannel(ChannelMessenger *messenger, NativeServices *services)
    : channel(hostChannelName, messenger, ChannelMessenger::End::Host), native(services)
{
    channel.setMethodCallHandler(
        [this](const QString &method, const ChannelValue &arguments) { return handle(method, arguments); });
}

HostChannel::~HostChannel()
{
    // The preference may live longer than this object, and its handler would then call into a
    // destroyed channel.
    setMotionPreference(nullptr);
    channel.setMethodCallHandler({});
    // qt-false-positive(clang-analyzer-cplusplus.NewDelete): QPointer's weak count is shared, not freed
}

void HostChannel::sendWindowVisible(bool visible) const
{
    channel.notify("windowVisible", visible);
}

void HostChannel::setMotionPreference(MotionPreference *preference)
{
    // The old preference lets go first; otherwise it would go on sending its changes after being
    // replaced.
    if (motion)
        motion->setChangeHandler({});
    motion = preference;
    if (motion)
        motion->setChangeHandler([this](bool reduced) { channel.notify("reducedMotion", reduced); });
}

MethodReply HostChannel::handle(const QString &method, const ChannelValue &arguments)
{
    static const QHash<QString, Method> methods = {
        {"protect", &HostChannel::protect},
        {"unprotect", &HostChannel::unprotect},
        {"foreground", &HostChannel::foreground},
        {"gamePeers", &HostChannel::gamePeers},
        {"traffic", &HostChannel::traffic},
        {"selectConfig", &HostChannel::selectConfig},
        {"overlay", &HostChannel::overlay},
        {"hide", &HostChannel::hide},
        {"quit", &HostChannel::quit},
        {"watch", &HostChannel::watch},
        {"reducedMotion", &HostChannel::reducedMotion},
    };
    // An unknown name gives a null member pointer, which must be tested before the call.
    const Method m = methods.value(method);
    if (!m)
        return MethodReply::notImplemented();
    return MethodReply::success((this->*m)(HostArguments(arguments)));
}

ChannelValue HostChannel::seal(const QByteArray &bytes, bool sealing)
{
    // The limit is inclusive: 524288 bytes are passed on, 524289 give null. It holds for the input
    // in both directions, and for the result only when sealing.
    if (bytes.isEmpty() || bytes.size() > sealLimit)
        return {};
    const std::optional<QByteArray> result = native->sealBytes(bytes, sealing);
    // Sealed bytes over the limit could never be unsealed again.
    if (!result || (sealing && result->size() > sealLimit))
        return {};
    return *result;
}

QString HostChannel::programOf(qint64 pid)
{
    // This program's own process counts as no program, so an empty name is the answer while its
    // window is in front.
    if (pid <= 0 || pid == QCoreApplication::applicationPid())
        return {};
    return native->programName(pid);
}

ChannelValue HostChannel::protect(const HostArguments &arguments)
{
    return seal(arguments.bytes("bytes"), true);
}

ChannelValue HostChannel::unprotect(const HostArguments &arguments)
{
    return seal(arguments.bytes("bytes"), false);
}

ChannelValue HostChannel::foreground(const HostArguments &)
{
    return programOf(native->foregroundProcess());
}

ChannelValue HostChannel::gamePeers(const HostArguments &arguments)
{
    const QString exe = arguments.text("exe");
    // Needed before the comparison below: programOf gives an empty string for no process or our
    // own, and an empty `exe` would match it.
    if (exe.isEmpty())
        return ChannelValue::Map{};
    const qint64 pid = native->foregroundProcess();
    // Connections are listed only while the named program is in front, and the names must be equal
    // to the letter.
    if (programOf(pid) != exe)
        return ChannelValue::Map{};
    ChannelValue::List peers;
    for (const TcpConnection &c : native->tcpConnections(pid)) {
        // Counts the peers already accepted, so connections that were filtered out do not use up
        // the limit.
        if (peers.size() == peerLimit)
            break;
        if (reportedPeer(c))
            peers.push_back(ChannelValue{{"host", c.host}, {"port", qint32(c.port)}});
    }
    return ChannelValue{{"pid", pid}, {"peers", std::move(peers)}};
}

ChannelValue HostChannel::traffic(const HostArguments &)
{
    const std::optional<QList<InterfaceTraffic>> table = native->interfaceTraffic();
    // A table that could not be read gives null, while an empty table gives an empty map.
    if (!table)
        return {};
    ChannelValue::Map entries;
    for (const InterfaceTraffic &row : *table) {
        ChannelValue counters = ChannelValue::List{row.received, row.sent};
        const ChannelValue key(row.index);
        // The map is filled as a list of pairs, so duplicates have to be found by hand. Rows for
        // index 3 with 10/20 and then 50/60 leave one entry, 3 with 50/60.
        auto same =
            std::find_if(entries.begin(), entries.end(), [&](const auto &e) { return e.first == key; });
        if (same != entries.end())
            same->second = std::move(counters); // a repeated index keeps the later row
        else
            entries.emplace_back(key, std::move(counters));
    }
    return entries;
}

ChannelValue HostChannel::selectConfig(const HostArguments &)
{
    return native->chooseConfigFile();
}

ChannelValue HostChannel::overlay(const HostArguments &arguments)
{
    OverlayState state;
    state.title = arguments.text("title");
    // An empty or missing title is the request to hide the overlay; the other arguments are then
    // not read.
    if (state.title.isEmpty()) {
        native->hideOverlay();
        return {};
    }
    const double opacity = arguments.real("opacity", 0.65);
    // NaN is caught first because clamp would let it through, as its comparisons with NaN are
    // false. Otherwise 0.1 becomes 0.25 and 3.0 becomes 1.0.
    state.opacity = std::isnan(opacity) ? 0.65 : std::clamp(opacity, 0.25, 1.0);
    state.corner = arguments.integer("corner", 1);
    // -1 keeps an absent value apart from a real 0, here and for the ping.
    state.loss = arguments.integer("loss", -1);
    state.ping = arguments.integer("ping", -1);
    state.proxy = arguments.truth("proxy");
    native->showOverlay(state);
    return {};
}

ChannelValue HostChannel::hide(const HostArguments &)
{
    native->hideWindow();
    return {};
}

ChannelValue HostChannel::quit(const HostArguments &)
{
    native->quit();
    return {};
}

ChannelValue HostChannel::watch(const HostArguments &arguments)
{
    const qint32 pid = arguments.integer("pid", 0);
    // A missing pid reads as 0 and answers false without reaching the native side.
    return pid >= 1 && native->watchProcess(pid);
}

ChannelValue HostChannel::reducedMotion(const HostArguments &)
{
    // The null test comes first, since a preference need not have been set.
    return motion && motion->reduced();
}
