#pragma once

// How the measuring subcommands print a Sample.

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

inline nlohmann::ordered_json sampleJson(const Sample &sample)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["sent"] = sample.sent;
    j["replies"] = sample.replies();
    j["values"] = nlohmann::ordered_json::array();
    for (const double v : sample.values)
        j["values"].push_back(v);
    const std::optional<double> median = sample.median();
    j["median"] = median ? nlohmann::ordered_json(*median) : nlohmann::ordered_json(nullptr);
    j["spread"] = sample.spread();
    j["loss"] = sample.loss();
    j["score"] = sample.score();
    return j;
}
