/*
 * Checks how a running program gets the short lower-case name it is known by. programNameOfImage
 * cuts that name out of an image path, and isWineLoader tells Wine's own loaders from other
 * programs. wineProgramName is tested on raw command lines: it passes over loaders to find the
 * Windows image, and falls back on the kernel's process name. An empty result means that no name
 * could be given.
 */
#include "host/program_name.h"

#include <gtest/gtest.h>

using namespace std::string_view_literals;

namespace {
TEST(ProgramName, TakesTheLowerCaseStemOfTheImageFile)
{
    // The name starts after the last slash, backslash or drive colon and loses only its last
    // extension, so a.b.exe gives a.b. A leading dot does not start an extension, which keeps
    // .hidden whole. Non-ASCII letters matter in the file name alone, not in a folder.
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

TEST(ProgramName, WineLoadersAreKnownByTheirFileName)
{
    for (const std::string_view image :
         {"/usr/lib/wine/wine64"sv, "/usr/lib/wine/wine64-preloader"sv,
          "/home/p/.steam/steam/steamapps/common/Proton 8.0/files/bin/wine"sv, "wine-preloader"sv})
        EXPECT_TRUE(isWineLoader(image)) << image;
    // The whole file name has to match: a longer name, a folder called wine64 or an added .exe
    // does not count.
    for (const std::string_view image :
         {"/usr/bin/steam"sv, "/usr/lib/wine/wineserver64"sv, "/opt/wine64/game"sv, "wine64.exe"sv, ""sv})
        EXPECT_FALSE(isWineLoader(image)) << image;
}

// Command lines as Wine and Proton leave them (each argument ends with a NUL; Wine pads the
// space of the loader's own arguments with NULs).
TEST(ProgramName, WineProcessesAreNamedByTheWindowsImageTheyRun)
{
    // The sv suffix keeps the NULs inside the literals; a plain literal would end at the first
    // one. The kernel cuts comm to 15 bytes, so wine64-preloader arrives as wine64-preloade and
    // must still count as a loader. An argument is read only if a NUL ends it, which is why
    // no_nul_separator gives nothing and no_nul_but_comm takes its name from comm.
    const struct
    {
        const char *name;
        std::string_view commandLine;
        std::string_view comm;
        std::string expected;
    } cases[] = {
        {"proton_drive_z",
         "Z:\\home\\p\\.steam\\steamapps\\common\\dota 2 beta\\game\\bin\\win64\\dota2.exe\0-novid\0\0\0"sv,
         "dota2.exe", "dota2"},
        {"drive_c",
         "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Counter-Strike Global Offensive\\game\\bin\\win64\\cs2.exe\0"sv,
         "cs2.exe", "cs2"},
        {"forward_slashes", "c:/Games/Deadlock/project8.EXE\0"sv, "project8.EXE", "project8"},
        {"upper_case_exe", "D:\\COD\\COD.EXE\0"sv, "COD.EXE", "cod"},
        {"relative_unix_path", "./Kestrix Game.EXE\0\0\0\0"sv, "Kestrix Game.EX", "kestrix game"},
        {"unix_path", "/home/p/Games/setup.exe\0/silent\0"sv, "setup.exe", "setup"},
        {"quoted_with_arguments", "\"C:\\Games\\Warzone\\cod.exe\" -d3d12\0"sv, "cod.exe", "cod"},
        {"arguments_in_one", "C:\\Games\\cod.exe -path C:\\x\\other.exe\0"sv, "cod.exe", "cod"},
        {"loader_still_named", "/usr/lib/wine/wine64-preloader\0/usr/lib/wine/wine64\0C:\\Games\\cs2.exe\0"sv,
         "wine64-preloade", "cs2"},
        {"windows_path_without_exe", "C:\\Games\\game\0"sv, "game", "game"},
        {"only_the_first_argument", "C:\\windows\\system32\\cmd.exe\0/c\0Z:\\x\\cs2.exe\0"sv, "cmd.exe",
         "cmd"},
        {"non_ascii_name", "C:\\Games\\G\xc3\xa4me.exe\0"sv, "G\xc3\xa4me.exe", ""},
        {"non_ascii_folder", "C:\\J\xc3\xa4ger\\game.exe\0"sv, "game.exe", "game"},
        // No Windows image in the arguments: the kernel's name stands in, unless it is a loader's.
        {"loader_without_image", "/usr/lib/wine/wine64\0--version\0"sv, "wine64", ""},
        {"preloader_without_image", "/usr/lib/wine/wine64-preloader\0"sv, "wine64-preloade", ""},
        {"image_in_comm_only", "/usr/lib/wine/wine64\0--unknown\0"sv, "Dota2.exe", "dota2"},
        {"empty", ""sv, "", ""},
        {"only_nuls", "\0\0\0"sv, "", ""},
        {"no_nul_separator", "C:\\Games\\cs2.exe -novid"sv, "", ""},
        {"no_nul_but_comm", "C:\\Games\\cs2.exe -novid"sv, "cs2.exe", "cs2"},
        {"not_an_image", "--help\0"sv, "", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wineProgramName(c.commandLine, c.comm), c.expected) << c.name;
}

TEST(ProgramName, AHugeWineCommandLineGivesNoName)
{
    std::string longPath = "C:\\" + std::string(2000, 'a') + "\\game.exe";
    // The closing NUL makes this a complete argument, so the empty result comes from its length of
    // about 2000 characters and not from a missing end.
    longPath.push_back('\0');
    EXPECT_EQ(wineProgramName(longPath, ""), "");
    const std::string noSeparators(1 << 20, 'x');
    EXPECT_EQ(wineProgramName(noSeparators, ""), "");
    std::string manyArguments;
    // 100000 loader arguments of 21 bytes make about 2 MB without an image, and comm names a
    // loader as well, so nothing is left to use.
    for (int i = 0; i < 100000; ++i)
        manyArguments.append("/usr/lib/wine/wine64\0"sv);
    EXPECT_EQ(wineProgramName(manyArguments, "wine64"), "");
}
} // namespace
