#pragma once

#include "host/linux/secret_sealer.h"
#include "host/native_services.h"

#include <QList>

#include <memory>

class HostWindow;
class OverlayWindow;

// The native services on Linux: the X display for the window in front, /proc and /sys for sockets
// and interfaces, the sealer for secrets. A Windows program under Wine or Proton is named by the
// Windows image it runs, and its sockets are also looked for in its wineserver. Watched processes are killed
// when this object goes, which is when the main window goes; the engine's own parent-death signal covers a
// host that is killed.
class LinuxNativeServices : public NativeServices
{
public:
    explicit LinuxNativeServices(HostWindow *window = nullptr,
                                 QString procRoot = "/proc",
                                 QString sysRoot = "/sys");
    ~LinuxNativeServices() override;
    LinuxNativeServices(const LinuxNativeServices &) = delete;
    LinuxNativeServices &operator=(const LinuxNativeServices &) = delete;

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

    // Kills the watched processes that are still children of ours.
    void endWatched();

    // The overlay window once it has been shown.
    OverlayWindow *overlayWindow() const { return overlay.get(); }

private:
    // The executable image of a process; empty when it cannot be read.
    QString imageOf(qint64 pid) const;

    HostWindow *window;
    QString proc;
    QString sys;
    SecretSealer sealer;
    QList<qint64> watched;
    std::unique_ptr<OverlayWindow> overlay;
};
