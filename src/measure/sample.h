#pragma once

#include <QList>

#include <optional>

// Round-trip times of one measurement, in milliseconds, and how many probes were sent.
class Sample
{
public:
    Sample() = default; // the nothing-measured sample
    Sample(QList<double> values, qint64 sent);

    qint64 sent = 0;
    QList<double> sorted; // ascending
    QList<double> values; // in measurement order

    qint64 replies() const { return sorted.size(); }
    std::optional<double> median() const;
    double spread() const;
    double loss() const;  // percentage of probes without a reply
    double score() const; // lower is better

    bool operator==(const Sample &) const = default;
};
