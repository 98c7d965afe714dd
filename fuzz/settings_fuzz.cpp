// libFuzzer target: the settings file with its plain values and the lists of saved resolvers and the
// user's games. What it reads, written again and read once more, gives the same values.
#include "core/settings_file.h"
#include "dns/resolver.h"
#include "fuzz/fuzz_support.h"
#include "games/games.h"

using fuzz::check;
using nlohmann::ordered_json;

namespace {

struct Loaded
{
    SettingsValues values;
    QList<Resolver> resolvers;
    QList<GameEntry> games;
};

// Reads as the program does: the plain keys, then each list in turn until a value of the wrong type.
std::optional<Loaded> load(const QByteArray &text)
{
    const std::optional<ordered_json> json = settingsDocument(text);
    if (!json)
        return std::nullopt;
    Loaded loaded;
    if (!readSettingsValues(*json, loaded.values))
        return loaded;
    if (json->contains("resolvers")) {
        if (!json->at("resolvers").is_array())
            return loaded;
        for (const ordered_json &element : json->at("resolvers"))
            if (std::optional<Resolver> r = Resolver::fromJson(element))
                loaded.resolvers.append(*r);
    }
    if (json->contains("games")) {
        if (!json->at("games").is_array())
            return loaded;
        for (const ordered_json &element : json->at("games"))
            if (std::optional<GameEntry> g = gameFromJson(element))
                loaded.games.append(*g);
    }
    return loaded;
}

QByteArray written(const Loaded &loaded)
{
    ordered_json json = settingsValuesJson(loaded.values);
    ordered_json resolvers = ordered_json::array();
    for (const Resolver &r : loaded.resolvers)
        resolvers.push_back(r.toJson());
    ordered_json games = ordered_json::array();
    for (const GameEntry &g : loaded.games)
        games.push_back(storedGameJson(g));
    json["resolvers"] = std::move(resolvers);
    json["games"] = std::move(games);
    return QByteArray::fromStdString(json.dump());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<Loaded> loaded = load(fuzz::bytesOf(data, size));
    if (!loaded)
        return 0;
    const SettingsValues &v = loaded->values;
    check(v.corner >= 0 && v.corner <= 3, "corner within 0..3");
    check(v.opacity >= minSettingsOpacity && v.opacity <= maxSettingsOpacity, "opacity within 0.25..1");

    const std::optional<Loaded> again = load(written(*loaded));
    check(again.has_value(), "a written settings file reads back");
    check(again->values == v, "written plain values read back unchanged");
    check(again->resolvers == loaded->resolvers, "written resolvers read back unchanged");
    check(again->games.size() == loaded->games.size(), "every written game reads back");
    for (qsizetype i = 0; i < loaded->games.size(); ++i) {
        GameEntry kept = loaded->games[i];
        kept.cover.reset(); // not kept in the file
        check(again->games[i] == kept, "a written game reads back unchanged");
    }
    return 0;
}
