#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

// A session answer that cannot be taken: tokens missing or of the wrong type, or an access token
// without a usable "sub".
struct AccountError : std::runtime_error
{
    AccountError() : std::runtime_error("Invalid account") {}
};

// The host sealed nothing: protection failed, or the bytes were empty or too long.
struct ProtectionError : std::runtime_error
{
    ProtectionError() : std::runtime_error("DPAPI unavailable") {}
};

// The "sub" claim of an access token of three dot-separated parts: 1 to 64 characters of A-Z, a-z,
// 0-9, "_" and "-". None for anything else. Neither signature nor expiry is checked.
std::optional<QString> accessTokenSubject(const QString &token);
