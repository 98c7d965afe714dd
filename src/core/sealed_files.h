#pragma once

#include "core/lifetime.h"
#include "core/state_files.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

class MethodChannel;

// The host sealed nothing: protection failed, or the bytes were empty or too long.
struct ProtectionError : std::runtime_error
{
    ProtectionError() : std::runtime_error("DPAPI unavailable") {}
};

// A sealed file that unsealed into something other than UTF-8 JSON.
struct SealedFormatError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// State files that hold secrets: the plain bytes are compact JSON in UTF-8, sealed by the host
// ("protect"/"unprotect" on the channel) before they are written; the file holds exactly the sealed
// bytes.
class SealedFiles
{
public:
    // `existence` ends when the files and the channel go.
    SealedFiles(StateFiles &files, const MethodChannel &channel, Lifetime existence);

    // The sealed bytes of `value`; throws ProtectionError.
    QCoro::Task<QByteArray> seal(nlohmann::ordered_json value);
    // Seals and writes; throws ProtectionError or FileError. A write whose sealing has ended completes
    // even while the program shuts down, as long as the files exist.
    QCoro::Task<> protect(QString name, nlohmann::ordered_json value);
    // None when the file is missing or the host unseals nothing; throws SealedFormatError when the
    // plain bytes are not UTF-8 JSON.
    QCoro::Task<std::optional<nlohmann::ordered_json>> unprotect(QString name);

private:
    StateFiles &files;
    const MethodChannel &channel;
    Lifetime existence;
};
