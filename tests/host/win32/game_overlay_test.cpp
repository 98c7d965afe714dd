// The overlay window under Wine with an X display: styles, placement per corner, never activated,
// no repaint for identical calls. Leaves overlay_panel.bmp (a capture of the panel) for review.
#include "host/overlay_layout.h"
#include "host/win32/game_overlay.h"
#include "win32/check.h"

#include <cstdio>
#include <vector>

using kestrix::host::GameOverlay;
using kestrix::wintest::checkResult;

namespace {
// Handles what is queued, then paints what is invalid.
void settle(HWND window)
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::UpdateWindow(window);
}

// The work area leaves out taskbars and docked bars, so positions measured from it hold on
// desktops with or without them.
RECT workArea(HWND window)
{
    MONITORINFO info{};
    // GetMonitorInfoW fails unless the size is filled in first.
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    return info.rcWork;
}

// Copies from the screen rather than from the window, so the picture holds the panel as blended
// with what is behind it. A file that cannot be opened is skipped and fails no check.
void saveBitmap(HWND window, const char *path)
{
    RECT r{};
    ::GetWindowRect(window, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A positive height means bottom-up rows, the order a BMP file uses, so the pixels can be
    // written out unchanged.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    ::GdiFlush();
    // At 32 bits a pixel the rows need no padding: 340 by 118 gives 160480 bytes.
    const DWORD size = DWORD(width * height * 4);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4d42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + size;
    if (FILE *out = std::fopen(path, "wb")) {
        std::fwrite(&file, sizeof file, 1, out);
        std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out);
        // The pixels belong to the bitmap, so they are written before it is deleted.
        std::fwrite(bits, size, 1, out);
        std::fclose(out);
    }
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
}
} // namespace

// One overlay goes through all the steps in order, and later steps rely on the corner, values and
// paint count left by earlier ones.
int main()
{
    GameOverlay overlay;
    overlay.hide(); // before any show: nothing
    CHECK(overlay.window() == nullptr);

    overlay.show("Counter-Strike 2", false, -1, -1, 1, 0.65);
    HWND window = overlay.window();
    if (!CHECK(window != nullptr))
        return checkResult();
    settle(window);
    const LONG_PTR exStyle = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
    // Layered, no-activate, tool window and click-through together; comparing with the whole mask
    // fails if even one is missing.
    CHECK((exStyle & 0x080800A0) == 0x080800A0);
    CHECK((::GetWindowLongPtrW(window, GWL_STYLE) & WS_POPUP) != 0);
    CHECK((exStyle & WS_EX_TOPMOST) != 0);
    CHECK(::IsWindowVisible(window));
    CHECK(::GetForegroundWindow() != window && ::GetActiveWindow() != window);
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    CHECK(std::wstring(name) == GameOverlay::className);
    BYTE alpha = 0;
    DWORD flags = 0;
    // 0.65 * 255 is 165.75, cut down to 165.
    CHECK(::GetLayeredWindowAttributes(window, nullptr, &alpha, &flags) && alpha == 165 &&
          flags == LWA_ALPHA);
    // The pixel sizes and margins below hold unscaled only at 96 DPI.
    CHECK(overlay.dpi() == 96);

    const RECT work = workArea(window);
    std::printf("work area %ld,%ld-%ld,%ld\n", work.left, work.top, work.right, work.bottom);
    // Corners outside 0 to 3 are covered too: 5 lands where 3 does, and -1 where 1 does.
    const struct
    {
        int corner;
        bool right;
        bool bottom;
    } corners[] = {{0, false, false}, {1, true, false}, {2, false, true},
                   {3, true, true},   {5, true, true},  {-1, true, false}};
    for (const auto &c : corners) {
        overlay.show("Counter-Strike 2", false, -1, -1, c.corner, 0.65);
        RECT r{};
        ::GetWindowRect(window, &r);
        // With a work area ending at 1920, the right-hand corners start at 1920 - 17 - 340 = 1563.
        const LONG x = c.right ? work.right - 17 - 340 : work.left + 17;
        const LONG y = c.bottom ? work.bottom - 17 - 118 : work.top + 17;
        std::printf("corner %d: %ld,%ld %ldx%ld\n", c.corner, r.left, r.top, r.right - r.left,
                    r.bottom - r.top);
        CHECK(r.left == x && r.top == y && r.right - r.left == 340 && r.bottom - r.top == 118);
    }
    CHECK(::GetForegroundWindow() != window);

    // Identical calls paint nothing; a changed value paints once.
    settle(window);
    // Taken after settling, so paints still pending from the corner moves are not counted against
    // the calls below.
    const int paints = overlay.paints();
    CHECK(paints >= 1);
    for (int i = 0; i < 3; ++i) {
        // Corner -1 repeats the last entry of the table, so nothing differs from the previous
        // call.
        overlay.show("Counter-Strike 2", false, -1, -1, -1, 0.65);
        settle(window);
    }
    CHECK(overlay.paints() == paints);
    overlay.show("Counter-Strike 2", false, 42, 0, -1, 0.65);
    settle(window);
    CHECK(overlay.paints() == paints + 1);
    overlay.show("Counter-Strike 2", false, 42, 0, -1, 0.1); // only the alpha changes
    settle(window);
    CHECK(overlay.paints() == paints + 1);
    // 0.1 would give 25; 63 is what 0.25 gives, so very low opacities are raised.
    CHECK(::GetLayeredWindowAttributes(window, nullptr, &alpha, &flags) && alpha == 63);

    overlay.hide();
    CHECK(!::IsWindowVisible(window));
    overlay.show("Counter-Strike 2", true, 38, 2, 0, 1.0);
    settle(window);
    // The old handle is checked on purpose: hiding must keep the window for the next show.
    CHECK(::IsWindowVisible(window));
    saveBitmap(window, "overlay_panel.bmp");
    overlay.show("\xff\xfe not UTF-8", true, 38, 2, 0, 1.0); // shown without a name
    CHECK(::IsWindowVisible(window));
    return checkResult();
}
