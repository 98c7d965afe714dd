#include "dashboard/chart_painters.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
const QColor gridColor(0x30, 0x24, 0x1E, 24);
const QColor baseColor(0xE6, 0xDA, 0xC8);
} // namespace

double seriesTop(const QList<ChartPoints> &series, std::optional<double> ceiling)
{
    if (ceiling)
        return *ceiling;
    double top = 1.0;
    for (const ChartPoints &values : series)
        for (const std::optional<double> &v : values)
            if (v)
                top = std::max(top, *v);
    return top;
}

QList<QPolygonF> seriesLines(const ChartPoints &values, double top, QSizeF size)
{
    QList<QPolygonF> lines;
    const double w = size.width();
    const double h = size.height();
    const double step = w / double(std::max<qsizetype>(values.size() - 1, 1));
    bool joined = false;
    for (qsizetype j = 0; j < values.size(); ++j) {
        if (!values[j]) {
            joined = false;
            continue;
        }
        const QPointF point(double(j) * step, h - (0.84 * *values[j] / top + 0.08) * h);
        if (!joined)
            lines.append(QPolygonF());
        lines.last().append(point);
        joined = true;
    }
    return lines;
}

void paintSeries(QPainter &painter,
                 QSizeF size,
                 const QList<ChartPoints> &series,
                 const QList<QColor> &colors,
                 double strokeOpacity,
                 std::optional<double> ceiling)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(gridColor, 1));
    for (int i = 0; i <= 4; ++i) {
        const double y = double(i) * size.height() / 4;
        painter.drawLine(QPointF(0, y), QPointF(size.width(), y));
    }
    const double top = seriesTop(series, ceiling);
    for (qsizetype k = 0; k < series.size(); ++k) {
        QColor color = k < colors.size() ? colors[k] : QColor(Qt::black);
        color.setAlphaF(float(color.alphaF() * std::clamp(strokeOpacity, 0.0, 1.0)));
        painter.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (const QPolygonF &line : seriesLines(series[k], top, size))
            if (line.size() > 1)
                painter.drawPolyline(line);
    }
    painter.restore();
}

QList<std::optional<QPointF>> routeLinePoints(const ChartPoints &values, QSizeF size)
{
    double top = 1.0;
    for (const std::optional<double> &v : values)
        if (v)
            top = std::max(top, *v);
    const double w = size.width();
    const double h = size.height();
    const double step = (w - 6) / double(std::max<qsizetype>(values.size() - 1, 1));
    QList<std::optional<QPointF>> points;
    for (qsizetype i = 0; i < values.size(); ++i)
        points.append(values[i]
                          ? std::optional(QPointF(double(i) * step + 3, h - 3 - *values[i] * (h - 6) / top))
                          : std::nullopt);
    return points;
}

void paintRouteLine(QPainter &painter, QSizeF size, const ChartPoints &values, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(baseColor, 1));
    painter.drawLine(QPointF(0, size.height() - 2), QPointF(size.width(), size.height() - 2));
    const QList<std::optional<QPointF>> points = routeLinePoints(values, size);
    painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap));
    for (qsizetype i = 1; i < points.size(); ++i)
        if (points[i - 1] && points[i])
            painter.drawLine(*points[i - 1], *points[i]);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const std::optional<QPointF> &p : points)
        if (p)
            painter.drawEllipse(*p, routeDotRadius, routeDotRadius);
    painter.restore();
}
