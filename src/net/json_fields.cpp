/*
 * Reads JSON values into Qt strings and answers a missing or mistyped member with none instead of
 * an exception.
 */
#include "net/json_fields.h"

using nlohmann::ordered_json;

std::optional<QString> textMember(const ordered_json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

QString textOf(const ordered_json &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // Indent -1 keeps the text on one line; the replace handler substitutes invalid UTF-8, where
    // the default one would throw.
    return QString::fromStdString(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}
