/*
 * Turns the panel's fixed design into pixel boxes, texts and colours, with no state of its own.
 * The same dpi, as layoutDpi() gives it, must go into placement() and the box functions, or the
 * contents would not match the panel's size.
 */
#include "host/overlay_layout.h"

#include <algorithm>
#include <cstdlib>

namespace kestrix::overlay {

int mulDiv(int value, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    const long long product = static_cast<long long>(value) * numerator;
    // Adding half the divisor before the truncating division rounds to nearest: 5 at 144 dpi is
    // (720 + 48) / 96 = 8, and -5 gives -8. The product is 64-bit so that it cannot overflow.
    const long long half = std::llabs(denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const long long magnitude = (std::llabs(product) + half) / std::llabs(denominator);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

int layoutDpi(int windowDpi, int workAreaWidth)
{
    const int dpi = windowDpi == 0 ? 96 : windowDpi;
    // A work area 285 pixels wide caps the dpi at 285 × 96 / 380 = 72. The floor of 1 keeps the
    // result above zero for an empty area.
    const int cap = std::max(1, mulDiv(workAreaWidth, 96, fitWidth));
    return std::min(cap, dpi);
}

Box placement(const Box &workArea, int corner, int dpi)
{
    const int cx = mulDiv(panelWidth, dpi, 96);
    const int cy = mulDiv(panelHeight, dpi, 96);
    const int margin = mulDiv(edgeDistance, dpi, 96);
    // On a work area from 0 to 1920 at 96 dpi, a right corner gives 1920 - 17 - 340 = 1563.
    const int x = (corner & 1) ? workArea.right - margin - cx : workArea.left + margin;
    const int y = corner >= 2 ? workArea.bottom - margin - cy : workArea.top + margin;
    return {x, y, x + cx, y + cy};
}

std::uint8_t alphaOf(double opacity)
{
    return static_cast<std::uint8_t>(255 * std::clamp(opacity, 0.25, 1.0));
}

std::array<Tile, 3> tiles(int ping, int loss, bool proxy)
{
    constexpr Colour green{0x6e, 0xeb, 0xb5};
    constexpr Colour red{0xff, 0x9d, 0x87};
    constexpr Colour amber{0xff, 0xc1, 0x83};
    const std::string none = "\u2014";
    // "No reply" needs a known loss; with both readings negative the text is a dash.
    const std::string pingText = ping >= 0 ? std::to_string(ping) + " ms" : loss >= 0 ? "No reply" : none;
    const std::string lossText = loss >= 0 ? std::to_string(loss) + "%" : none;
    return {{
        {12, 112, "PING", pingText, green},
        {120, 220, "PACKET LOSS", lossText, loss > 0 ? red : green},
        {228, 328, "LOCAL PROXY", proxy ? "ON" : "OFF", amber},
    }};
}

Box scaled(const Box &units, int dpi)
{
    return {mulDiv(units.left, dpi, 96), mulDiv(units.top, dpi, 96), mulDiv(units.right, dpi, 96),
            mulDiv(units.bottom, dpi, 96)};
}

Box headerBox(int width, int dpi)
{
    // The right edge of 0 is a placeholder, replaced by one measured from the real width: 340 at
    // 96 dpi gives 328, level with the last tile.
    Box box = scaled({25, 9, 0, 23}, dpi);
    box.right = width - mulDiv(12, dpi, 96);
    return box;
}

Box titleBox(int width, int dpi)
{
    Box box = scaled({25, 23, 0, 59}, dpi);
    box.right = width - mulDiv(12, dpi, 96);
    return box;
}

Box tileBox(const Tile &tile, int dpi)
{
    return scaled({tile.x1, 63, tile.x2, 106}, dpi);
}

Box tileLabelBox(const Tile &tile, int dpi)
{
    return scaled({tile.x1 + 8, 67, tile.x2 - 7, 82}, dpi);
}

Box tileValueBox(const Tile &tile, int dpi)
{
    // The top of 82 is also the label's bottom; equal units round alike, so the two boxes meet at
    // every dpi.
    return scaled({tile.x1 + 8, 82, tile.x2 - 7, 104}, dpi);
}

} // namespace kestrix::overlay
