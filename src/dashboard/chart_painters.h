#pragma once

#include <QColor>
#include <QList>
#include <QPolygonF>
#include <QSizeF>

#include <optional>

// One series of a chart; a missing value is a gap in the line, not a zero.
using ChartPoints = QList<std::optional<double>>;

// The value drawn at the top of the band: the ceiling when given, else the largest of 1.0 and every
// value present.
double seriesTop(const QList<ChartPoints> &series, std::optional<double> ceiling);

// The runs of consecutive present values of one series as points on `size`: x spreads the values over
// the width, y puts 0 at 92 % of the height from the top and `top` at 8 %.
QList<QPolygonF> seriesLines(const ChartPoints &values, double top, QSizeF size);

// Where the points of a small response-time line fall: 3 px inside the sides, the base 3 px above
// the bottom; none for a missing value.
QList<std::optional<QPointF>> routeLinePoints(const ChartPoints &values, QSizeF size);

// Triangles for the scene graph, each vertex with how much of its colour it shows: 1 on the line, 0
// one pixel outside it, so that edges come out smooth without multisampling.
struct ChartMesh
{
    struct Vertex
    {
        float x = 0;
        float y = 0;
        float coverage = 0;
    };
    QList<Vertex> vertices;
    QList<quint16> indices; // three per triangle

    bool isEmpty() const { return indices.isEmpty(); }
};

// A polyline `width` wide with a soft pixel on each side. Joints are mitred, a sharp one cut at twice
// the half width; with `caps` both ends reach half the width further, as round caps do.
void addStroke(ChartMesh &mesh, const QPolygonF &line, double width, bool caps = true);

// A filled disc with a soft rim.
void addDot(ChartMesh &mesh, QPointF centre, double radius);

// A series chart: five grid lines at y = i × H / 4, and each series stroked 2.2 px wide (a run of one
// point is not stroked).
ChartMesh seriesGridMesh(QSizeF size);
ChartMesh seriesMesh(const ChartPoints &values, double top, QSizeF size);

// A response-time line: the base line 2 px above the bottom, and the segments between neighbouring
// present points (2 px wide) with a dot of radius 2.4 on each point.
ChartMesh routeBaseMesh(QSizeF size);
ChartMesh routeLineMesh(const ChartPoints &values, QSizeF size);

inline constexpr double seriesStrokeWidth = 2.2;
inline constexpr double routeStrokeWidth = 2.0;
inline constexpr double routeDotRadius = 2.4;

// The faint colour of the grid and the light beige of the base line.
QColor chartGridColor();
QColor routeBaseColor();
