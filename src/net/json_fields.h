#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// Readers of one member of a JSON object that came from outside.

// The member when it is a text; none when the value is not an object, or the member is absent or
// of another type.
std::optional<QString> textMember(const nlohmann::ordered_json &object, const char *key);

// A value written as text: texts as they are, numbers and truth values written out, arrays and
// objects as compact JSON; the empty text for null.
QString textOf(const nlohmann::ordered_json &value);
