#pragma once

#include "host/native_services.h"

#include <QRasterWindow>

// The in-game panel on Linux: a frameless, click-through, never-focused, always-on-top window with
// the layout, colours and texts of the Windows panel, in one corner of the primary screen's work
// area. It repaints only when what it shows changes, and moves only when its place changes.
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
    QString title;
    bool proxy = false;
    int ping = -1;
    int loss = -1;
    int dpi = 96;
    int alpha = 0;
    int paintCount = 0;
};
