#pragma once

// The in-game panel's layout, shared by the GDI window (Windows) and the Qt window (Linux). Sizes
// are in device-independent units (1/96 inch) scaled as mulDiv(value, dpi, 96).

#include <array>
#include <cstdint>
#include <string>

namespace kestrix::overlay {

struct Box
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const Box &) const = default;
};

struct Colour
{
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Colour &) const = default;
};

// One text of the panel: where, in which font and colour.
struct TextStyle
{
    int size = 0;   // character height, in units
    int weight = 0; // 400 normal, 700 bold
    Colour colour;
};

struct Tile
{
    int x1 = 0;
    int x2 = 0;
    const char *label = "";
    std::string value; // UTF-8
    Colour valueColour;
};

inline constexpr int panelWidth = 340;
inline constexpr int panelHeight = 118;
inline constexpr int cornerRounding = 18;
inline constexpr int edgeDistance = 17;
inline constexpr int fitWidth = 380; // the panel and both margins fit in this width, in units
inline constexpr Colour background{0x1b, 0x14, 0x1a};
inline constexpr Box accentBar{12, 12, 16, 54};
inline constexpr Colour accentColour{0xff, 0xb3, 0x6d};
inline constexpr char headerText[] = "KESTRIX  /  ICMP";
inline constexpr TextStyle headerStyle{10, 600, {0xff, 0xba, 0x80}};
inline constexpr TextStyle titleStyle{14, 700, {0xff, 0xee, 0xe4}};
inline constexpr Colour tileBackground{0x2f, 0x22, 0x27};
inline constexpr TextStyle tileLabelStyle{10, 600, {0xda, 0xbe, 0xb3}};
inline constexpr int tileValueSize = 15;
inline constexpr int tileValueWeight = 700;
inline constexpr char fontFace[] = "Segoe UI";

// value × numerator / denominator rounded to the nearest integer (halves away from zero); -1 when
// the denominator is 0.
int mulDiv(int value, int numerator, int denominator);

// The DPI the panel is laid out for: the window's DPI (96 when it gives 0), capped so that the
// panel and its two margins fit the work area's width.
int layoutDpi(int windowDpi, int workAreaWidth);

// The panel's pixel rectangle in the work area: corner bit 0 = right, corner ≥ 2 = bottom.
Box placement(const Box &workArea, int corner, int dpi);

// The window's constant alpha: opacity clamped to 0.25..1.0, times 255, truncated.
std::uint8_t alphaOf(double opacity);

// The three tiles, left to right, with the value texts and colours of these readings.
std::array<Tile, 3> tiles(int ping, int loss, bool proxy);

// The rectangles of the texts, in pixels, for a client area `width` pixels wide.
Box headerBox(int width, int dpi);
Box titleBox(int width, int dpi);
Box tileBox(const Tile &tile, int dpi);
Box tileLabelBox(const Tile &tile, int dpi);
Box tileValueBox(const Tile &tile, int dpi);
Box scaled(const Box &units, int dpi);

} // namespace kestrix::overlay
