#pragma once

// How the measuring commands print a Sample: milliseconds and scores with 3 decimals, loss with 1,
// in text and in JSON alike.

#include "measure/sample.h"

#include <QString>

#include <nlohmann/json.hpp>

inline QString milliseconds(double value)
{
    return QString::number(value, 'f', 3);
}

// "median 12.345 ms, spread 1.000 ms, loss 0.0%, score 12.645"
inline QString sampleLine(const Sample &sample)
{
    const std::optional<double> median = sample.median();
    return QString("median %1, spread %2 ms, loss %3%, score %4")
        .arg(median ? milliseconds(*median) + " ms" : QString("-"), milliseconds(sample.spread()),
             QString::number(sample.loss(), 'f', 1), QString::number(sample.score(), 'f', 3));
}

// `value` rounded to `decimals` places: the number the text output shows.
inline double rounded(double value, int decimals)
{
    return QString::number(value, 'f', decimals).toDouble();
}

inline nlohmann::ordered_json sampleJson(const Sample &sample)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["sent"] = sample.sent;
    j["replies"] = sample.replies();
    j["values"] = nlohmann::ordered_json::array();
    for (const double v : sample.values)
        j["values"].push_back(rounded(v, 3));
    const std::optional<double> median = sample.median();
    j["median"] = median ? nlohmann::ordered_json(rounded(*median, 3)) : nlohmann::ordered_json(nullptr);
    j["spread"] = rounded(sample.spread(), 3);
    j["loss"] = rounded(sample.loss(), 1);
    j["score"] = rounded(sample.score(), 3);
    return j;
}
