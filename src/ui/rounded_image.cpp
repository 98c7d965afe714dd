/*
 * Reads an image's bytes when the source is set and draws them at paint time as a rounded,
 * centre-cropped picture. paint keeps the rendered picture in device pixels and reuses it until
 * the pixel size or the source changes, so a new radius costs no new decoding.
 */
#include "ui/rounded_image.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSvgRenderer>

namespace {
// QFile wants resource paths with a leading colon: qrc:/a.svg becomes :/a.svg.
QString pathOf(const QUrl &url)
{
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

// `size` filled from the centre of an image whose own size is `natural`, keeping its proportions.
QRectF cover(const QSizeF &natural, const QSizeF &size)
{
    // Without a natural size there are no proportions to keep, so the whole target is used.
    if (natural.isEmpty())
        return QRectF(QPointF(0, 0), size);
    // A 200 by 100 image for a 50 by 50 target becomes 100 by 50 at x = -25, so both sides are
    // cropped equally.
    const QSizeF scaled = natural.scaled(size, Qt::KeepAspectRatioByExpanding);
    return QRectF(QPointF((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2),
                  scaled);
}
} // namespace

RoundedImage::RoundedImage(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RoundedImage::setSource(const QUrl &value)
{
    // Relative to the file that sets it, as an Image takes it.
    const QQmlContext *context = qmlContext(this);
    const QUrl resolved = context && value.isRelative() ? context->resolvedUrl(value) : value;
    if (resolved == url)
        return;
    url = resolved;
    bytes.clear();
    // An empty image never matches the size check in paint, which forces a fresh rendering.
    drawn = QImage();
    if (!url.isEmpty()) {
        QFile file(pathOf(url));
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    // Tells that bytes were read, not that they decode as an image.
    loaded = !bytes.isEmpty();
    Q_EMIT sourceChanged();
    update();
}

void RoundedImage::setRadius(qreal value)
{
    if (qFuzzyCompare(value, corner))
        return;
    corner = value;
    Q_EMIT radiusChanged();
    update();
}

void RoundedImage::paint(QPainter *painter)
{
    if (!loaded || width() <= 0 || height() <= 0)
        return;
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels = (QSizeF(width(), height()) * scale).toSize();
    if (drawn.size() != pixels) {
        drawn = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        // This painter ends with the block, before the image it draws on is used as a brush.
        QPainter into(&drawn);
        into.setRenderHint(QPainter::SmoothPixmapTransform);
        if (url.path().endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
            QSvgRenderer svg(bytes);
            svg.render(&into, cover(svg.defaultSize(), pixels));
        } else {
            const QImage image = QImage::fromData(bytes);
            into.drawImage(cover(image.size(), pixels), image);
        }
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width(), height()), corner, corner);
    QBrush brush(drawn);
    // The picture is in device pixels while the painter works in item units: at scale 2 a 100-wide
    // item has a 200-wide picture, shrunk by half here.
    brush.setTransform(QTransform::fromScale(1 / scale, 1 / scale));
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(brush);
    // Filling the path with the picture gives antialiased corners.
    painter->drawPath(shape);
}
