#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// An image (SVG or raster) scaled to cover the item, cropped to its centre and clipped to a rounded
// rectangle with smooth corners.
class RoundedImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY sourceChanged)

public:
    explicit RoundedImage(QQuickItem *parent = nullptr);

    QUrl source() const { return url; }
    void setSource(const QUrl &value);
    qreal radius() const { return corner; }
    void setRadius(qreal value);
    // The source was read.
    bool ready() const { return loaded; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void radiusChanged();

private:
    QUrl url;
    qreal corner = 0;
    bool loaded = false;
    QByteArray bytes;
    QImage drawn; // the source at the last painted size
};
