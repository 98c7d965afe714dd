#pragma once

#include "host/native_services.h"

#include <QList>
#include <QRasterWindow>
#include <QRect>

class QScreen;

// Of screens laid out at `areas` (in the window system's pixels), the index of the one that holds
// the largest part of `window`, or the nearest one when none holds any of it; -1 when there is no
// screen.
qsizetype screenHolding(const QRect &window, const QList<QRect> &areas);

// The in-game panel on Linux: a frameless, click-through, never-focused, always-on-top window with
// the layout, colours and texts of the Windows panel, in one corner of the work area of the screen
// that holds the active window (the primary screen when that is unknown). It repaints only when
// what it shows changes, and moves only when its place changes.
class OverlayWindow : public QRasterWindow
{
    Q_OBJECT
public:
    OverlayWindow();

    void showState(const OverlayState &state);

    int layoutDpi() const { return dpi; }
    // How many times the panel has been painted.
    int paints() const { return paintCount; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The screen of the active window on an X display, else the primary screen.
    static QScreen *targetScreen();

    QString title;
    bool proxy = false;
    int ping = -1;
    int loss = -1;
    int dpi = 96;
    int alpha = 0;
    int paintCount = 0;
};
