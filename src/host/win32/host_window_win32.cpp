/*
 * Joins the engine's view to the Win32 main window and keeps the program reachable from the tray
 * while that window is hidden. Creation embeds the view and shows the window; closing hides it
 * behind a tray icon, and a click on the icon, its menu or a message from a second copy brings it
 * back. Quitting destroys the window, which removes the icon and then ends the view. The icon flag
 * ties these paths together, since a close may hide the window only when an icon exists.
 */
#include "host/win32/host_window_win32.h"

#include <shellapi.h>

#include <cwchar>

namespace kestrix::host {
namespace {
constexpr UINT trayIconId = 1;
// Menu ids start at 1 because TrackPopupMenu returns 0 when nothing is chosen.
constexpr UINT_PTR openItem = 1;
constexpr UINT_PTR quitItem = 2;
} // namespace

HostWindow::HostWindow(HostView *engine) : view(engine) {}

HostWindow::~HostWindow()
{
    Destroy(); // while the derived handlers still exist
}

bool HostWindow::OnCreated()
{
    RECT client{};
    ::GetClientRect(window(), &client);
    HWND viewWindow = view->CreateView(window(), client.right - client.left, client.bottom - client.top);
    if (!viewWindow)
        return false;
    // The shell broadcasts this registered message when it creates the taskbar, which also happens
    // after Explorer restarts.
    taskbarCreatedMessage = ::RegisterWindowMessageW(L"TaskbarCreated");
    SetContent(viewWindow);
    // Shown now, not from the view's first frame: a child of a hidden window is never exposed, so
    // that frame would not come. Until it does, the window paints the splash colour.
    Show();
    view->Redraw();
    return true;
}

void HostWindow::OnDestroyed()
{
    if (trayIconAdded)
        DeleteTrayIcon(trayOwner);
    view->DestroyView();
}

bool HostWindow::AddTrayIcon()
{
    // Returning early makes repeated closes harmless: the icon stays after a restore, and the next
    // WM_CLOSE finds it in place.
    if (trayIconAdded)
        return true;
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = window();
    icon.uID = trayIconId;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    icon.uCallbackMessage = trayMessage;
    icon.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101));
    // Copying at most size - 1 units leaves the last one at the zero set by the initialiser, so
    // the tip stays terminated.
    std::wcsncpy(icon.szTip, mainWindowTitle, std::size(icon.szTip) - 1);
    trayIconAdded = ::Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
    if (trayIconAdded)
        trayOwner = window();
    return trayIconAdded;
}

void HostWindow::DeleteTrayIcon(HWND owner)
{
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    // The shell identifies an icon by window and id, so this must be the window the icon was added
    // with.
    icon.hWnd = owner;
    icon.uID = trayIconId;
    ::Shell_NotifyIconW(NIM_DELETE, &icon);
    trayIconAdded = false;
}

LRESULT HostWindow::Restore()
{
    ::ShowWindow(window(), SW_RESTORE);
    ::SetForegroundWindow(window());
    view->SendWindowVisible(true);
    return 0;
}

void HostWindow::ShowTrayMenu()
{
    POINT cursor{};
    ::GetCursorPos(&cursor);
    HMENU menu = ::CreatePopupMenu();
    if (!menu)
        return;
    ::AppendMenuW(menu, MF_STRING, openItem, L"\u0628\u0627\u0632 \u06a9\u0631\u062f\u0646 Ferrowin Kestrix");
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, quitItem, L"\u062e\u0631\u0648\u062c \u06a9\u0627\u0645\u0644");
    // Without foreground status, the menu would stay open when the user clicks elsewhere; the
    // empty message posted afterwards completes that known workaround.
    HWND main = window();
    ::SetForegroundWindow(main);
    const UINT_PTR chosen = ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, cursor.x,
                                             cursor.y, 0, main, nullptr);
    ::DestroyMenu(menu);
    ::PostMessageW(main, WM_NULL, 0, 0);
    if (chosen == openItem) {
        Restore();
    } else if (chosen == quitItem) {
        // Removing the icon first clears the flag, so OnDestroyed does not delete it again.
        if (trayIconAdded)
            DeleteTrayIcon(main);
        Destroy();
    }
}

LRESULT HostWindow::HandleMessage(HWND main, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (taskbarCreatedMessage != 0 && message == taskbarCreatedMessage && trayIconAdded) {
        // Clearing the flag makes AddTrayIcon really add the icon. If that fails while the window
        // is hidden, the window is restored, as the user would have no other way to reach it.
        trayIconAdded = false; // the shell restarted without it
        if (AddTrayIcon() || ::IsWindowVisible(main))
            return 0;
        return Restore();
    }
    switch (message) {
    case showMessage:
        return Restore();
    case quitMessage:
        Destroy();
        return 0;
    case trayMessage:
        if (LOWORD(lParam) == WM_LBUTTONUP)
            return Restore();
        if (LOWORD(lParam) == WM_RBUTTONUP)
            ShowTrayMenu();
        return 0;
    case WM_CLOSE:
        if (AddTrayIcon()) {
            view->SendWindowVisible(false);
            ::ShowWindow(main, SW_HIDE);
            return 0;
        }
        break; // no tray: the close ends the program
    default:
        break;
    }
    LRESULT result = 0;
    // The engine sees only messages not answered above, and those it declines go on to the base
    // class.
    if (view->HandleTopLevel(main, message, wParam, lParam, result))
        return result;
    if (message == WM_FONTCHANGE)
        view->ReloadSystemFonts();
    return Win32Window::HandleMessage(main, message, wParam, lParam);
}

bool claimSingleInstance(HANDLE &mutex)
{
    mutex = ::CreateMutexW(nullptr, FALSE, singleInstanceMutex);
    // The last error must be read straight after CreateMutexW, which succeeds with a valid handle
    // even when the mutex already existed. That handle is closed here; a failed creation lets this
    // copy run.
    if (mutex && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        if (HWND running = ::FindWindowW(Win32Window::className, mainWindowTitle))
            ::PostMessageW(running, showMessage, 0, 0);
        ::CloseHandle(mutex);
        mutex = nullptr;
        return false;
    }
    return true;
}

} // namespace kestrix::host
