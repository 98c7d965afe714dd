#pragma once

// Chooses the Material style, native text rendering and loads the Vazirmatn fonts; call once before
// loading the screens.
void setUpKestrixUi();

class QQuickWindow;

// The main window's drawing settings; call before it is first shown.
void setUpKestrixWindow(QQuickWindow *window);
