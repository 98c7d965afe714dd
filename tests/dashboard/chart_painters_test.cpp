#include "dashboard/chart_painters.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {
const QColor green(0x22, 0x6B, 0x54);
const QColor brown(0x88, 0x53, 0x2E);

QImage blank(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

QImage series(int w, int h, const QList<ChartPoints> &values, std::optional<double> ceiling = std::nullopt)
{
    QImage image = blank(w, h);
    QPainter painter(&image);
    paintSeries(painter, QSizeF(w, h), values, {green, brown}, 1.0, ceiling);
    return image;
}

QImage routeLine(int w, int h, const ChartPoints &values)
{
    QImage image = blank(w, h);
    QPainter painter(&image);
    paintRouteLine(painter, QSizeF(w, h), values, green);
    return image;
}

bool near(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) < 12 && qAbs(a.green() - b.green()) < 12 && qAbs(a.blue() - b.blue()) < 12;
}

// Rows of column x whose pixel is (nearly) the colour.
QList<int> rowsOf(const QImage &image, int x, QColor color)
{
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y)
        if (near(image.pixelColor(x, y), color))
            rows.append(y);
    return rows;
}

TEST(SeriesPainter, FlatHalfMegabitLiesAtHalfTheBand)
{
    const ChartPoints flat(5, 0.5);
    const QList<QPolygonF> lines = seriesLines(flat, seriesTop({flat}, std::nullopt), QSizeF(40, 50));
    ASSERT_EQ(lines.size(), 1);
    ASSERT_EQ(lines[0].size(), 5);
    EXPECT_DOUBLE_EQ(lines[0].first().x(), 0);
    EXPECT_DOUBLE_EQ(lines[0].last().x(), 40);
    for (const QPointF &p : lines[0])
        EXPECT_DOUBLE_EQ(p.y(), 25);

    const QImage image = series(40, 50, {flat});
    const QList<int> rows = rowsOf(image, 20, green);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_GE(rows.first(), 24);
    EXPECT_LE(rows.last(), 26);
}

TEST(SeriesPainter, CeilingSpansLossFromBottomToTopOfTheBand)
{
    const ChartPoints loss{0.0, 100.0};
    const QList<QPolygonF> lines = seriesLines(loss, seriesTop({loss}, 100.0), QSizeF(30, 100));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_DOUBLE_EQ(lines[0][0].y(), 92);
    EXPECT_DOUBLE_EQ(lines[0][1].y(), 8);
    // Without a ceiling the largest value is the top; a value above a ceiling draws above the band.
    EXPECT_DOUBLE_EQ(seriesTop({{0.2, std::nullopt}, {3.0}}, std::nullopt), 3.0);
    EXPECT_LT(seriesLines({150.0}, 100.0, QSizeF(30, 100))[0][0].y(), 8);
}

TEST(SeriesPainter, GapsSplitTheLineAndLonePointsAreNotStroked)
{
    const QImage grid = series(40, 40, {});
    EXPECT_EQ(series(40, 40, {{0.7}}), grid) << "one value draws only the grid";
    EXPECT_EQ(series(40, 40, {{1.0, std::nullopt, 1.0}}), grid) << "two lone points draw nothing";

    const ChartPoints gapped{1.0, 1.0, std::nullopt, 1.0, 1.0};
    ASSERT_EQ(seriesLines(gapped, 1.0, QSizeF(40, 40)).size(), 2);
    const QImage image = series(40, 40, {gapped});
    EXPECT_FALSE(rowsOf(image, 5, green).isEmpty());
    EXPECT_TRUE(rowsOf(image, 20, green).isEmpty()) << "no line across the gap";
    EXPECT_FALSE(rowsOf(image, 35, green).isEmpty());
}

TEST(SeriesPainter, GridHasFiveLines)
{
    const QImage grid = series(20, 40, {});
    QList<int> marked;
    for (int y = 0; y < 40; ++y)
        if (grid.pixelColor(10, y) != QColor(Qt::white))
            marked.append(y);
    // y = 0, 10, 20, 30 and 40 (the last falls on the bottom edge, half inside).
    for (const int y : {0, 10, 20, 30})
        EXPECT_TRUE(marked.contains(y) || marked.contains(y - 1)) << y;
}

TEST(RouteLine, OneValueIsOneDotAtTheLeftEdge)
{
    const QList<std::optional<QPointF>> points = routeLinePoints({40.0}, QSizeF(60, 27));
    ASSERT_EQ(points.size(), 1);
    EXPECT_EQ(*points[0], QPointF(3, 3)); // its own maximum: at the top of the strip

    const QImage image = routeLine(60, 27, {40.0});
    EXPECT_TRUE(near(image.pixelColor(3, 3), green));
    int coloured = 0;
    for (int x = 0; x < 60; ++x)
        coloured += rowsOf(image, x, green).size();
    EXPECT_LE(coloured, 25) << "a dot of radius 2.4, no line";
    EXPECT_TRUE(rowsOf(image, 20, green).isEmpty());
}

TEST(RouteLine, MissingValueBreaksTheSegments)
{
    const ChartPoints values{0.5, std::nullopt, 0.5, 0.5};
    const QList<std::optional<QPointF>> points = routeLinePoints(values, QSizeF(66, 27));
    ASSERT_EQ(points.size(), 4);
    EXPECT_FALSE(points[1].has_value());
    EXPECT_DOUBLE_EQ(points[3]->x(), 63);
    EXPECT_DOUBLE_EQ(points[0]->y(), 27 - 3 - 0.5 * 21); // below 1.0 the top stays 1.0

    const QImage image = routeLine(66, 27, values);
    EXPECT_TRUE(rowsOf(image, 13, green).isEmpty()) << "no segment to or from the gap";
    EXPECT_FALSE(rowsOf(image, 53, green).isEmpty());
}
} // namespace
