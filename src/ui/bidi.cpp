/*
 * Chooses the invisible direction marks a line needs by scanning its strong characters once.
 * rightToLeftLine turns the scan's two answers into one of three results: the text unchanged, one
 * leading mark, or marks around the whole text.
 */
#include "ui/bidi.h"

namespace {
constexpr QChar rightToLeftMark(0x200F);
constexpr QChar leftToRightMark(0x200E);

enum class Strong { none, left, right };

// The direction of the first strong character outside isolates, and whether any right-to-left
// character follows it.
std::pair<Strong, bool> scan(const QString &text)
{
    Strong first = Strong::none;
    int isolated = 0;
    for (const QChar c : text) {
        switch (c.direction()) {
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
            ++isolated;
            break;
        case QChar::DirPDI:
            // Without the floor at zero, a stray closing character would make a later isolate look
            // like text outside one.
            isolated = std::max(0, isolated - 1);
            break;
        case QChar::DirL:
            if (first == Strong::none && isolated == 0)
                first = Strong::left;
            break;
        case QChar::DirR:
        case QChar::DirAL:
            if (first == Strong::none && isolated == 0)
                first = Strong::right;
            else if (first == Strong::left)
                return {first, true};
            break;
        default:
            break;
        }
    }
    return {first, false};
}
} // namespace

QString rightToLeftLine(const QString &text)
{
    const auto [first, mixed] = scan(text);
    if (first != Strong::left)
        return text;
    // "Steam" followed by Persian words gets the one mark; "Steam" alone is wrapped below.
    if (mixed)
        return rightToLeftMark + text;
    return QString(rightToLeftMark) + leftToRightMark + text + leftToRightMark;
}
