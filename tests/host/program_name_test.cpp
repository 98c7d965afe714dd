#include "host/program_name.h"

#include <gtest/gtest.h>

namespace {
TEST(ProgramName, TakesTheLowerCaseStemOfTheImageFile)
{
    const struct
    {
        std::u16string path;
        std::string name;
    } cases[] = {
        {u"C:\\Games\\Game.Exe", "game"},
        {u"D:/x/a.b.exe", "a.b"},
        {u"C:\\x\\.hidden", ".hidden"},
        {u"\\\\?\\C:\\x\\name.", "name"},
        {u"C:\\x\\game.exe:stream", "game"},
        {u"C:Steam.EXE", "steam"},
        {u"/usr/bin/steam", "steam"},
        {u"C:\\x\\.", "."},
        {u"C:\\x\\..", ".."},
        {u"C:\\x\\G\u00e4me.exe", ""}, // beyond 7-bit ASCII: never a known game
        {u"C:\\J\u00e4ger\\game.exe", "game"},
        {u"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(programNameOfImage(c.path), c.name) << std::string(c.path.begin(), c.path.end());
}
} // namespace
