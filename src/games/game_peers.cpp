/*
 * Turns the host's peer reply into TCP route targets, dropping unusable entries and repeats while
 * keeping the order of the reply.
 */
#include "games/game_peers.h"

#include "measure/network.h"

namespace {
std::optional<RouteTarget> peerOf(const ChannelValue &element)
{
    // One bad entry yields nothing here and doesn't spoil the rest of the list.
    if (!element.isMap())
        return std::nullopt;
    const ChannelValue hostValue = element.value(QStringLiteral("host"));
    const QString host = hostValue.isString() ? hostValue.toString().trimmed() : QString();
    const ChannelValue portValue = element.value(QStringLiteral("port"));
    QString portText;
    // Numbers become text so that both forms pass the same parse and range check. A port of
    // another type leaves the text empty, and toInt then reports failure.
    if (portValue.isInteger())
        portText = QString::number(portValue.toInteger());
    else if (portValue.isString())
        portText = portValue.toString().trimmed();
    bool ok = false;
    const int port = portText.toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535 || !validHost(host))
        return std::nullopt;
    return RouteTarget{host, port, RouteTransport::tcp};
}
} // namespace

QList<RouteTarget> peersOfReply(const ChannelValue &reply)
{
    QList<RouteTarget> found;
    const ChannelValue list = reply.value(QStringLiteral("peers"));
    if (!list.isList())
        return found;
    for (const ChannelValue &element : list.toList())
        if (std::optional<RouteTarget> target = peerOf(element); target && !found.contains(*target))
            found.append(*target);
    return found;
}
