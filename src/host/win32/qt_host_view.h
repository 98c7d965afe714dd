#pragma once

#include "host/win32/host_window_win32.h"

#include <memory>

class ChannelMessenger;
class HostChannel;
class QQmlApplicationEngine;
class QQuickWindow;
class QWindow;
class Win32NativeServices;
namespace kestrix::host {
class MotionWatcher;
}

// The Qt Quick screens as the main window's view: the root window of the engine becomes a child of
// the Win32 main window, and the channel and the native services live as long as the view.
class QtHostView : public kestrix::host::HostView
{
public:
    explicit QtHostView(ChannelMessenger *messenger);
    ~QtHostView() override;

    HWND CreateView(HWND main, int width, int height) override;
    void Redraw() override;
    void SendWindowVisible(bool visible) override;
    bool HandleTopLevel(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result) override;
    void ReloadSystemFonts() override;
    void DestroyView() override;

private:
    ChannelMessenger *messenger;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *view = nullptr;
    std::unique_ptr<QWindow> container; // the main window, as Qt sees it
    std::unique_ptr<Win32NativeServices> native;
    std::unique_ptr<kestrix::host::MotionWatcher> motion;
    std::unique_ptr<HostChannel> channel;
};
