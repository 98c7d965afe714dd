/*
 * Draws a small status panel and keeps it in a corner of the screen where the user is working.
 * Each showState() call picks the screen, stores the new texts and numbers, then adjusts opacity,
 * shape and place, touching only what differs from the last call. Painting happens later: update()
 * schedules paintEvent(), which reads the stored values and dpi and takes its boxes and colours
 * from the shared layout code. Boxes there exclude their right and bottom edges while QRect
 * includes them, so rectOf() converts between the two.
 */
#include "host/linux/overlay_window.h"

#include "host/linux/x11_foreground.h"
#include "host/overlay_layout.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <limits>

namespace {
using namespace kestrix::overlay;

QColor colourOf(Colour c)
{
    return QColor(c.red, c.green, c.blue);
}

QRect rectOf(const Box &box)
{
    // QRect built from two corners includes both, hence the minus one: a box from 10 to 20 covers
    // pixels 10 to 19 and is 10 wide.
    return QRect(QPoint(box.left, box.top), QPoint(box.right - 1, box.bottom - 1));
}

void drawText(QPainter &painter,
              const QString &text,
              const Box &box,
              int size,
              int weight,
              Colour colour,
              int dpi,
              bool wrap)
{
    QFont font(QString::fromLatin1(fontFace));
    // Qt rejects a pixel size of zero or less, so a tiny scaled size is held at 1.
    font.setPixelSize(std::max(1, mulDiv(size, dpi, 96)));
    font.setWeight(QFont::Weight(weight));
    painter.setFont(font);
    painter.setPen(colourOf(colour));
    const QRect rect = rectOf(box);
    QString shown = text;
    if (wrap) {
        // Word-wrapped, with an ellipsis when it needs more lines than the box holds.
        const int lines = std::max(1, rect.height() / std::max(1, painter.fontMetrics().lineSpacing()));
        // The text is elided as if it were one long line. A quarter of a width is held back
        // because lines broken at words leave unused room: with 2 lines of 200 pixels the limit is
        // 400 - 50 = 350.
        shown =
            painter.fontMetrics().elidedText(text, Qt::ElideRight, rect.width() * lines - rect.width() / 4);
    }
    painter.drawText(rect, (wrap ? Qt::TextWordWrap : Qt::TextSingleLine) | Qt::AlignLeft | Qt::AlignTop,
                     shown);
}
// How far a point lies outside a rectangle (0 inside), squared.
qint64 distanceSquared(const QRect &area, const QPoint &point)
{
    // right() is the last column inside, so for columns 0 to 99 a point at 120 is 21 away and one
    // at 99 is 0 away.
    const qint64 dx =
        point.x() < area.left() ? area.left() - point.x() : std::max(0, point.x() - area.right());
    const qint64 dy =
        point.y() < area.top() ? area.top() - point.y() : std::max(0, point.y() - area.bottom());
    return dx * dx + dy * dy;
}
} // namespace

qsizetype screenHolding(const QRect &window, const QList<QRect> &areas)
{
    qsizetype best = -1;
    qint64 bestOverlap = 0;
    for (qsizetype i = 0; i < areas.size(); ++i) {
        const QRect common = areas[i].intersected(window);
        // Widened before multiplying, so that a large area cannot overflow int. Rectangles that do
        // not meet give 0 and never win; on equal overlap the earlier screen stays.
        const qint64 overlap = qint64(common.width()) * common.height();
        if (overlap > bestOverlap) {
            best = i;
            bestOverlap = overlap;
        }
    }
    if (best >= 0)
        return best;
    // Reached only when the window overlaps no screen, for instance when it lies wholly outside
    // them. With an empty list the loop does not run and the result stays -1.
    qint64 nearest = std::numeric_limits<qint64>::max();
    for (qsizetype i = 0; i < areas.size(); ++i)
        if (const qint64 distance = distanceSquared(areas[i], window.center()); distance < nearest) {
            best = i;
            nearest = distance;
        }
    return best;
}

