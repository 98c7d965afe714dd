/*
 * Holds the stateless arithmetic and wording behind the dashboard. A channel reply becomes byte
 * counters, and two such readings become one rate; probe samples become chart points, texts and
 * the map for the result views. Values that cannot be worked out travel as empty optionals, which
 * the text functions show as a dash.
 */
#include "dashboard/dashboard_monitor.h"

#include <algorithm>

std::optional<TrafficRate>
interfaceRate(const InterfaceCounters &previous, const InterfaceCounters &current, double seconds)
{
    // Written as !(seconds > 0) so that NaN is refused too. Equal sizes, together with finding
    // each earlier index below, mean that both readings cover the same interfaces.
    if (!(seconds > 0) || previous.empty() || previous.size() != current.size())
        return std::nullopt;
    qint64 received = 0;
    qint64 sent = 0;
    for (const auto &[index, before] : previous) {
        const auto now = current.find(index);
        if (now == current.end())
            return std::nullopt;
        // One counter that went back voids the whole rate, since a negative difference would
        // distort the sum.
        if (now->second.received < before.received || now->second.sent < before.sent)
            return std::nullopt;
        received += now->second.received - before.received;
        sent += now->second.sent - before.sent;
    }
    // Bytes become megabits per second: 2,500,000 bytes in 2 s give 2,500,000 × 8 / 2 / 1e6 = 10.
    return TrafficRate{double(received) * 8 / seconds / 1e6, double(sent) * 8 / seconds / 1e6};
}

InterfaceCounters countersFromReply(const ChannelValue &reply)
{
    // An unusable reply yields an empty map, from which interfaceRate makes no rate.
    InterfaceCounters counters;
    if (!reply.isMap())
        return counters;
    for (const auto &[key, value] : reply.toMap()) {
        if (!key.isInteger() || !value.isList())
            continue;
        const ChannelValue::List &pair = value.toList();
        if (pair.size() != 2 || !pair[0].isInteger() || !pair[1].isInteger())
            continue;
        counters[key.toInteger()] = InterfaceCounter{pair[0].toInteger(), pair[1].toInteger()};
    }
    return counters;
}

QString readoutText(std::optional<double> value, int decimals, const QString &unit)
{
    if (!value)
        return QStringLiteral("—");
    return QString(QString::number(*value, 'f', decimals) + u' ' + unit);
}

QList<std::optional<double>> pingHistory(const QList<Sample> &samples)
{
    // One entry per sample, empty or not, keeps the ping and loss of a sample at the same index.
    QList<std::optional<double>> points;
    for (const Sample &s : samples)
        points.append(s.median());
    return points;
}

QList<std::optional<double>> lossHistory(const QList<Sample> &samples)
{
    QList<std::optional<double>> points;
    for (const Sample &s : samples)
        points.append(s.sent > 0 ? std::optional<double>(s.loss()) : std::nullopt);
    return points;
}

QString trafficPeakText(const QList<TrafficRate> &traffic)
{
    if (traffic.isEmpty())
        return {};
    // The two peaks are sought separately and may come from different readings.
    double download = 0;
    double upload = 0;
    for (const TrafficRate &r : traffic) {
        download = std::max(download, r.download);
        upload = std::max(upload, r.upload);
    }
    return QString(QStringLiteral("بیشینهٔ همین بازه · دریافت ") + QString::number(download, 'f', 2) +
                   QStringLiteral(" و ارسال ") + QString::number(upload, 'f', 2) + QStringLiteral(" Mbps"));
}

double answerRatio(const std::optional<Sample> &sample)
{
    if (!sample || sample->sent <= 0)
        return 0.0;
    return std::clamp(double(sample->replies()) / double(sample->sent), 0.0, 1.0);
}

bool goodResult(const std::optional<Sample> &sample)
{
    // Whole numbers avoid rounding at the limit: 2 replies of 3 compare 6 >= 6 and pass, 1 of 3
    // compares 3 >= 6 and fails.
    return sample && sample->sent > 0 && std::min(sample->replies(), sample->sent) * 3 >= sample->sent * 2;
}

QVariantMap sampleView(const std::optional<Sample> &sample)
{
    const double ratio = answerRatio(sample);
    const std::optional<double> median = sample ? sample->median() : std::nullopt;
    const QString medianText =
        median ? QString(QString::number(*median, 'f', 1) + QStringLiteral(" ms")) : QStringLiteral("—");
    const QString status = sample ? QString(QString::number(sample->replies()) + QStringLiteral(" از ") +
                                            QString::number(sample->sent) + QStringLiteral(" پاسخ"))
                                  : QStringLiteral("آزمون نشده");
    // The screen reader gets words where the eye gets a dash.
    const QString spoken = median ? medianText : QStringLiteral("زمان پاسخ در دسترس نیست");
    QVariantList values;
    if (sample)
        for (const double v : sample->values)
            values.append(v);
    // Without a sample ratio and percent are 0, so measured is what tells an untested target from
    // one that did not answer. Two replies of three give 67%.
    return {
        {QStringLiteral("measured"), sample.has_value()},
        {QStringLiteral("sent"), sample ? sample->sent : 0},
        {QStringLiteral("replies"), sample ? sample->replies() : 0},
        {QStringLiteral("ratio"), ratio},
        {QStringLiteral("good"), goodResult(sample)},
        {QStringLiteral("median"), median ? QString::number(*median, 'f', 1) : QStringLiteral("—")},
        {QStringLiteral("medianText"), medianText},
        {QStringLiteral("spreadText"),
         sample ? QString(QString::number(sample->spread(), 'f', 1) + QStringLiteral(" ms"))
                : QStringLiteral("—")},
        {QStringLiteral("percent"), QString(QString::number(qRound(ratio * 100)) + u'%')},
        {QStringLiteral("values"), values},
        {QStringLiteral("status"), status},
        {QStringLiteral("accessibleName"), QString(spoken + QStringLiteral(" · ") + status)},
        {QStringLiteral("answers"),
         sample ? QString(QString::number(sample->replies()) + QStringLiteral(" پاسخ از ") +
                          QString::number(sample->sent) + QStringLiteral(" آزمون"))
                : QString()},
    };
}
