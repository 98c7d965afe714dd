#pragma once

#include "routes/game_routes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// The engine programs a route can run on. Xray is the one the program ships; Debian's v2ray (4.x)
// reads an older dialect and lacks some of Xray's protocols.
enum class EngineKind { xray, v2ray };

// How engine paths are read: Windows' drive letters and "xray.exe", or absolute POSIX paths.
enum class PathStyle { windows, posix };
#ifdef Q_OS_WIN
inline constexpr PathStyle hostPathStyle = PathStyle::windows;
#else
inline constexpr PathStyle hostPathStyle = PathStyle::posix;
#endif

// The kind an engine path names by its file name: "xray.exe" (any case) after a drive letter and a
// slash or backslash on Windows; an absolute path ending in "xray" or "v2ray" elsewhere. None for any
// other path; the file itself is not looked at.
std::optional<EngineKind> engineKind(const QString &path, PathStyle style = hostPathStyle);
// An absolute path to an existing file of an engine's name.
bool usableEnginePath(const QString &path);
// "Xray" or "V2Ray".
QString engineName(EngineKind kind);

// The engine used when the user has chosen none: "engine/xray.exe" ("engine/xray" elsewhere) in
// `programDir`; on other systems than Windows then an "xray", then a "v2ray" in the folders of
// `searchPath` (the PATH when empty). None when there is none.
std::optional<QString> findDefaultEngine(const QString &programDir, const QStringList &searchPath = {});

// What in `outbound` only Xray carries: v2ray 4.x refuses it, or ignores it and sends something the
// server does not expect. A short English name ("REALITY", "gRPC", ...); none when v2ray carries the
// route as Xray would.
std::optional<QString> xrayOnlyFeature(const nlohmann::ordered_json &outbound);
// Whether an engine of `kind` can carry the route.
bool engineCarries(EngineKind kind, const nlohmann::ordered_json &outbound);
// What a route card and the command line say of a route that needs Xray.
QString needsXrayText();

// The configuration the engine reads on its standard input, as compact JSON text, in its own dialect.
QByteArray engineConfiguration(EngineKind kind,
                               const nlohmann::ordered_json &outbound,
                               int socksPort,
                               std::optional<int> tunnelPort,
                               const std::optional<RouteTarget> &target);
// The engine's arguments: it reads its configuration as JSON from standard input.
QStringList engineArguments(EngineKind kind);
