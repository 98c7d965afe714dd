#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

struct FileError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The folder of all state files: "Ferrowin Kestrix" inside LOCALAPPDATA when that is set; otherwise
// the system's temporary folder on Windows and the user's own data folder elsewhere.
QString kestrixData();

// Writes `bytes` to `path` + ".tmp", flushes it to disk and renames it over `path`. Creates the
// folder first (owner-only on POSIX); files are owner-only too. Throws FileError; the old file
// stays as it was on any failure.
void writeAtomically(const QString &path, const QByteArray &bytes);
