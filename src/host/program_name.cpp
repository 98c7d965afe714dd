#include "host/program_name.h"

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
