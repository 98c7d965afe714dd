/*
 * Adapts Qt types to the plain C++ Win32 functions and back. Queries copy their results into Qt
 * containers and pass a failure on as an empty optional or text, while overlay and process-watch
 * calls go to the two member objects. Hiding and quitting are posted to the main window's queue,
 * so those calls return before the window reacts.
 */
#include "host/win32/win32_services.h"

#include "host/win32/host_window_win32.h"

namespace host = kestrix::host;

Win32NativeServices::Win32NativeServices(HWND mainWindow) : window(mainWindow) {}

std::optional<QByteArray> Win32NativeServices::sealBytes(const QByteArray &bytes, bool seal)
{
    const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    const std::optional<std::vector<std::uint8_t>> output = host::sealBytes(input, seal);
    if (!output)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(output->data()), qsizetype(output->size()));
}

qint64 Win32NativeServices::foregroundProcess()
{
    return host::foregroundProcessId();
}

QString Win32NativeServices::programName(qint64 pid)
{
    // The check comes before the narrowing cast: 4294967296 would otherwise become pid 0.
    if (pid <= 0 || pid > qint64(MAXDWORD))
        return {};
    return QString::fromStdString(host::programNameOfProcess(DWORD(pid)));
}

// The third value of an entry is true when the host text holds a colon, which IPv6 text has and
// dotted IPv4 does not.
QList<TcpConnection> Win32NativeServices::tcpConnections(qint64 pid)
{
    QList<TcpConnection> connections;
    if (pid <= 0 || pid > qint64(MAXDWORD))
        return connections;
    // Already without loopback, port 0 and scoped peers, and at most twelve.
    for (const host::Peer &peer : host::peersOfProcess(DWORD(pid)))
        connections.push_back(
            {QString::fromStdString(peer.host), peer.port, peer.host.find(':') != std::string::npos, 0});
    return connections;
}

std::optional<QList<InterfaceTraffic>> Win32NativeServices::interfaceTraffic()
{
    const std::optional<std::vector<host::InterfaceCounters>> rows = host::readInterfaceTraffic();
    // No table is kept apart from a table without counted rows, which gives an empty list.
    if (!rows)
        return std::nullopt;
    QList<InterfaceTraffic> traffic;
    for (const host::InterfaceCounters &row : *rows)
        traffic.push_back({qint64(row.index), qint64(row.received), qint64(row.sent)});
    return traffic;
}

QString Win32NativeServices::chooseConfigFile()
{
    return QString::fromStdString(host::chooseConfigFile(window));
}

bool Win32NativeServices::watchProcess(qint64 pid)
{
    // A long has 32 bits on Windows, so the limit is 2147483647, and && keeps a larger pid from
    // reaching the cast.
    return pid >= 1 && pid <= qint64(MAXLONG) && watch.watch(long(pid));
}

void Win32NativeServices::showOverlay(const OverlayState &state)
{
    overlay.show(state.title.toStdString(), state.proxy, state.ping, state.loss, state.corner, state.opacity);
}

void Win32NativeServices::hideOverlay()
{
    overlay.hide();
}

void Win32NativeServices::hideWindow()
{
    ::PostMessageW(window, WM_CLOSE, 0, 0);
}

void Win32NativeServices::quit()
{
    ::PostMessageW(window, host::quitMessage, 0, 0);
}
