#pragma once

#include <QColor>
#include <QList>
#include <QPolygonF>
#include <QSizeF>

#include <optional>

class QPainter;

// One series of a chart; a missing value is a gap in the line, not a zero.
using ChartPoints = QList<std::optional<double>>;

// The value drawn at the top of the band: the ceiling when given, else the largest of 1.0 and every
// value present.
double seriesTop(const QList<ChartPoints> &series, std::optional<double> ceiling);

// The runs of consecutive present values of one series as points on `size`: x spreads the values over
// the width, y puts 0 at 92 % of the height from the top and `top` at 8 %.
QList<QPolygonF> seriesLines(const ChartPoints &values, double top, QSizeF size);

// Five grid lines and every series stroked in its colour; a run of one point is not stroked.
void paintSeries(QPainter &painter,
                 QSizeF size,
                 const QList<ChartPoints> &series,
                 const QList<QColor> &colors,
                 double strokeOpacity,
                 std::optional<double> ceiling);

// Where the points of a small response-time line fall: 3 px inside the sides, the base 3 px above
// the bottom; none for a missing value.
QList<std::optional<QPointF>> routeLinePoints(const ChartPoints &values, QSizeF size);

// A base line, segments between neighbouring present points and a dot of radius 2.4 on each.
void paintRouteLine(QPainter &painter, QSizeF size, const ChartPoints &values, const QColor &color);

inline constexpr double routeDotRadius = 2.4;
