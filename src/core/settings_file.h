#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The plain values of the settings file.
struct SettingsValues
{
    QString engine;
    bool overlay = true;
    int corner = 1;
    double opacity = 0.65;
    bool shareUsage = false;
    bool autoUpdate = true;
    std::optional<QString> seenRelease;
    bool routeFailover = true; // the dead active route is replaced on its local ports

    bool operator==(const SettingsValues &) const = default;
};

inline constexpr double minSettingsOpacity = 0.25;
inline constexpr double maxSettingsOpacity = 1.0;

int clampCorner(qint64 value);     // 0..3
double clampOpacity(double value); // 0.25..1.0; NaN gives the initial 0.65

// The file's text as a JSON object; none when it is not one.
std::optional<nlohmann::ordered_json> settingsDocument(const QByteArray &text);
// Reads the plain keys of the document over `values`. False when a value of the wrong type for
// "corner" or "opacity" ended the loading there (the lists are then not read either).
bool readSettingsValues(const nlohmann::ordered_json &json, SettingsValues &values);
// The document of the values, the plain keys in file order.
nlohmann::ordered_json settingsValuesJson(const SettingsValues &values);
