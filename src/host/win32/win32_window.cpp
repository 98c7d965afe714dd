/*
 * Wraps one top-level HWND in a C++ object and routes its messages to virtual methods. Create
 * passes the object to the system, the static procedure stores it in the window's user data at
 * WM_NCCREATE, and later messages reach HandleMessage through that pointer until WM_DESTROY clears
 * it. The window class and its brush are shared by all objects and tracked in unguarded globals,
 * so objects belong on one thread.
 */
#include "host/win32/win32_window.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

namespace kestrix::host {
namespace {
constexpr DWORD immersiveDarkMode = 20; // DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr int iconResource = 101;

// Counts Win32Window objects, not open windows: an object whose window was destroyed still keeps
// the class registered.
int liveWindows = 0;
bool classRegistered = false;
HBRUSH splashBrush = nullptr; // the class background; kept while the class is registered

// The horizontal DPI of the monitor nearest the point. A failed query gives 96, which makes the
// scale in Create exactly 1.
UINT dpiNear(POINT point)
{
    UINT dpiX = 96;
    UINT dpiY = 96;
    if (FAILED(::GetDpiForMonitor(::MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), MDT_EFFECTIVE_DPI,
                                  &dpiX, &dpiY)))
        return 96;
    return dpiX;
}

// Scaling of the non-client area, where the system has it (Windows 10 1607 and later).
void enableNonClientScaling(HWND window)
{
    // The function is looked up at run time, so the program still starts on a system whose User32
    // lacks it.
    HMODULE user = ::LoadLibraryW(L"User32.dll");
    if (!user)
        return;
    using Enable = BOOL(WINAPI *)(HWND);
    if (auto enable = reinterpret_cast<Enable>(
            reinterpret_cast<void *>(::GetProcAddress(user, "EnableNonClientDpiScaling"))))
        enable(window);
    ::FreeLibrary(user);
}
} // namespace

Win32Window::Win32Window()
{
    ++liveWindows;
}

Win32Window::~Win32Window()
{
    --liveWindows;
    // The window must be gone before its class can be unregistered. Virtual calls made from here
    // reach this class's own versions, so a derived OnDestroyed does not run; a derived class that
    // needs it has to call Destroy in its own destructor.
    Destroy();
    // Only once its last window is gone can the class be unregistered.
    if (liveWindows == 0 && classRegistered) {
        ::UnregisterClassW(className, ::GetModuleHandleW(nullptr));
        classRegistered = false;
        ::DeleteObject(splashBrush);
        splashBrush = nullptr;
    }
}

bool Win32Window::Create(const std::wstring &title, Point origin, Size size)
{
    // An object holds one window at a time, so a second Create ends the first one before hwnd is
    // overwritten.
    Destroy();
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (!classRegistered) {
        WNDCLASSW windowClass{};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = &Win32Window::procedure;
        windowClass.hInstance = instance;
        windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // the arrow
        windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(iconResource));
        if (!splashBrush)
            splashBrush = ::CreateSolidBrush(splashColour);
        windowClass.hbrBackground = splashBrush;
        windowClass.lpszClassName = className;
        classRegistered = ::RegisterClassW(&windowClass) != 0;
    }
    // At 144 DPI the scale is 1.5, so a logical width of 1280 becomes 1920 pixels. Fractions are
    // cut off.
    const double scale = dpiNear({origin.x, origin.y}) / 96.0;
    // The last argument comes back as lpCreateParams in the procedure, which sets hwnd before this
    // call returns.
    const HWND created = ::CreateWindowExW(
        0, className, title.c_str(), WS_OVERLAPPEDWINDOW, int(origin.x * scale), int(origin.y * scale),
        int(size.width * scale), int(size.height * scale), nullptr, nullptr, instance, this);
    if (!created)
        return false;
    ApplyTheme(created);
    // When OnCreated returns false the window still exists; it goes with Destroy or the
    // destructor.
    return OnCreated();
}

void Win32Window::Show() const
{
    ::ShowWindow(hwnd, SW_SHOWNORMAL);
}

void Win32Window::Destroy()
{
    // DestroyWindow delivers WM_DESTROY before it returns, and that sets hwnd to null, so a
    // repeated call does nothing.
    if (hwnd)
        ::DestroyWindow(hwnd);
}

void Win32Window::SetContent(HWND view)
{
    child = view;
    // A view made as a top-level window becomes a plain child.
    const LONG_PTR style = ::GetWindowLongPtrW(view, GWL_STYLE);
    ::SetWindowLongPtrW(view, GWL_STYLE,
                        (style & ~LONG_PTR(WS_POPUP | WS_OVERLAPPEDWINDOW)) | WS_CHILD | WS_VISIBLE);
    ::SetParent(view, hwnd);
    // The view is sized once by hand because no WM_SIZE is due now; later changes arrive through
    // that message.
    RECT client{};
    ::GetClientRect(hwnd, &client);
    ::MoveWindow(view, client.left, client.top, client.right - client.left, client.bottom - client.top, TRUE);
    ::SetFocus(view);
}

void Win32Window::ApplyTheme(HWND window)
{
    DWORD light = 1;
    DWORD size = sizeof light;
    if (::RegGetValueW(HKEY_CURRENT_USER,
                       L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
        return;
    // The registry value says whether apps are light, so 0 means dark.
    const BOOL dark = light == 0;
    ::DwmSetWindowAttribute(window, immersiveDarkMode, &dark, sizeof dark);
}

LRESULT CALLBACK Win32Window::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto *self =
            static_cast<Win32Window *>(reinterpret_cast<const CREATESTRUCTW *>(lParam)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientScaling(window);
        self->hwnd = window;
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    // Messages that come before WM_NCCREATE or after WM_DESTROY find no stored pointer and get the
    // default handling.
    if (auto *self = reinterpret_cast<Win32Window *>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
        return self->HandleMessage(window, message, wParam, lParam);
    return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // The pointer and both handles are cleared before OnDestroyed, so an override sees window()
    // and content() as null, and the final WM_NCDESTROY no longer touches the object.
    case WM_DESTROY:
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        hwnd = nullptr;
        child = nullptr;
        OnDestroyed();
        if (quitOnClose)
            ::PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        if (child) {
            RECT client{};
            ::GetClientRect(window, &client);
            ::MoveWindow(child, client.left, client.top, client.right - client.left,
                         client.bottom - client.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (child)
            ::SetFocus(child);
        return 0;
    // The system proposes a rectangle for the new DPI. Taking it changes the window's size, and
    // the WM_SIZE that follows fits the content.
    case WM_DPICHANGED: {
        const auto *suggested = reinterpret_cast<const RECT *>(lParam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        ApplyTheme(window);
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace kestrix::host
