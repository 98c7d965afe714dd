/*
 * Keeps a small always-on-top panel over the monitor of the foreground window and draws it with
 * GDI. A call to show() makes the window if needed, stores the new values and invalidates the
 * window only when the drawn content differs; opacity, shape and position are each compared and
 * updated on their own. Drawing happens later: the WM_PAINT that follows reaches the window
 * procedure, which finds its object through the window's user data and paints from the stored
 * values. The thread that makes the window must therefore run a message loop, or nothing is drawn.
 */
#include "host/win32/game_overlay.h"

#include "host/overlay_layout.h"

namespace kestrix::host {
namespace {
using namespace kestrix::overlay;

// Layered style allows the alpha and, together with the transparent style, lets mouse input fall
// through to the window below. The tool-window style keeps the panel out of the taskbar and
// Alt+Tab.
constexpr DWORD overlayExStyle = WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;

// Strict UTF-8 to UTF-16; empty when the text is not valid UTF-8.
std::wstring widen(std::string_view text)
{
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return {};
    // The first call only counts UTF-16 units; with the strict flag, malformed input gives 0
    // instead of replacement characters.
    const int units =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    if (units <= 0)
        return {};
    std::wstring wide(std::size_t(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), wide.data(), units);
    return wide;
}

COLORREF rgb(Colour c)
{
    return RGB(c.red, c.green, c.blue);
}

RECT rectOf(const Box &box)
{
    return {box.left, box.top, box.right, box.bottom};
}

void fill(HDC dc, const Box &box, Colour colour)
{
    const RECT rect = rectOf(box);
    HBRUSH brush = ::CreateSolidBrush(rgb(colour));
    ::FillRect(dc, &rect, brush);
    ::DeleteObject(brush);
}

// One text in a font made for it alone.
void drawText(HDC dc,
              const std::wstring &text,
              const Box &box,
              int size,
              int weight,
              Colour colour,
              int dpi,
              UINT format)
{
    // A negative height asks for the character height without the internal leading. Size 12 at 144
    // dpi gives 12 × 144 / 96 = 18, passed as -18.
    HFONT font = ::CreateFontW(-mulDiv(size, dpi, 96), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH,
                               L"Segoe UI");
    // The old font is kept to be selected back before the new one is deleted, since a font must
    // not be deleted while a DC holds it.
    HGDIOBJ previous = ::SelectObject(dc, font);
    ::SetTextColor(dc, rgb(colour));
    RECT rect = rectOf(box);
    ::DrawTextW(dc, text.c_str(), int(text.size()), &rect, format | DT_NOPREFIX);
    ::SelectObject(dc, previous);
    ::DeleteObject(font);
}
} // namespace

GameOverlay::~GameOverlay()
{
    if (hwnd)
        ::DestroyWindow(hwnd);
}

bool GameOverlay::create()
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &GameOverlay::procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    ::RegisterClassW(&windowClass); // fails harmlessly when already registered
    // Passing `this` lets WM_NCCREATE tie the window to its object. The window starts hidden at
    // 1×1; show() gives it its real size and place.
    hwnd = ::CreateWindowExW(overlayExStyle, className, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance,
                             this);
    return hwnd != nullptr;
}

