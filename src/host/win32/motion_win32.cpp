#include "host/win32/motion_win32.h"

namespace kestrix::host {

std::optional<bool> ReadReducedMotion()
{
    BOOL animate = TRUE;
    if (!::SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animate, 0))
        return std::nullopt;
    return animate == FALSE;
}

MotionWatcher::MotionWatcher() : current(ReadReducedMotion().value_or(false))
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    // Registered once per process; a second watcher finds the class there.
    if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return;
    // A pop-up window that is never shown: settings broadcasts reach every top-level window, shown or
    // not, but not message-only windows.
    hwnd = ::CreateWindowExW(WS_EX_TOOLWINDOW, className, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             instance, this);
}

MotionWatcher::~MotionWatcher()
{
    if (hwnd) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd);
    }
}

void MotionWatcher::Reread()
{
    const std::optional<bool> now = ReadReducedMotion();
    if (!now || *now == current)
        return;
    current = *now;
    announce(current);
}

LRESULT CALLBACK MotionWatcher::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_SETTINGCHANGE) {
        // Every change is read again: some settings pages broadcast without naming the setting.
        if (auto *watcher = reinterpret_cast<MotionWatcher *>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
            watcher->Reread();
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace kestrix::host