QScreen *OverlayWindow::targetScreen()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (const std::optional<QRect> active = activeWindowGeometry()) {
            const QList<QScreen *> screens = QGuiApplication::screens();
            QList<QRect> areas;
            for (const QScreen *screen : screens) {
                // A screen keeps its origin in the window system's pixels; its size is scaled.
                const QRect geometry = screen->geometry();
                // Brings the size back to the unit of the active window's geometry: 1280x720 at a
                // ratio of 1.5 becomes 1920x1080, with the origin unchanged. Comparing scaled
                // sizes would leave gaps between the screens.
                areas.append(QRect(geometry.topLeft(), geometry.size() * screen->devicePixelRatio()));
            }
            if (const qsizetype index = screenHolding(*active, areas); index >= 0)
                return screens[index];
        }
    }
    return QGuiApplication::primaryScreen();
}

OverlayWindow::OverlayWindow()
{
    // A tool-tip window is left unmanaged and is never activated.
    setFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
             Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
}

void OverlayWindow::showState(const OverlayState &state)
{
    QScreen *screen = targetScreen();
    if (!screen)
        return;
    const QRect work = screen->availableGeometry();
    const int newDpi = kestrix::overlay::layoutDpi(96, work.width()); // Qt scales for the screen
    // Only what paintEvent() draws from is compared here. Corner and opacity are left out because
    // they need no repaint and are handled below.
    if (state.title != title || state.proxy != proxy || state.ping != ping || state.loss != loss ||
        newDpi != dpi) {
        title = state.title;
        proxy = state.proxy;
        ping = state.ping;
        loss = state.loss;
        dpi = newDpi;
        update();
    }
    // Adding one turns QRect's inclusive edges into the exclusive ones of a Box: a work area
    // ending at column 1919 is passed as 1920, and rectOf() takes the one off again.
    const Box place =
        placement({work.left(), work.top(), work.right() + 1, work.bottom() + 1}, state.corner, dpi);
    const QRect target = rectOf(place);
    const int newAlpha = alphaOf(state.opacity);
    if (newAlpha != alpha) {
        setOpacity(newAlpha / 255.0);
        alpha = newAlpha;
    }
    // Must run before setGeometry(), while size() still holds the old size. The mask is in the
    // window's own coordinates, so a plain move keeps it. cornerRounding is a diameter, and
    // addRoundedRect() wants radii, hence the halving.
    if (size() != target.size()) {
        const int rounding = mulDiv(cornerRounding, dpi, 96);
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, target.width(), target.height()), rounding / 2.0, rounding / 2.0);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    // The visibility test brings back a panel that was hidden and whose place has not changed
    // since.
    if (!isVisible() || geometry() != target) {
        setGeometry(target);
        show();
    }
}

void OverlayWindow::paintEvent(QPaintEvent *)
{
    ++paintCount;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const int w = width();
    painter.fillRect(QRect(QPoint(0, 0), size()), colourOf(background));
    painter.fillRect(rectOf(scaled(accentBar, dpi)), colourOf(accentColour));
    drawText(painter, QString::fromLatin1(headerText), headerBox(w, dpi), headerStyle.size,
             headerStyle.weight, headerStyle.colour, dpi, false);
    drawText(painter, title, titleBox(w, dpi), titleStyle.size, titleStyle.weight, titleStyle.colour, dpi,
             true);
    // The tiles are built afresh from the stored numbers at each paint, so the values and their
    // colours cannot lag behind them.
    for (const Tile &tile : tiles(ping, loss, proxy)) {
        painter.fillRect(rectOf(tileBox(tile, dpi)), colourOf(tileBackground));
        drawText(painter, QString::fromLatin1(tile.label), tileLabelBox(tile, dpi), tileLabelStyle.size,
                 tileLabelStyle.weight, tileLabelStyle.colour, dpi, false);
        drawText(painter, QString::fromStdString(tile.value), tileValueBox(tile, dpi), tileValueSize,
                 tileValueWeight, tile.valueColour, dpi, false);
    }
}