void GameOverlay::show(
    std::string_view titleUtf8, bool withProxy, int newPing, int newLoss, int corner, double opacity)
{
    if (!hwnd && !create())
        return;
    HMONITOR monitor = ::MonitorFromWindow(::GetForegroundWindow(), MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(monitor, &info))
        return;
    const RECT &work = info.rcWork;
    const int newDpi =
        kestrix::overlay::layoutDpi(int(::GetDpiForWindow(::GetForegroundWindow())), work.right - work.left);
    std::wstring newTitle = widen(titleUtf8);
    // Only values that change the drawn pixels are compared here. Corner and opacity are left out
    // because moving the window or changing its alpha needs no repaint.
    if (newTitle != title || withProxy != proxy || newPing != ping || newLoss != loss ||
        newDpi != layoutDpi) {
        title = std::move(newTitle);
        proxy = withProxy;
        ping = newPing;
        loss = newLoss;
        layoutDpi = newDpi;
        ::InvalidateRect(hwnd, nullptr, FALSE);
    }
    const Box place = placement({work.left, work.top, work.right, work.bottom}, corner, layoutDpi);
    const int cx = place.right - place.left;
    const int cy = place.bottom - place.top;

    const BYTE newAlpha = alphaOf(opacity);
    if (newAlpha != alpha) {
        ::SetLayeredWindowAttributes(hwnd, 0, newAlpha, LWA_ALPHA);
        alpha = newAlpha;
    }
    RECT current{};
    ::GetWindowRect(hwnd, &current);
    // The region is in window coordinates and moves along with the window, so it is rebuilt only
    // when the size changes, the first time from 1×1.
    if (current.right - current.left != cx || current.bottom - current.top != cy) {
        const int rounding = mulDiv(cornerRounding, layoutDpi, 96);
        // The region leaves out its right and bottom edges, hence the extra pixel: a width of 300
        // needs a right edge of 301.
        HRGN region = ::CreateRoundRectRgn(0, 0, cx + 1, cy + 1, rounding, rounding);
        if (!::SetWindowRgn(hwnd, region, FALSE))
            ::DeleteObject(region); // on success the window owns it
    }
    // The visibility test matters after hide(): the rectangle may be unchanged, yet the panel has
    // to appear again. SWP_NOACTIVATE leaves the keyboard focus with the foreground window.
    if (!::IsWindowVisible(hwnd) || current.left != place.left || current.top != place.top ||
        current.right != place.right || current.bottom != place.bottom)
        ::SetWindowPos(hwnd, HWND_TOPMOST, place.left, place.top, cx, cy, SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

void GameOverlay::hide()
{
    if (hwnd)
        ::ShowWindow(hwnd, SW_HIDE);
}

LRESULT CALLBACK GameOverlay::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // This stores the object pointer for the later messages. It then goes on to DefWindowProcW,
    // whose nonzero result lets the creation continue.
    case WM_NCCREATE: {
        const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        break;
    }
    case WM_PAINT:
        if (auto *overlay = reinterpret_cast<GameOverlay *>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
            PAINTSTRUCT paint;
            // BeginPaint also validates the update region; without it, Windows would keep sending
            // WM_PAINT.
            HDC dc = ::BeginPaint(window, &paint);
            RECT client{};
            ::GetClientRect(window, &client);
            overlay->paint(dc, client);
            ::EndPaint(window, &paint);
            ++overlay->paintCount;
            return 0;
        }
        break;
    // paint() fills the whole client area first, so a separate erase would only add flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_NCHITTEST:
        return HTTRANSPARENT;
    // The handle is dropped however the window came to be destroyed, so the destructor does not
    // destroy it a second time.
    case WM_NCDESTROY:
        if (auto *overlay = reinterpret_cast<GameOverlay *>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
            overlay->hwnd = nullptr;
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void GameOverlay::paint(HDC dc, const RECT &client) const
{
    const int dpi = layoutDpi;
    const int width = client.right - client.left;
    // Order matters: each fill covers what lies beneath it, so backgrounds come before their text.
    // The transparent background mode keeps DrawTextW from painting a box behind the letters.
    fill(dc, {client.left, client.top, client.right, client.bottom}, background);
    fill(dc, scaled(accentBar, dpi), accentColour);
    ::SetBkMode(dc, TRANSPARENT);
    drawText(dc, widen(headerText), headerBox(width, dpi), headerStyle.size, headerStyle.weight,
             headerStyle.colour, dpi, DT_SINGLELINE);
    drawText(dc, title, titleBox(width, dpi), titleStyle.size, titleStyle.weight, titleStyle.colour, dpi,
             DT_WORDBREAK | DT_END_ELLIPSIS);
    for (const Tile &tile : tiles(ping, loss, proxy)) {
        fill(dc, tileBox(tile, dpi), tileBackground);
        drawText(dc, widen(tile.label), tileLabelBox(tile, dpi), tileLabelStyle.size, tileLabelStyle.weight,
                 tileLabelStyle.colour, dpi, DT_SINGLELINE);
        drawText(dc, widen(tile.value), tileValueBox(tile, dpi), tileValueSize, tileValueWeight,
                 tile.valueColour, dpi, DT_SINGLELINE);
    }
}

} // namespace kestrix::host
