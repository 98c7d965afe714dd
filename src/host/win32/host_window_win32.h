#pragma once

#include "host/win32/win32_window.h"

namespace kestrix::host {

inline constexpr UINT showMessage = 0x8035; // restore; posted by a second copy
inline constexpr UINT trayMessage = 0x8036; // the tray icon's callback
inline constexpr UINT quitMessage = 0x8037; // destroy the main window; posted by "quit"
inline constexpr wchar_t mainWindowTitle[] = L"Ferrowin Kestrix";
inline constexpr wchar_t singleInstanceMutex[] = L"Local\\FerrowinKestrix.Window";

// The UI engine as the main window uses it: its view and the channel's "windowVisible".
class HostView
{
public:
    virtual ~HostView() = default;
    // Makes the engine and its view for the main window's client area of width × height pixels;
    // the view's window, or null when there is no engine or no view.
    virtual HWND CreateView(HWND main, int width, int height) = 0;
    // Asks the view for a frame now; the main window does not wait for it.
    virtual void Redraw() = 0;
    virtual void SendWindowVisible(bool visible) = 0;
    // A top-level message the engine takes; true with its result when it took it.
    virtual bool HandleTopLevel(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result) = 0;
    virtual void ReloadSystemFonts() = 0;
    // Ends the channel (and with it the watched processes and the overlay), then the engine.
    virtual void DestroyView() = 0;
};

// The main window: the UI view as its content, close-to-tray, the tray icon and menu.
class HostWindow : public Win32Window
{
public:
    explicit HostWindow(HostView *engine);
    ~HostWindow() override;

    bool trayIconPresent() const { return trayIconAdded; }

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    bool OnCreated() override;
    void OnDestroyed() override;

private:
    bool AddTrayIcon();
    void DeleteTrayIcon(HWND owner);
    LRESULT Restore();
    void ShowTrayMenu();

    HostView *view;
    bool trayIconAdded = false;
    HWND trayOwner = nullptr;
    UINT taskbarCreatedMessage = 0;
};

// The single-instance rule: true when this is the only copy (the mutex is kept in `mutex`, or none
// when it could not be made); false when another copy runs, after asking its main window (found by
// its class and title) to show.
bool claimSingleInstance(HANDLE &mutex);

} // namespace kestrix::host
