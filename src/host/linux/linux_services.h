#pragma once

#include "host/linux/secret_sealer.h"
#include "host/native_services.h"

class HostWindow;

// The native services on Linux. What is not built yet answers with the failure value of its method.
class LinuxNativeServices : public NativeServices
{
public:
    explicit LinuxNativeServices(HostWindow *window = nullptr);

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
    HostWindow *window;
    SecretSealer sealer;
};
