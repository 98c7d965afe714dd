/*
 * Converts between the plain settings and their JSON object, without touching files.
 * readSettingsValues() applies a document over existing values, and settingsValuesJson() goes the
 * other way. A wrong type for corner or opacity stops the reading, while the other keys fall back
 * quietly.
 */
#include "core/settings_file.h"

#include <algorithm>
#include <cmath>

using nlohmann::ordered_json;

int clampCorner(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, 3));
}

double clampOpacity(double value)
{
    // NaN fails both comparisons in std::clamp and would come out unchanged; saved, it would
    // become null, which the reader refuses.
    if (std::isnan(value))
        return 0.65;
    return std::clamp(value, minSettingsOpacity, maxSettingsOpacity);
}

std::optional<ordered_json> settingsDocument(const QByteArray &text)
{
    ordered_json json;
    try {
        json = ordered_json::parse(text.begin(), text.end());
    } catch (const ordered_json::exception &) {
        return std::nullopt;
    }
    if (!json.is_object())
        return std::nullopt;
    return json;
}

bool readSettingsValues(const ordered_json &json, SettingsValues &values)
{
    auto has = [&](const char *key) { return json.contains(key); };
    // A wrong type gives an empty engine, while a missing key leaves the value alone.
    if (has("engine"))
        values.engine = json["engine"].is_string() ? QString::fromStdString(json["engine"].get<std::string>())
                                                   : QString();
    // Only an explicit false turns this off; a missing key, null or the text "false" leaves it on.
    // shareUsage is the reverse and needs an explicit true.
    values.overlay = !(has("overlay") && json["overlay"].is_boolean() && !json["overlay"].get<bool>());
    values.shareUsage =
        has("shareUsage") && json["shareUsage"].is_boolean() && json["shareUsage"].get<bool>();
    values.autoUpdate =
        !(has("autoUpdate") && json["autoUpdate"].is_boolean() && !json["autoUpdate"].get<bool>());
    values.routeFailover =
        !(has("routeFailover") && json["routeFailover"].is_boolean() && !json["routeFailover"].get<bool>());
    if (has("seenReleaseVersion") && json["seenReleaseVersion"].is_string())
        values.seenRelease = QString::fromStdString(json["seenReleaseVersion"].get<std::string>());

    if (has("corner")) {
        const ordered_json &v = json["corner"];
        // The parser stores non-negative integers as unsigned. Capping before the narrowing makes
        // 4294967296 give 3, where a plain cast would give 0. Negative numbers take the next
        // branch, so -2 gives 0, and 2.0 is refused as a float.
        if (v.is_number_unsigned())
            values.corner = int(std::min<std::uint64_t>(v.get<std::uint64_t>(), 3));
        else if (v.is_number_integer())
            values.corner = clampCorner(v.get<std::int64_t>());
        else
            return false;
    }
    if (has("opacity")) {
        const ordered_json &v = json["opacity"];
        if (!v.is_number())
            return false;
        values.opacity = clampOpacity(v.get<double>());
    }
    return true;
}

ordered_json settingsValuesJson(const SettingsValues &values)
{
    ordered_json json = ordered_json::object();
    json["engine"] = values.engine.toStdString();
    json["overlay"] = values.overlay;
    json["corner"] = values.corner;
    json["opacity"] = values.opacity;
    json["shareUsage"] = values.shareUsage;
    json["autoUpdate"] = values.autoUpdate;
    json["routeFailover"] = values.routeFailover;
    // Left out when unset, since the reader takes only a string here.
    if (values.seenRelease)
        json["seenReleaseVersion"] = values.seenRelease->toStdString();
    return json;
}
