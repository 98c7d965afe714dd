#pragma once

// Winsock and IP Helper before anything that includes windows.h.
#include "host/win32/native_win32.h"

#include "host/native_services.h"
#include "host/win32/game_overlay.h"

// The native services on Windows, over the Qt-free Win32 code. It owns the process-watch job and
// the overlay window: both end with it, which is when the main window goes.
class Win32NativeServices : public NativeServices
{
public:
    explicit Win32NativeServices(HWND mainWindow);

    std::optional<QByteArray> sealBytes(const QByteArray &bytes, bool seal) override;
    qint64 foregroundProcess() override;
    QString programName(qint64 pid) override;
    QList<TcpConnection> tcpConnections(qint64 pid) override;
    std::optional<QList<InterfaceTraffic>> interfaceTraffic() override;
    QString chooseConfigFile() override;
    bool watchProcess(qint64 pid) override;
    void showOverlay(const OverlayState &state) override;
    void hideOverlay() override;
    void hideWindow() override;
    void quit() override;

private:
    HWND window;
    kestrix::host::ProcessWatch watch;
    kestrix::host::GameOverlay overlay;
};
