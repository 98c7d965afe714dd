/*
 * Checks the arithmetic and texts behind the overlay panel without opening a window. Sizes are in
 * units of 1/96 inch, which layoutDpi and placement turn into pixels of a work area. The tables
 * feed plain values to these functions, and alphaOf and tiles are tested the same way.
 */
#include "host/overlay_layout.h"

#include <gtest/gtest.h>

namespace {
using namespace kestrix::overlay;

TEST(OverlayLayout, DpiIsCappedByTheWorkAreaWidth)
{
    const struct
    {
        int windowDpi;
        int width;
        int dpi;
    } cases[] = {{192, 3840, 192}, {192, 1280, 192}, {192, 600, 152}, {0, 1920, 96},
                 {96, 300, 76},    {144, 0, 1},      {96, 1, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(layoutDpi(c.windowDpi, c.width), c.dpi) << c.windowDpi << " dpi, " << c.width << " px";
    // At 192 dpi a unit is two pixels: the margin of 17 gives 34, and 34 + 680 = 714 is the right
    // edge.
    EXPECT_EQ(placement({0, 0, 3840, 2160}, 0, 192), (Box{34, 34, 714, 270})); // 680 × 236
    // Halves round away from zero, and a zero divisor gives -1.
    EXPECT_EQ(mulDiv(7, 1, 2), 4);
    EXPECT_EQ(mulDiv(-7, 1, 2), -4);
    EXPECT_EQ(mulDiv(1, 1, 0), -1);
}

TEST(OverlayLayout, CornersOfTheWorkArea)
{
    const Box work{100, 50, 1380, 1010}; // a second monitor with a task bar
    // Corner 3 counts back from the far edges: 1380 - 17 = 1363, then 1363 - 340 = 1023. Corner 5
    // lands where 3 does, and -1 where 1 does.
    const struct
    {
        int corner;
        Box box;
    } cases[] = {
        {0, {117, 67, 457, 185}},    {1, {1023, 67, 1363, 185}},  {2, {117, 875, 457, 993}},
        {3, {1023, 875, 1363, 993}}, {5, {1023, 875, 1363, 993}}, {-1, {1023, 67, 1363, 185}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(placement(work, c.corner, 96), c.box) << "corner " << c.corner;
}

TEST(OverlayLayout, AlphaAndTileTexts)
{
    // Low opacities are raised to 0.25, and the product is truncated: 0.65 * 255 = 165.75 gives
    // 165.
    const std::pair<double, int> alphas[] = {{0.1, 63}, {0.25, 63}, {0.65, 165}, {1.0, 255}, {3.0, 255}};
    for (const auto &[opacity, alpha] : alphas)
        EXPECT_EQ(alphaOf(opacity), alpha) << opacity;

    constexpr Colour green{0x6e, 0xeb, 0xb5};
    constexpr Colour red{0xff, 0x9d, 0x87};
    // A ping of -1 shows a dash while the loss is unknown too, but "No reply" beside a loss of
    // 100.
    const struct
    {
        int ping;
        int loss;
        bool proxy;
        const char *pingText;
        const char *lossText;
        Colour lossColour;
        const char *proxyText;
    } cases[] = {
        {-1, -1, false, "\u2014", "\u2014", green, "OFF"},
        {-1, 100, true, "No reply", "100%", red, "ON"},
        {0, 0, false, "0 ms", "0%", green, "OFF"},
        {38, 2, true, "38 ms", "2%", red, "ON"},
    };
    for (const auto &c : cases) {
        const auto t = tiles(c.ping, c.loss, c.proxy);
        EXPECT_EQ(t[0].value, c.pingText);
        EXPECT_EQ(t[0].valueColour, green);
        EXPECT_EQ(t[1].value, c.lossText);
        EXPECT_EQ(t[1].valueColour, c.lossColour);
        EXPECT_EQ(t[2].value, c.proxyText);
    }
    EXPECT_EQ(titleBox(680, 192), (Box{50, 46, 656, 118})); // right edge = width − 12 units
}
} // namespace
