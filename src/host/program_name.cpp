#include "host/program_name.h"

namespace {
// The longest image path the Windows host reads (its buffer, in UTF-16 units).
constexpr std::size_t longestImagePath = 1040;

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool endsWithExe(std::string_view text)
{
    constexpr std::string_view exe = ".exe";
    if (text.size() < exe.size())
        return false;
    for (std::size_t i = 0; i < exe.size(); ++i)
        if (lower(text[text.size() - exe.size() + i]) != exe[i])
            return false;
    return true;
}

bool hasDrive(std::string_view path)
{
    return path.size() >= 3 && lower(path[0]) >= 'a' && lower(path[0]) <= 'z' && path[1] == ':' &&
           (path[2] == '\\' || path[2] == '/');
}

// The image of an argument that may carry the program's own arguments after it ("C:\x\game.exe -novid").
std::string_view imageOf(std::string_view argument)
{
    if (!argument.empty() && argument.front() == '"')
        argument.remove_prefix(1);
    for (std::size_t end = 4; end < argument.size(); ++end)
        if ((argument[end] == ' ' || argument[end] == '"') && endsWithExe(argument.substr(0, end)))
            return argument.substr(0, end);
    if (!argument.empty() && argument.back() == '"')
        argument.remove_suffix(1);
    return argument;
}

std::string nameOfImage(std::string_view image)
{
    if (image.empty() || image.size() > longestImagePath)
        return {};
    // Bytes beyond 7-bit ASCII stay beyond it, so a name holding one is refused; UTF-8 never puts
    // a separator inside a multi-byte letter, so folders are cut where they should be.
    std::u16string wide;
    wide.reserve(image.size());
    for (const char c : image)
        wide.push_back(char16_t(static_cast<unsigned char>(c)));
    return programNameOfImage(wide);
}
} // namespace

std::string programNameOfImage(std::u16string_view path)
{
    if (path.size() >= 2 && path[1] == u':')
        path.remove_prefix(2); // a drive
    const std::size_t separator = path.find_last_of(u"\\/");
    std::u16string_view name = separator == std::u16string_view::npos ? path : path.substr(separator + 1);
    name = name.substr(0, name.find(u':'));
    if (name != u"." && name != u"..") {
        const std::size_t dot = name.rfind(u'.');
        if (dot != std::u16string_view::npos && dot > 0)
            name = name.substr(0, dot);
    }
    std::string result;
    result.reserve(name.size());
    for (const char16_t unit : name) {
        if (unit > 127)
            return {};
        result.push_back(unit >= u'A' && unit <= u'Z' ? char(unit - u'A' + 'a') : char(unit));
    }
    return result;
}

bool isWineLoader(std::string_view image)
{
    const std::size_t separator = image.find_last_of('/');
    const std::string_view name = separator == std::string_view::npos ? image : image.substr(separator + 1);
    return name == "wine" || name == "wine64" || name == "wine-preloader" || name == "wine64-preloader";
}

std::string wineProgramName(std::string_view commandLine, std::string_view comm)
{
    // Arguments end with a NUL; text without one is not an argument list (a process may overwrite it).
    if (commandLine.find('\0') != std::string_view::npos) {
        std::size_t start = 0;
        while (start < commandLine.size()) {
            std::size_t end = commandLine.find('\0', start);
            if (end == std::string_view::npos)
                end = commandLine.size();
            const std::string_view argument = commandLine.substr(start, end - start);
            start = end + 1;
            if (argument.empty() || isWineLoader(argument))
                continue;
            const std::string_view image = imageOf(argument);
            if (hasDrive(image) || endsWithExe(image))
                return nameOfImage(image);
            break; // the first argument is not a Windows image
        }
    }
    // The kernel keeps 15 bytes of the name: "wine64-preloader" reads "wine64-preloade".
    if (comm.empty() || isWineLoader(comm) || comm == "wine64-preloade")
        return {};
    return nameOfImage(comm);
}
