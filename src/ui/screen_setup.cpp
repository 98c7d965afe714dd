#include "ui/screen_setup.h"

#include <QFontDatabase>
#include <QQuickGraphicsConfiguration>
#include <QQuickStyle>
#include <QQuickWindow>

void setUpKestrixUi()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Glyphs from the font rasteriser's cache rather than distance fields: where OpenGL runs on the
    // processor (no graphics card, a virtual machine) the distance-field shader makes every frame of a
    // text-rich screen several times dearer.
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    for (const char *weight : {"Regular", "Medium", "Bold"})
        QFontDatabase::addApplicationFont(
            QStringLiteral(":/Kestrix/fonts/Vazirmatn-%1.ttf").arg(QLatin1String(weight)));
}

void setUpKestrixWindow(QQuickWindow *window)
{
    // Flat screens gain nothing from a depth buffer, and where OpenGL runs on the processor every frame
    // pays for reading and writing it.
    QQuickGraphicsConfiguration config = window->graphicsConfiguration();
    config.setDepthBufferFor2D(false);
    window->setGraphicsConfiguration(config);
}
