/*
 * Checks how a game is read from JSON, which entries are refused and which are merely tidied, and
 * that a stored game comes back the same. A table feeds texts to gameFromJson and compares the
 * whole optional entry, with an empty one meaning refusal. Two further tests take up what needs
 * more than one fixed text: covers, whose accepted address depends on the configured service host,
 * and the round trip through storedGameJson. The tests share no state and can run in any order.
 */
#include "games/games.h"
#include "kestrix/build_config.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

namespace {
// The expected entry lists cover, exe, host, name and slug in that order, so the leading empty
// value in the rows is the cover.
struct GameCase
{
    const char *name;
    const char *json;
    std::optional<GameEntry> expected;
};

class GameReader : public ::testing::TestWithParam<GameCase>
{
};

// The comparison covers every field of the entry, so a row also fails if a value is tidied that
// should have been left alone.
TEST_P(GameReader, AcceptsOnlyValidGames)
{
    EXPECT_EQ(gameFromJson(nlohmann::ordered_json::parse(GetParam().json)), GetParam().expected);
}

// Built from the configured host so that the accepted address follows the build settings.
const QString uploads = QString("https://%1/uploads/cs2.png").arg(kestrix::build::serviceHost);

// Name, exe and host are trimmed, but a slug keeps its spaces. Of the exe just one suffix goes:
// "a.exe.exe" becomes "a.exe", and ".exe" alone leaves nothing and is refused. A slug may be a
// number, read as text, whereas a number as name refuses the game. An unacceptable cover costs
// only the cover, not the game.
INSTANTIATE_TEST_SUITE_P(
    Table,
    GameReader,
    ::testing::Values(
        GameCase{"trimmed_and_lowered", R"({"name":"  Apex  ","exe":" R5Apex.EXE ","host":" 1.2.3.4 "})",
                 GameEntry{std::nullopt, "r5apex", "1.2.3.4", "Apex", ""}},
        GameCase{"one_exe_suffix_removed", R"({"name":"A","exe":"a.exe.exe","host":"a.example"})",
                 GameEntry{std::nullopt, "a.exe", "a.example", "A", ""}},
        GameCase{"slug_kept", R"({"name":"A","exe":"a","host":"a.example","slug":"  s "})",
                 GameEntry{std::nullopt, "a", "a.example", "A", "  s "}},
        GameCase{"numeric_slug_as_text", R"({"name":"A","exe":"a","host":"a.example","slug":570})",
                 GameEntry{std::nullopt, "a", "a.example", "A", "570"}},
        GameCase{"null_slug_empty", R"({"name":"A","exe":"a","host":"a.example","slug":null})",
                 GameEntry{std::nullopt, "a", "a.example", "A", ""}},
        GameCase{"not_an_object", R"(["A","a","a.example"])", std::nullopt},
        GameCase{"missing_host", R"({"name":"A","exe":"a"})", std::nullopt},
        GameCase{"number_name", R"({"name":5,"exe":"a","host":"a.example"})", std::nullopt},
        GameCase{"blank_name", R"({"name":"   ","exe":"a","host":"a.example"})", std::nullopt},
        GameCase{
            "name_61",
            R"({"name":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","exe":"a","host":"h.example"})",
            std::nullopt},
        GameCase{"exe_with_slash", R"({"name":"A","exe":"bin/a","host":"a.example"})", std::nullopt},
        GameCase{"exe_only_suffix", R"({"name":"A","exe":".exe","host":"a.example"})", std::nullopt},
        GameCase{"bad_host", R"({"name":"A","exe":"a","host":"a b"})", std::nullopt},
        GameCase{"foreign_cover_dropped",
                 R"({"name":"A","exe":"a","host":"a.example","cover":"https://evil.example/uploads/x.png"})",
                 GameEntry{std::nullopt, "a", "a.example", "A", ""}},
        GameCase{
            "http_cover_dropped",
            R"({"name":"A","exe":"a","host":"a.example","cover":"http://api.ferrowin.games/uploads/x.png"})",
            GameEntry{std::nullopt, "a", "a.example", "A", ""}}),
    [](const auto &test) { return std::string(test.param.name); });

// The path is checked with its dot segments resolved, and the resolved address is kept.
TEST(GameReader, KeepsCoverOnTheServiceUploads)
{
    const QString service = QString("https://%1").arg(kestrix::build::serviceHost);
    // In "/uploads/./../../uploads/cs2.png" the first ".." leads back to the root, the second
    // cannot go above it, and the path ends in uploads again, so it is kept in resolved form.
    // "/uploads/../cs2.png" resolves to "/cs2.png" and is dropped; dots written as %2e must have
    // the same effect.
    const struct
    {
        QString given;
        std::optional<QString> kept;
    } cases[] = {
        {uploads, uploads},
        {service + "/other/cs2.png", std::nullopt},
        {service + "/uploads/../cs2.png", std::nullopt},
        {service + "/uploads/%2e%2E/cs2.png", std::nullopt},
        {service + "/uploads/./../../uploads/cs2.png", uploads},
        {service + "/a/./../uploads/cs2.png", uploads},
    };
    for (const auto &c : cases) {
        const nlohmann::ordered_json game = {
            {"name", "CS"}, {"exe", "cs2"}, {"host", "a.example"}, {"cover", c.given.toStdString()}};
        EXPECT_EQ(gameFromJson(game)->cover, c.kept) << c.given.toStdString();
    }
}

// The settings file keeps the user's games; each reads back as it was saved, also an exe that the
// reader would otherwise shorten or trim once more.
TEST(GameReader, StoredGameReadsBackUnchanged)
{
    // Reading "a.exe.exe" yields "a.exe", and an ordinary second reading would yield "a". Likewise
    // "a .exe" becomes "a " with a space at the end, which a second trim would remove. The stored
    // form has to prevent both.
    for (const char *given : {R"({"name":"g","exe":"a.exe.exe","host":"example.com","slu":182})",
                              R"({"name":"A","exe":" R5Apex.EXE ","host":"1.2.3.4","slug":"apex"})",
                              R"({"name":"A","exe":"a .exe","host":"a.example"})"}) {
        const std::optional<GameEntry> read = gameFromJson(nlohmann::ordered_json::parse(given));
        ASSERT_TRUE(read) << given;
        EXPECT_EQ(gameFromJson(storedGameJson(*read)), read) << given;
    }
}
} // namespace
