#pragma once

#include "host/native_services.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// Readers of the kernel's process, socket and interface tables. The roots are "/proc" and "/sys"
// in the program; tests point them at folders of their own.

// One row of /proc/<pid>/net/tcp or tcp6.
struct ProcTcpRow
{
    TcpConnection remote;
    int state = 0; // 1 is established
    quint64 inode = 0;
};

QList<ProcTcpRow> parseProcTcp(const QByteArray &table, bool ipv6);

// The inodes of the sockets the process holds open (its fd links "socket:[N]").
QSet<quint64> socketInodes(const QString &procRoot, qint64 pid);

// The remote ends of the established TCP connections whose sockets the process (or one of
// `alsoHeldBy`) holds open, IPv4 first, in table order. The tables are read from the process's own
// network namespace.
QList<TcpConnection>
establishedConnections(const QString &procRoot, qint64 pid, const QList<qint64> &alsoHeldBy = {});

// The wineserver of a Wine process: Wine keeps a program's sockets in its server, and the program
// holds them itself only once it has read or written on them. The server is the one whose folder
// is named after the prefix the process runs in (WINEPREFIX, else ~/.wine, from its environment,
// seen from its own root). 0 when there is none.
qint64 wineServerOf(const QString &procRoot, qint64 pid);

// Byte totals of the interfaces that are up and are Ethernet, wireless or mobile broadband
// hardware, from /proc/net/dev and /sys/class/net; none when /proc/net/dev cannot be read.
std::optional<QList<InterfaceTraffic>> readInterfaceTraffic(const QString &procRoot, const QString &sysRoot);

// The parent of a live process; 0 when it is gone, a zombie, or cannot be read.
qint64 parentOfLiveProcess(const QString &procRoot, qint64 pid);
