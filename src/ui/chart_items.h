#pragma once

#include "dashboard/chart_painters.h"

#include <QColor>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// Lines of one or more series over a grid; a null value is a gap. Drawn as scene-graph triangles: a new
// value or stroke opacity changes a few hundred vertices, with no image to paint and upload.
class SeriesChart : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList series READ series WRITE setSeries NOTIFY seriesChanged)
    Q_PROPERTY(QVariantList colors READ colors WRITE setColors NOTIFY colorsChanged)
    Q_PROPERTY(qreal strokeOpacity READ strokeOpacity WRITE setStrokeOpacity NOTIFY strokeOpacityChanged)
    Q_PROPERTY(QVariant ceiling READ ceiling WRITE setCeiling NOTIFY ceilingChanged)

public:
    explicit SeriesChart(QQuickItem *parent = nullptr);

    QVariantList series() const { return seriesValue; }
    void setSeries(const QVariantList &value);
    QVariantList colors() const { return colorsValue; }
    void setColors(const QVariantList &value);
    qreal strokeOpacity() const { return opacityValue; }
    void setStrokeOpacity(qreal value);
    QVariant ceiling() const { return ceilingValue; }
    void setCeiling(const QVariant &value);

Q_SIGNALS:
    void seriesChanged();
    void colorsChanged();
    void strokeOpacityChanged();
    void ceilingChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QVariantList seriesValue;
    QVariantList colorsValue;
    qreal opacityValue = 1.0;
    QVariant ceilingValue;
};

// The small response-time line: a dot for every value, segments between neighbours; scene-graph
// triangles like SeriesChart.
class RouteLineChart : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList points READ points WRITE setPoints NOTIFY pointsChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit RouteLineChart(QQuickItem *parent = nullptr);

    QVariantList points() const { return pointsValue; }
    void setPoints(const QVariantList &value);
    QColor color() const { return colorValue; }
    void setColor(const QColor &value);

Q_SIGNALS:
    void pointsChanged();
    void colorChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QVariantList pointsValue;
    QColor colorValue;
};

// A circular gauge filled clockwise from the top to `value` (0 … 1), with round ends.
class RingGauge : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal value READ value WRITE setValue NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(qreal thickness READ thickness WRITE setThickness NOTIFY changed)

public:
    explicit RingGauge(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;

    qreal value() const { return fill; }
    void setValue(qreal value);
    QColor color() const { return tone; }
    void setColor(const QColor &value);
    qreal thickness() const { return stroke; }
    void setThickness(qreal value);

Q_SIGNALS:
    void changed();

private:
    qreal fill = 0;
    QColor tone;
    qreal stroke = 6;
};

// The country names of the flags, for the screens.
class CountryNames : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Countries)
    QML_SINGLETON

public:
    using QObject::QObject;
    // The Persian name, or the "country not specified" text.
    Q_INVOKABLE QString name(const QString &code) const;
};

// A QML list of numbers and nulls as chart points.
ChartPoints chartPoints(const QVariantList &list);
