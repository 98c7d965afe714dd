#pragma once

#include "channel/channel_value.h"
#include "measure/sample.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <map>
#include <optional>

// Download and upload of the adapters, in megabits per second.
struct TrafficRate
{
    double download = 0;
    double upload = 0;
    bool operator==(const TrafficRate &) const = default;
};

// Running byte totals of one interface.
struct InterfaceCounter
{
    qint64 received = 0;
    qint64 sent = 0;
    bool operator==(const InterfaceCounter &) const = default;
};

// Counters by interface index.
using InterfaceCounters = std::map<qint64, InterfaceCounter>;

// The rate between two readings `seconds` apart; none for the first reading, when an interface
// appeared or went away, or when a counter went back.
std::optional<TrafficRate>
interfaceRate(const InterfaceCounters &previous, const InterfaceCounters &current, double seconds);

// The counters of a "traffic" reply: a map of index to [received, sent]; other entries are skipped.
InterfaceCounters countersFromReply(const ChannelValue &reply);

// Adds `item` at the end and drops the oldest beyond `max`.
template <typename T> void appendCapped(QList<T> &list, T item, qsizetype max)
{
    list.append(std::move(item));
    if (list.size() > max)
        list.removeFirst();
}

// ---- what the dashboard shows, as text

// The value with `decimals` and the unit, or "—".
QString readoutText(std::optional<double> value, int decimals, const QString &unit);
// The median of every sample (none without answers) and the loss of every sample (none when nothing
// was sent): the ping and loss histories of a route card.
QList<std::optional<double>> pingHistory(const QList<Sample> &samples);
QList<std::optional<double>> lossHistory(const QList<Sample> &samples);
// The line under the traffic chart: the highest rates of the history; empty without one.
QString trafficPeakText(const QList<TrafficRate> &traffic);

// Replies over probes sent, clamped to 0 … 1; 0 without a sample or when nothing was sent.
double answerRatio(const std::optional<Sample> &sample);
// A result is good when at least two thirds of its probes answered.
bool goodResult(const std::optional<Sample> &sample);
// One measured result as the result views read it: measured, sent, replies, ratio, good, median
// and spread texts (1 decimal + " ms", or "—"), percent, values, the dial's status line and its
// screen-reader label.
QVariantMap sampleView(const std::optional<Sample> &sample);
