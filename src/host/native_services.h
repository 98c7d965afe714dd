#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The remote end of one established TCP connection, as the system lists it.
struct TcpConnection
{
    QString host; // the platform's text form of the address
    int port = 0;
    bool ipv6 = false;
    quint32 scope = 0; // remote scope id (IPv6)
    bool operator==(const TcpConnection &) const = default;
};

// The running byte totals of one physical network interface.
struct InterfaceTraffic
{
    qint64 index = 0;
    qint64 received = 0;
    qint64 sent = 0;
};

// What the in-game overlay shows; a negative ping or loss means no value.
struct OverlayState
{
    QString title;
    double opacity = 0.65; // already clamped to 0.25..1.0
    int corner = 1;        // 0 top left, 1 top right, 2 bottom left, 3 bottom right
    int loss = -1;
    int ping = -1;
    bool proxy = false;
    bool operator==(const OverlayState &) const = default;
};

// The operating system's side of the host channel. HostChannel reads the arguments, applies the
// limits and builds the replies; an implementation only does the system work and reports failure
// by an empty value. Every call runs on the main thread.
class NativeServices
{
public:
    virtual ~NativeServices() = default;

    // Seals (or unseals) bytes for the current user; none when the system refuses.
    virtual std::optional<QByteArray> sealBytes(const QByteArray &bytes, bool seal) = 0;

    // The process that owns the window in front; 0 when there is none.
    virtual qint64 foregroundProcess() = 0;

    // The program name of a process: 7-bit ASCII, lower case, no folder, no extension; empty when
    // it cannot be read.
    virtual QString programName(qint64 pid) = 0;

    // The remote ends of the process's established TCP connections, IPv4 first, in table order.
    virtual QList<TcpConnection> tcpConnections(qint64 pid) = 0;

    // Counters of the interfaces that are up and are Ethernet, wireless or mobile broadband
    // hardware; none when the interface table cannot be read.
    virtual std::optional<QList<InterfaceTraffic>> interfaceTraffic() = 0;

    // The open-file dialog for a configuration file, owned by the main window; empty when cancelled.
    virtual QString chooseConfigFile() = 0;

    // Ties the life of a process (pid ≥ 1) to the host's; whether that worked.
    virtual bool watchProcess(qint64 pid) = 0;

    virtual void showOverlay(const OverlayState &state) = 0;
    virtual void hideOverlay() = 0;

    // Asks the main window to close: it hides to the tray, or the program ends. Returns at once.
    virtual void hideWindow() = 0;

    // Ends the program after the current call. Returns at once.
    virtual void quit() = 0;
};
