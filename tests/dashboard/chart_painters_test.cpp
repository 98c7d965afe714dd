/*
 * Checks the triangle meshes and point lists behind the dashboard's charts without drawing
 * anything. Values are turned into points, points into a mesh whose vertices carry a coverage, and
 * coverageAt() then samples that mesh the way a rasteriser would. rowsOf() builds on it to tell
 * which pixel rows of a column look painted. The tests cover scaling into the band, gaps, soft
 * edges, sharp corners, grid lines and the small route line with its dots.
 */
#include "dashboard/chart_painters.h"

#include <QLineF>

#include <gtest/gtest.h>

#include <algorithm>

namespace {
// How much of its colour the mesh shows at a point: the coverage interpolated inside the triangle that
// holds the point (the largest where triangles meet), 0 outside every triangle.
double coverageAt(const ChartMesh &mesh, QPointF p)
{
    double best = 0;
    // Every three indices form one triangle. An incomplete group at the end is not read.
    for (qsizetype t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const ChartMesh::Vertex &a = mesh.vertices[mesh.indices[t]];
        const ChartMesh::Vertex &b = mesh.vertices[mesh.indices[t + 1]];
        const ChartMesh::Vertex &c = mesh.vertices[mesh.indices[t + 2]];
        // Twice the triangle's signed area. It divides the weights below, so a triangle with
        // practically no area is skipped.
        const double d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
        if (std::abs(d) < 1e-12)
            continue;
        // u, v and w are the barycentric weights of a, b and c. They add up to 1, and a negative
        // one means the point lies beyond the opposite edge.
        const double u = ((b.y - c.y) * (p.x() - c.x) + (c.x - b.x) * (p.y() - c.y)) / d;
        const double v = ((c.y - a.y) * (p.x() - c.x) + (a.x - c.x) * (p.y() - c.y)) / d;
        const double w = 1 - u - v;
        // The small tolerance keeps rounding from dropping a point that lies exactly on an edge
        // shared by two triangles.
        if (u < -1e-9 || v < -1e-9 || w < -1e-9)
            continue;
        best = std::max(best, u * a.coverage + v * b.coverage + w * c.coverage);
    }
    return best;
}

// Rows of column x where the mesh shows at least half its colour.
QList<int> rowsOf(const ChartMesh &mesh, double x, int height)
{
    QList<int> rows;
    // Samples at the centre of each pixel row, so row 24 is tested at y = 24.5.
    for (int y = 0; y < height; ++y)
        if (coverageAt(mesh, QPointF(x, y + 0.5)) >= 0.5)
            rows.append(y);
    return rows;
}

TEST(SeriesChart, FlatHalfMegabitLiesAtHalfTheBand)
{
    // 0.5 lands in the middle only because the top of the scale stays at 1.0 for small values.
    // Scaled to its own maximum, the line would lie at the upper end of the band.
    const ChartPoints flat(5, 0.5);
    const QList<QPolygonF> lines = seriesLines(flat, seriesTop({flat}, std::nullopt), QSizeF(40, 50));
    ASSERT_EQ(lines.size(), 1);
    ASSERT_EQ(lines[0].size(), 5);
    EXPECT_DOUBLE_EQ(lines[0].first().x(), 0);
    EXPECT_DOUBLE_EQ(lines[0].last().x(), 40);
    for (const QPointF &p : lines[0])
        EXPECT_DOUBLE_EQ(p.y(), 25);

    const ChartMesh mesh = seriesMesh(flat, 1.0, QSizeF(40, 50));
    // The centres of rows 24 and 25 are 0.5 px from the line, inside its half width of 1.1 px.
    // Those of rows 23 and 26 are 1.5 px away, where less than half the colour is left.
    EXPECT_EQ(rowsOf(mesh, 20, 50), (QList<int>{24, 25})) << "2.2 px wide around y = 25";
    EXPECT_DOUBLE_EQ(coverageAt(mesh, QPointF(20, 25)), 1.0);
    EXPECT_NEAR(coverageAt(mesh, QPointF(20, 25 + seriesStrokeWidth / 2)), 0.5, 1e-6) << "soft edge";
    EXPECT_EQ(coverageAt(mesh, QPointF(20, 27)), 0.0);
    EXPECT_GT(coverageAt(mesh, QPointF(-0.5, 25)), 0.0) << "the end reaches past the first point";
}

TEST(SeriesChart, CeilingSpansLossFromBottomToTopOfTheBand)
{
    const ChartPoints loss{0.0, 100.0};
    // In a height of 100 the band runs from y = 92 for zero to y = 8 for the ceiling, leaving 8 px
    // free at both ends.
    const QList<QPolygonF> lines = seriesLines(loss, seriesTop({loss}, 100.0), QSizeF(30, 100));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_DOUBLE_EQ(lines[0][0].y(), 92);
    EXPECT_DOUBLE_EQ(lines[0][1].y(), 8);
    // Without a ceiling the largest value is the top; a value above a ceiling draws above the band.
    EXPECT_DOUBLE_EQ(seriesTop({{0.2, std::nullopt}, {3.0}}, std::nullopt), 3.0);
    // Nothing clamps the value: on the same linear scale 150 comes to 92 - 1.5 * 84 = -34.
    EXPECT_LT(seriesLines({150.0}, 100.0, QSizeF(30, 100))[0][0].y(), 8);

    const ChartMesh mesh = seriesMesh(loss, 100.0, QSizeF(30, 100));
    EXPECT_DOUBLE_EQ(coverageAt(mesh, QPointF(0, 92)), 1.0);
    EXPECT_DOUBLE_EQ(coverageAt(mesh, QPointF(15, 50)), 1.0);
    EXPECT_DOUBLE_EQ(coverageAt(mesh, QPointF(30, 8)), 1.0);
    // The line passes (15, 50), and this point 20 px above it is still about 6.7 px away measured
    // across the steep stroke.
    EXPECT_EQ(coverageAt(mesh, QPointF(15, 30)), 0.0);
}

TEST(SeriesChart, GapsSplitTheLineAndLonePointsAreNotStroked)
{
    // A stroke needs two neighbouring values, so a lone one yields an empty mesh.
    EXPECT_TRUE(seriesMesh({0.7}, 1.0, QSizeF(40, 40)).isEmpty()) << "one value draws nothing";
    EXPECT_TRUE(seriesMesh({1.0, std::nullopt, 1.0}, 1.0, QSizeF(40, 40)).isEmpty()) << "two lone points";

    // Five values over 40 px lie 10 px apart, the missing one at x = 20. Columns 5 and 35 are the
    // middles of the two remaining pieces.
    const ChartPoints gapped{1.0, 1.0, std::nullopt, 1.0, 1.0};
    ASSERT_EQ(seriesLines(gapped, 1.0, QSizeF(40, 40)).size(), 2);
    const ChartMesh mesh = seriesMesh(gapped, 1.0, QSizeF(40, 40));
    EXPECT_FALSE(rowsOf(mesh, 5, 40).isEmpty());
    EXPECT_TRUE(rowsOf(mesh, 20, 40).isEmpty()) << "no line across the gap";
    EXPECT_FALSE(rowsOf(mesh, 35, 40).isEmpty());
}

TEST(SeriesChart, SharpTurnsKeepTheirWidthWithinTheMitreLimit)
{
    // A spike: up 80 px over 10 px and down again.
    const QPolygonF spike{QPointF(0, 90), QPointF(10, 10), QPointF(20, 90)};
    ChartMesh mesh;
    addStroke(mesh, spike, seriesStrokeWidth);
    // Four vertices lie across the stroke at each of the 3 points. The 2 segments have 3 strips
    // each, and a strip is two triangles, hence 6 indices.
    ASSERT_EQ(mesh.vertices.size(), 12);
    ASSERT_EQ(mesh.indices.size(), 2 * 3 * 6);
    for (const ChartMesh::Vertex &v : mesh.vertices) {
        const double nearest = std::min({QLineF(QPointF(v.x, v.y), spike[0]).length(),
                                         QLineF(QPointF(v.x, v.y), spike[1]).length(),
                                         QLineF(QPointF(v.x, v.y), spike[2]).length()});
        // The bound is 2 * (1.1 + 0.5) = 3.2 px. An unlimited mitre at this narrow tip would stick
        // out about 8 times the half width, nearly 13 px.
        EXPECT_LE(nearest, 2 * (seriesStrokeWidth / 2 + 0.5) + 1e-6) << v.x << "," << v.y;
    }
    // Along both flanks the line has its full strength.
    EXPECT_DOUBLE_EQ(coverageAt(mesh, QPointF(5, 50)), 1.0);
    EXPECT_DOUBLE_EQ(coverageAt(mesh, QPointF(15, 50)), 1.0);
    // Between the flanks, about 5 px from either, so the corner must not fill the inside of the
    // spike.
    EXPECT_EQ(coverageAt(mesh, QPointF(10, 50)), 0.0);
}

TEST(SeriesChart, GridHasFiveLines)
{
    const ChartMesh grid = seriesGridMesh(QSizeF(20, 40));
    for (const double y : {0.0, 10.0, 20.0, 30.0, 40.0})
        EXPECT_DOUBLE_EQ(coverageAt(grid, QPointF(10, y)), 1.0) << y;
    for (const double y : {5.0, 15.0, 25.0, 35.0})
        EXPECT_EQ(coverageAt(grid, QPointF(10, y)), 0.0) << y;
    // Unlike a series line, a grid line stops exactly at the sides.
    EXPECT_EQ(coverageAt(grid, QPointF(-0.5, 10)), 0.0) << "no caps past the sides";
}

TEST(RouteLine, OneValueIsOneDotAtTheLeftEdge)
{
    // The strip keeps 3 px free on each side, so the first point is at x = 3 and the maximum at y
    // = 3.
    const QList<std::optional<QPointF>> points = routeLinePoints({40.0}, QSizeF(60, 27));
    ASSERT_EQ(points.size(), 1);
    EXPECT_EQ(*points[0], QPointF(3, 3)); // its own maximum: at the top of the strip

    const ChartMesh mesh = routeLineMesh({40.0}, QSizeF(60, 27));
    EXPECT_DOUBLE_EQ(coverageAt(mesh, QPointF(3, 3)), 1.0);
    // The rim fades over roughly a pixel around the radius: 0.6 px inside is nearly full and 0.6
    // px outside is empty. The tolerances allow for triangles only approximating a circle.
    EXPECT_GT(coverageAt(mesh, QPointF(3 + routeDotRadius - 0.6, 3)), 0.9);
    EXPECT_NEAR(coverageAt(mesh, QPointF(3, 3 + routeDotRadius)), 0.5, 0.05) << "soft rim";
    EXPECT_EQ(coverageAt(mesh, QPointF(3, 3 + routeDotRadius + 0.6)), 0.0);
    EXPECT_TRUE(rowsOf(mesh, 20, 27).isEmpty()) << "a dot, no line";
    EXPECT_DOUBLE_EQ(coverageAt(routeBaseMesh(QSizeF(60, 27)), QPointF(30, 25)), 1.0) << "the base line";
}

TEST(RouteLine, MissingValueBreaksTheSegments)
{
    const ChartPoints values{0.5, std::nullopt, 0.5, 0.5};
    // The usable width is 66 - 6 = 60, so the four values lie at x = 3, 23, 43 and 63. Column 13
    // is between the first value and the gap, column 53 between the last two.
    const QList<std::optional<QPointF>> points = routeLinePoints(values, QSizeF(66, 27));
    ASSERT_EQ(points.size(), 4);
    EXPECT_FALSE(points[1].has_value());
    EXPECT_DOUBLE_EQ(points[3]->x(), 63);
    EXPECT_DOUBLE_EQ(points[0]->y(), 27 - 3 - 0.5 * 21); // below 1.0 the top stays 1.0

    const ChartMesh mesh = routeLineMesh(values, QSizeF(66, 27));
    EXPECT_TRUE(rowsOf(mesh, 13, 27).isEmpty()) << "no segment to or from the gap";
    EXPECT_FALSE(rowsOf(mesh, 53, 27).isEmpty());
}
} // namespace
