#pragma once

#include <QByteArray>

#include <optional>

// Seals secrets for the current user on Linux (the counterpart of Windows data protection).
class SecretSealer
{
public:
    std::optional<QByteArray> seal(const QByteArray &plain);
    std::optional<QByteArray> unseal(const QByteArray &sealed);
};
