/*
 * Turns chart values into triangle meshes with soft edges. seriesLines and routeLinePoints map
 * values to pixel positions, with y growing downwards; the mesh functions pass those points to
 * addStroke and addDot, which append to the mesh they are given. Several shapes can share one mesh
 * because each append offsets its indices by the vertices already there. A shape that would
 * overflow the 16-bit indices is left out whole.
 */
#include "dashboard/chart_painters.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// Yields a null point for a vector too short to have a direction; addStroke tests for that at a
// joint.
QPointF unit(QPointF v)
{
    const double length = std::hypot(v.x(), v.y());
    return length > 1e-9 ? v / length : QPointF();
}

QPointF normalOf(QPointF direction)
{
    return QPointF(-direction.y(), direction.x());
}

// Where a mesh of 16-bit indices is full.
constexpr qsizetype vertexLimit = 65535;
} // namespace

QColor chartGridColor()
{
    return QColor(0x30, 0x24, 0x1E, 24);
}

QColor routeBaseColor()
{
    return QColor(0xE6, 0xDA, 0xC8);
}

double seriesTop(const QList<ChartPoints> &series, std::optional<double> ceiling)
{
    if (ceiling)
        return *ceiling;
    // Starting at 1.0 keeps a series of zeros from giving a top of 0, which could not serve as a
    // divisor in seriesLines.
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
        const std::optional<double> &value = values[j];
        if (!value) {
            joined = false;
            continue;
        }
        // The index counts gaps too, so values after a gap keep their horizontal place. With h =
        // 100 and top = 50, a value of 25 gives 0.42 + 0.08 = 0.5 and so y = 50. Values above top
        // are not clamped.
        const QPointF point(double(j) * step, h - (0.84 * *value / top + 0.08) * h);
        if (!joined)
            lines.append(QPolygonF());
        lines.last().append(point);
        joined = true;
    }
    return lines;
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
    for (qsizetype i = 0; i < values.size(); ++i) {
        const std::optional<double> &value = values[i];
        points.append(value ? std::optional(QPointF(double(i) * step + 3, h - 3 - *value * (h - 6) / top))
                            : std::nullopt);
    }
    return points;
}

void addStroke(ChartMesh &mesh, const QPolygonF &line, double width, bool caps)
{
    // Points closer than a hundredth of a pixel add no length, only a direction that cannot be known.
    QPolygonF p;
    for (const QPointF &q : line)
        if (p.isEmpty() || QLineF(p.last(), q).length() > 0.01)
            p.append(q);
    const qsizetype n = p.size();
    // Each point takes four vertices. The check comes before anything is appended, so a full mesh
    // stays intact and the quint16 casts below cannot wrap.
    if (n < 2 || mesh.vertices.size() + 4 * n > vertexLimit)
        return;
    // Coverage falls from 1 to 0 over one pixel centred on the nominal edge: a width of 2.2 gives
    // a core of 0.6 and an outer distance of 1.6. At 1 px or less the core shrinks to the centre
    // line.
    const double half = width / 2;
    const double core = std::max(half - 0.5, 0.0);
    const double outer = half + 0.5;
    QList<QPointF> direction;
    for (qsizetype i = 0; i + 1 < n; ++i)
        direction.append(unit(p[i + 1] - p[i]));
    if (caps) {
        p[0] -= direction.first() * half;
        p[n - 1] += direction.last() * half;
    }
    const auto base = quint16(mesh.vertices.size());
    for (qsizetype i = 0; i < n; ++i) {
        // The unit normal, lengthened at a joint so that both edges keep their distance from the line.
        QPointF offset;
        if (i == 0 || i == n - 1) {
            offset = normalOf(direction[i == 0 ? 0 : n - 2]);
        } else {
            const QPointF before = normalOf(direction[i - 1]);
            const QPointF after = normalOf(direction[i]);
            const QPointF mitre = unit(before + after);
            // This is the cosine of half the turn. A right-angle turn gives 0.707 and so an offset
            // 1.414 long; from a turn of 120° on, the length is held at 2. When a line doubles
            // straight back the two normals cancel, mitre is null and the next segment's normal
            // serves.
            const double cosine = QPointF::dotProduct(mitre, after);
            offset = mitre.isNull() ? after : cosine > 0.5 ? mitre / cosine : mitre * 2.0;
        }
        for (const auto &[distance, coverage] : {std::pair(-outer, 0.0F), std::pair(-core, 1.0F),
                                                 std::pair(core, 1.0F), std::pair(outer, 0.0F)}) {
            const QPointF v = p[i] + offset * distance;
            mesh.vertices.append({float(v.x()), float(v.y()), coverage});
        }
    }
    // Three bands between neighbouring points: the soft edge, the core, the other soft edge.
    for (qsizetype i = 0; i + 1 < n; ++i)
        for (int k = 0; k < 3; ++k) {
            // Relies on the four vertices of a point running from one side to the other. For the
            // core of the first segment in an empty mesh, a = 1 and b = 5 give the triangles 1, 2,
            // 6 and 1, 6, 5.
            const auto a = quint16(base + 4 * i + k);
            const auto b = quint16(base + 4 * (i + 1) + k);
            mesh.indices.append({a, quint16(a + 1), quint16(b + 1), a, quint16(b + 1), b});
        }
}

