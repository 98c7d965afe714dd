#pragma once

#include <QRect>
#include <QtGlobal>

#include <optional>

// The process that owns the active window of an X display: the root window's _NET_ACTIVE_WINDOW
// and that window's _NET_WM_PID. 0 when there is no display (DISPLAY unset or unreachable), no
// active window, or the window names no process. display null means DISPLAY.
qint64 activeWindowProcess(const char *display = nullptr);

// The active window's rectangle in root-window pixels; none when there is no display or no active
// window, or the window is gone. display null means DISPLAY.
std::optional<QRect> activeWindowGeometry(const char *display = nullptr);
