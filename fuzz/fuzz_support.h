#pragma once
// Helpers shared by the libFuzzer targets.
#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace fuzz {

// Ends the run with `message` when a property does not hold; libFuzzer keeps the input.
inline void check(bool condition, const char *message)
{
    if (!condition) {
        std::fprintf(stderr, "property violated: %s\n", message);
        std::abort();
    }
}

inline QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// JSON text as the product reads it (strict UTF-8); none when it is not JSON.
inline std::optional<nlohmann::ordered_json> jsonOf(const QByteArray &bytes)
{
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace fuzz