void addDot(ChartMesh &mesh, QPointF centre, double radius)
{
    constexpr int sides = 16;
    if (mesh.vertices.size() + 1 + 2 * qsizetype(sides) > vertexLimit)
        return;
    const auto base = quint16(mesh.vertices.size());
    mesh.vertices.append({float(centre.x()), float(centre.y()), 1.0F});
    for (int i = 0; i < sides; ++i) {
        const double angle = 2 * std::numbers::pi * i / sides;
        const QPointF way(std::cos(angle), std::sin(angle));
        const QPointF inner = centre + way * std::max(radius - 0.5, 0.0);
        const QPointF outer = centre + way * (radius + 0.5);
        mesh.vertices.append({float(inner.x()), float(inner.y()), 1.0F});
        mesh.vertices.append({float(outer.x()), float(outer.y()), 0.0F});
    }
    for (int i = 0; i < sides; ++i) {
        // Inner vertices sit at odd offsets from base, each followed by its outer partner; the
        // modulo joins the last side back to the first.
        const auto inner = quint16(base + 1 + 2 * i);
        const auto outer = quint16(inner + 1);
        const auto nextInner = quint16(base + 1 + 2 * ((i + 1) % sides));
        const auto nextOuter = quint16(nextInner + 1);
        mesh.indices.append({base, inner, nextInner, inner, outer, nextOuter, inner, nextOuter, nextInner});
    }
}

ChartMesh seriesGridMesh(QSizeF size)
{
    ChartMesh mesh;
    for (int i = 0; i <= 4; ++i) {
        const double y = double(i) * size.height() / 4;
        addStroke(mesh, QPolygonF({QPointF(0, y), QPointF(size.width(), y)}), 1.0, false);
    }
    return mesh;
}

ChartMesh seriesMesh(const ChartPoints &values, double top, QSizeF size)
{
    ChartMesh mesh;
    for (const QPolygonF &line : seriesLines(values, top, size))
        addStroke(mesh, line, seriesStrokeWidth);
    return mesh;
}

ChartMesh routeBaseMesh(QSizeF size)
{
    ChartMesh mesh;
    // One pixel below the level where routeLinePoints puts a value of 0.
    const double y = size.height() - 2;
    addStroke(mesh, QPolygonF({QPointF(0, y), QPointF(size.width(), y)}), 1.0, false);
    return mesh;
}

ChartMesh routeLineMesh(const ChartPoints &values, QSizeF size)
{
    ChartMesh mesh;
    const QList<std::optional<QPointF>> points = routeLinePoints(values, size);
    QPolygonF run;
    for (const std::optional<QPointF> &p : points) {
        if (p) {
            run.append(*p);
            continue;
        }
        addStroke(mesh, run, routeStrokeWidth);
        run.clear();
    }
    // The last run has no gap after it to trigger its stroke.
    addStroke(mesh, run, routeStrokeWidth);
    // A point between two gaps gets no stroke, so the dot is its sole mark.
    for (const std::optional<QPointF> &p : points)
        if (p)
            addDot(mesh, *p, routeDotRadius);
    return mesh;
}
