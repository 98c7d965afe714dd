#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kestrix::host {

// The in-game panel: a layered, click-through, never-activated popup in one corner of the work
// area of the monitor that holds the foreground window. It repaints, moves or changes its alpha
// only when what it shows or where it goes has changed.
class GameOverlay
{
public:
    static constexpr wchar_t className[] = L"FerrowinKestrixOverlay";

    GameOverlay() = default;
    ~GameOverlay();
    GameOverlay(const GameOverlay &) = delete;
    GameOverlay &operator=(const GameOverlay &) = delete;

    // Shows or updates the panel; a negative ping or loss has no value. The window is made on the
    // first call (a failed creation is tried again on the next).
    void show(std::string_view titleUtf8, bool proxy, int ping, int loss, int corner, double opacity);
    // Hides the panel when it exists; the values are kept.
    void hide();

    HWND window() const { return hwnd; }
    int dpi() const { return layoutDpi; }
    // How many times the panel has been painted.
    int paints() const { return paintCount; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    bool create();
    void paint(HDC dc, const RECT &client) const;

    HWND hwnd = nullptr;
    std::wstring title;
    bool proxy = false;
    int layoutDpi = 96;
    int ping = -1;
    int loss = -1;
    BYTE alpha = 0;
    int paintCount = 0;
};

} // namespace kestrix::host
