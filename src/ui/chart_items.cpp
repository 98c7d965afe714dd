/*
 * Turns values set from QML into drawn charts and a ring gauge, and looks up country names. The
 * two line charts convert their lists with chartPoints, have meshes built for the current size,
 * and hand them to showMeshes, which writes them into reusable scene-graph nodes. The gauge is
 * painted with QPainter instead. Setters store the value, signal the change and call update(), so
 * drawing happens later, from the stored members.
 */
#include "ui/chart_items.h"

#include "dashboard/countries.h"

#include <QPainter>
#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// A colour channel of 0 to 1 as a byte, rounded.
uchar colorByte(float value)
{
    // The value must lie in 0 to 1, because the cast cannot hold more than 255. For example 0.5
    // gives 127.5, which rounds to 128.
    return uchar(std::lround(value * 255));
}

// Gives `root` exactly `parts` meshes as its children, each in its colour, reusing the nodes it has.
void showMeshes(QSGNode *root, const QList<std::pair<ChartMesh, QColor>> &parts)
{
    while (root->childCount() > parts.size()) {
        // removeChildNode only detaches the node, so it is deleted here as well.
        QSGNode *last = root->lastChild();
        root->removeChildNode(last);
        delete last;
    }
    while (root->childCount() < parts.size()) {
        auto *node = new QSGGeometryNode;
        // Indices are 16-bit to match the quint16 values copied in below; changing one side
        // without the other would corrupt the triangles.
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0,
                                         QSGGeometry::UnsignedShortType);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setGeometry(geometry);
        node->setMaterial(new QSGVertexColorMaterial);
        // With these flags the node deletes its geometry and material, so deleting a surplus node
        // above frees all three.
        node->setFlags(QSGNode::OwnsGeometry | QSGNode::OwnsMaterial);
        root->appendChildNode(node);
    }
    QSGNode *child = root->firstChild();
    for (const auto &[mesh, color] : parts) {
        auto *node = static_cast<QSGGeometryNode *>(child);
        QSGGeometry *geometry = node->geometry();
        // Allocating does not keep the old contents, so the vertices and indices are all written
        // again on each pass.
        geometry->allocate(int(mesh.vertices.size()), int(mesh.indices.size()));
        // The scene graph blends premultiplied colours.
        const float alpha = color.alphaF();
        QSGGeometry::ColoredPoint2D *out = geometry->vertexDataAsColoredPoint2D();
        for (const ChartMesh::Vertex &v : mesh.vertices) {
            // Coverage scales the alpha: with alpha 0.5 and coverage 0.5, a is 0.25, and a full
            // red channel is stored as 64, never above the alpha byte.
            const float a = alpha * v.coverage;
            (out++)->set(v.x, v.y, colorByte(color.redF() * a), colorByte(color.greenF() * a),
                         colorByte(color.blueF() * a), colorByte(a));
        }
        // An empty list may have a null data pointer, which memcpy must not be given.
        if (!mesh.indices.isEmpty())
            std::memcpy(geometry->indexDataAsUShort(), mesh.indices.constData(),
                        size_t(mesh.indices.size()) * sizeof(quint16));
        // The geometry was changed in place, so the renderer has to be told to pick it up again.
        node->markDirty(QSGNode::DirtyGeometry);
        child = child->nextSibling();
    }
}
} // namespace

// Gives one point per list entry, so positions stay aligned with the input. A null, an invalid
// value or one that does not convert becomes an empty point: 3, null, "x" gives 3 and two gaps.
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

SeriesChart::SeriesChart(QQuickItem *parent) : QQuickItem(parent)
{
    // Without this flag the scene graph does not call updatePaintNode for the item.
    setFlag(ItemHasContents);
}

QSGNode *SeriesChart::updatePaintNode(QSGNode *node, UpdatePaintNodeData *)
{
    // The node is null on the first call; later calls get back the root returned before, whose
    // children showMeshes reuses.
    QSGNode *root = node ? node : new QSGNode;
    QList<ChartPoints> lines;
    for (const QVariant &s : seriesValue)
        lines.append(chartPoints(s.toList()));
    bool ok = false;
    // A missing or non-numeric ceiling leaves ok false, and seriesTop then gets no ceiling rather
    // than zero.
    const double ceiling =
        ceilingValue.isValid() && !ceilingValue.isNull() ? ceilingValue.toDouble(&ok) : 0.0;
    const double top = seriesTop(lines, ok ? std::optional(ceiling) : std::nullopt);
    // The grid at full strength, the lines at the stroke opacity.
    QList<std::pair<ChartMesh, QColor>> parts{{seriesGridMesh(size()), chartGridColor()}};
    for (qsizetype k = 0; k < lines.size(); ++k) {
        // A series without a matching entry in the colour list is drawn black.
        QColor color = k < colorsValue.size() ? colorsValue[k].value<QColor>() : QColor(Qt::black);
        // The stroke opacity multiplies the colour's own alpha: 0.5 at opacity 0.4 gives 0.2.
        color.setAlphaF(float(color.alphaF() * std::clamp(opacityValue, 0.0, 1.0)));
        parts.append({seriesMesh(lines[k], top, size()), color});
    }
    showMeshes(root, parts);
    return root;
}

void SeriesChart::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The meshes depend on the size alone, so a mere move needs no rebuild.
    if (newGeometry.size() != oldGeometry.size())
        update();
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

RouteLineChart::RouteLineChart(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

QSGNode *RouteLineChart::updatePaintNode(QSGNode *node, UpdatePaintNodeData *)
{
    QSGNode *root = node ? node : new QSGNode;
    showMeshes(root, {{routeBaseMesh(size()), routeBaseColor()},
                      {routeLineMesh(chartPoints(pointsValue), size()), colorValue}});
    return root;
}

void RouteLineChart::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void RouteLineChart::setPoints(const QVariantList &value)
{
    if (value == pointsValue)
        return;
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
    // The pen is centred on the ellipse, so the rectangle is inset by half a stroke to keep the
    // ring inside the item. At 100 by 60 with stroke 6, the ring is 54 wide and starts at (23, 3).
    const QRectF ring((width() - side) / 2 + stroke / 2, (height() - side) / 2 + stroke / 2, side - stroke,
                      side - stroke);
    QColor track = tone;
    track.setAlphaF(0.16f);
    painter->setPen(QPen(track, stroke));
    painter->drawEllipse(ring);
    const qreal part = std::clamp(fill, 0.0, 1.0);
    // At zero the arc is skipped, since its round caps would still leave a dot.
    if (part > 0) {
        painter->setPen(QPen(tone, stroke, Qt::SolidLine, Qt::RoundCap));
        // QPainter counts in sixteenths of a degree, counterclockwise from three o'clock. The
        // start is therefore 90 degrees, and a quarter fill spans -1440 to run clockwise.
        painter->drawArc(ring, 90 * 16, -int(part * 360 * 16));
    }
}

// Keeps the value as given; paint limits it to 0 to 1.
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
