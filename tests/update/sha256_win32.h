/*
 * Hashes data through the Windows CNG provider: sha256Hex pulls blocks from a callback until no
 * more come, and sha256OfFile feeds it from a file it opens itself.
 */
#pragma once

// SHA-256 in lower-case hex through Windows' own provider, for the Windows setup tests.
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <functional>
#include <string>

namespace kestrix::wintest {

// `next` fills a buffer and gives the bytes it put there, 0 at the end; empty on failure.
inline std::string sha256Hex(const std::function<long long(char *, long long)> &next)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::string hex;
    // These calls return 0 on success. If the first fails, the second is skipped and hash stays
    // null, which the cleanup relies on.
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
        BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
        std::string buffer(1 << 16, '\0');
        bool ok = true;
        for (long long n; ok && (n = next(buffer.data(), (long long)buffer.size())) > 0;)
            ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(buffer.data()), ULONG(n), 0) == 0;
        unsigned char digest[32];
        if (ok && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0) {
            // Two hex digits and the terminator that snprintf adds.
            char two[3];
            for (unsigned char byte : digest) {
                std::snprintf(two, sizeof two, "%02x", byte);
                hex += two;
            }
        }
    }
    // The hash goes before the provider it was created from.
    if (hash)
        BCryptDestroyHash(hash);
    if (algorithm)
        BCryptCloseAlgorithmProvider(algorithm, 0);
    return hex;
}

inline std::string sha256OfFile(const std::wstring &path)
{
    // Sharing only reading makes the open fail while someone holds the file for writing, and keeps
    // new writers out during the hashing.
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    const std::string hex = sha256Hex([&](char *data, long long size) -> long long {
        DWORD got = 0;
        return ::ReadFile(file, data, DWORD(size), &got, nullptr) ? got : -1;
    });
    ::CloseHandle(file);
    return hex;
}

} // namespace kestrix::wintest
