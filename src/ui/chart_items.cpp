#include "ui/chart_items.h"

#include "dashboard/countries.h"

#include <QPainter>

#include <algorithm>

ChartPoints chartPoints(const QVariantList &list)
{
    ChartPoints points;
    for (const QVariant &v : list) {
        bool ok = false;
        const double number = v.isValid() && !v.isNull() ? v.toDouble(&ok) : 0.0;
        points.append(ok ? std::optional(number) : std::nullopt);
    }
    return points;
}

SeriesChart::SeriesChart(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SeriesChart::paint(QPainter *painter)
{
    QList<ChartPoints> lines;
    for (const QVariant &s : seriesValue)
        lines.append(chartPoints(s.toList()));
    QList<QColor> palette;
    for (const QVariant &c : colorsValue)
        palette.append(c.value<QColor>());
    bool ok = false;
    const double top = ceilingValue.isValid() && !ceilingValue.isNull() ? ceilingValue.toDouble(&ok) : 0.0;
    paintSeries(*painter, size(), lines, palette, opacityValue, ok ? std::optional(top) : std::nullopt);
}

void SeriesChart::setSeries(const QVariantList &value)
{
    if (value == seriesValue)
        return;
    seriesValue = value;
    Q_EMIT seriesChanged();
    update();
}

void SeriesChart::setColors(const QVariantList &value)
{
    if (value == colorsValue)
        return;
    colorsValue = value;
    Q_EMIT colorsChanged();
    update();
}

void SeriesChart::setStrokeOpacity(qreal value)
{
    if (qFuzzyCompare(value, opacityValue))
        return;
    opacityValue = value;
    Q_EMIT strokeOpacityChanged();
    update();
}

void SeriesChart::setCeiling(const QVariant &value)
{
    if (value == ceilingValue)
        return;
    ceilingValue = value;
    Q_EMIT ceilingChanged();
    update();
}

RouteLineChart::RouteLineChart(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RouteLineChart::paint(QPainter *painter)
{
    paintRouteLine(*painter, size(), chartPoints(pointsValue), colorValue);
}

void RouteLineChart::setPoints(const QVariantList &value)
{
    pointsValue = value;
    Q_EMIT pointsChanged();
    update();
}

void RouteLineChart::setColor(const QColor &value)
{
    if (value == colorValue)
        return;
    colorValue = value;
    Q_EMIT colorChanged();
    update();
}

RingGauge::RingGauge(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RingGauge::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    const QRectF ring((width() - side) / 2 + stroke / 2, (height() - side) / 2 + stroke / 2, side - stroke,
                      side - stroke);
    QColor track = tone;
    track.setAlphaF(0.16f);
    painter->setPen(QPen(track, stroke));
    painter->drawEllipse(ring);
    const qreal part = std::clamp(fill, 0.0, 1.0);
    if (part > 0) {
        painter->setPen(QPen(tone, stroke, Qt::SolidLine, Qt::RoundCap));
        painter->drawArc(ring, 90 * 16, -int(part * 360 * 16));
    }
}

void RingGauge::setValue(qreal value)
{
    fill = value;
    Q_EMIT changed();
    update();
}

void RingGauge::setColor(const QColor &value)
{
    tone = value;
    Q_EMIT changed();
    update();
}

void RingGauge::setThickness(qreal value)
{
    stroke = value;
    Q_EMIT changed();
    update();
}

QString CountryNames::name(const QString &code) const
{
    return countryName(code);
}
