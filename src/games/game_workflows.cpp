// Game workflows of KestrixController.
#include "kestrix/build_config.h"
#include "core/controller.h"
#include "measure/network.h"

#include <QRegularExpression>
#include <QUrl>

QCoro::Task<> KestrixController::_monitor()
{
    co_return; // no game monitor yet
}

// Builds a game from JSON, or nothing when name, exe or host is missing, isn't text or fails its
// check. Cover and slug are optional.
std::optional<GameEntry> KestrixController::_game(const ordered_json &value) const
{
    if (!value.is_object())
        return std::nullopt;
    auto text = [&](const char *key) -> std::optional<QString> {
        const auto found = value.find(key);
        if (found == value.end() || !found->is_string())
            return std::nullopt;
        return QString::fromStdString(found->get<std::string>());
    };
    const std::optional<QString> name = text("name"), exe = text("exe"), host = text("host");
    if (!name || !exe || !host)
        return std::nullopt;

    GameEntry entry;
    entry.name = name->trimmed();
    entry.host = host->trimmed();
    // Lower-casing comes first so that the suffix test catches any spelling: "CS2.EXE" becomes
    // "cs2".
    entry.exe = exe->trimmed().toLower();
    if (entry.exe.endsWith(".exe"))
        entry.exe.chop(4);
    // Anchored, so the whole exe must fit; a path with a slash or backslash fails.
    static const QRegularExpression exePattern(QRegularExpression::anchoredPattern("[a-z0-9_. -]{1,80}"));
    if (entry.name.isEmpty() || entry.name.size() > 60 || !validHost(entry.host) ||
        !exePattern.match(entry.exe).hasMatch())
        return std::nullopt;

    // An unsuitable cover is left out and the game is kept. Only https addresses on the service
    // host under /uploads/ are taken.
    const QUrl cover(text("cover").value_or(QString()), QUrl::StrictMode);
    if (cover.isValid() && cover.scheme() == "https" && cover.host() == kestrix::build::serviceHost &&
        cover.path().startsWith("/uploads/"))
        entry.cover = cover.toString();
    entry.slug = text("slug").value_or(QString());
    return entry;
}
