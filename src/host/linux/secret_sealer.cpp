#include "host/linux/secret_sealer.h"

#include "host/linux/sodium_sealer.h"

// libsodium secretbox under a key in the user's configuration folder (see sodium_sealer.h).
std::optional<QByteArray> SecretSealer::seal(const QByteArray &plain)
{
    return SodiumSealer().seal(plain);
}

std::optional<QByteArray> SecretSealer::unseal(const QByteArray &sealed)
{
    return SodiumSealer().unseal(sealed);
}
