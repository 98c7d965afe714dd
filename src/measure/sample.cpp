/*
 * Derives median, spread, loss and a combined score from one measurement, relying on the order the
 * constructor sorts.
 */
#include "measure/sample.h"

#include <algorithm>

// Members initialise in declaration order: `sorted` must copy the list before `values` takes it.
Sample::Sample(QList<double> measured, qint64 sentCount)
    : sent(sentCount), sorted(measured), values(std::move(measured))
{
    std::sort(sorted.begin(), sorted.end());
}

std::optional<double> Sample::median() const
{
    const qsizetype n = sorted.size();
    if (n == 0)
        return std::nullopt;
    // 10, 20 gives 15; 10, 20, 40 gives 20.
    return (sorted[(n - 1) / 2] + sorted[n / 2]) / 2;
}

double Sample::spread() const
{
    return sorted.size() < 2 ? 0.0 : sorted.last() - sorted.first();
}

double Sample::loss() const
{
    if (sent == 0)
        return 0.0;
    return double((sent - replies()) * 100) / double(sent);
}

double Sample::score() const
{
    return median().value_or(2500.0) + loss() * 14 + spread() * 0.3;
}
