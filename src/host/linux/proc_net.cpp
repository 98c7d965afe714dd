/*
 * Answers questions about processes, their TCP connections and network interfaces by parsing the
 * text the kernel exposes under the given roots. Connections come from a join: socketInodes()
 * collects the socket numbers behind a process's descriptors, and establishedConnections() keeps
 * the rows of parseProcTcp() that carry one of them. wineServerOf() finds a second process whose
 * descriptors can be added to that join. Nothing is cached, and processes may vanish between two
 * reads, so a file that cannot be opened mostly counts as empty and a malformed row is skipped.
 */
#include "host/linux/proc_net.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstring>

namespace {
// More than any real environment holds; the rest is not read.
constexpr qsizetype largestEnvironment = 1 << 20;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray readUpTo(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

QByteArray firstLine(const QString &path)
{
    // split() yields at least one part even for empty input, so a missing file gives an empty
    // line, which matches none of the values the callers compare with.
    return readAll(path).split('\n').value(0).trimmed();
}

// An address as the kernel prints it: each 32-bit word in hex, in the machine's byte order.
std::optional<TcpConnection> parseEndpoint(const QByteArray &text, bool ipv6)
{
    const QList<QByteArray> parts = text.split(':');
    const qsizetype words = ipv6 ? 4 : 1;
    if (parts.size() != 2 || parts[0].size() != 8 * words)
        return std::nullopt;
    quint32 address[4] = {};
    for (qsizetype i = 0; i < words; ++i) {
        bool ok = false;
        // Storing the number in the machine's own order puts the bytes back in network order,
        // which is what inet_ntop() reads. Swapping them here would reverse the address.
        address[i] = parts[0].mid(8 * i, 8).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
    }
    bool ok = false;
    // Unlike the address, the port is printed as a plain number and needs no byte swap.
    const int port = int(parts[1].toUInt(&ok, 16));
    if (!ok)
        return std::nullopt;
    char textForm[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(ipv6 ? AF_INET6 : AF_INET, address, textForm, sizeof textForm))
        return std::nullopt;
    TcpConnection endpoint{QString::fromLatin1(textForm), port, ipv6, 0};
    // The table has no scope id; a link-local peer (fe80::/10) always has one.
    unsigned char bytes[16];
    std::memcpy(bytes, address, sizeof bytes);
    // The prefix is ten bits long, so only the top two bits of the second byte count: fe80 to febf
    // match, fec0 does not.
    if (ipv6 && bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80)
        endpoint.scope = 1;
    return endpoint;
}
} // namespace

QList<ProcTcpRow> parseProcTcp(const QByteArray &table, bool ipv6)
{
    QList<ProcTcpRow> rows;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // Field 2 is the remote end, 3 the state and 9 the inode. The empty piece after the last
        // newline also ends here.
        if (fields.size() < 10)
            continue;
        const std::optional<TcpConnection> remote = parseEndpoint(fields[2], ipv6);
        bool stateOk = false;
        bool inodeOk = false;
        ProcTcpRow row;
        // The state is printed in hex, the inode in decimal.
        row.state = fields[3].toInt(&stateOk, 16);
        row.inode = fields[9].toULongLong(&inodeOk);
        if (!remote || !stateOk || !inodeOk)
            continue;
        row.remote = *remote;
        rows.push_back(row);
    }
    return rows;
}

QSet<quint64> socketInodes(const QString &procRoot, qint64 pid)
{
    QSet<quint64> inodes;
    const QString folder = QString("%1/%2/fd").arg(procRoot).arg(pid);
    // QDir::System is needed because "socket:[N]" names no real file: the links look broken, and
    // QDir leaves broken links out without it.
    const QStringList entries = QDir(folder).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // symLinkTarget() returns an absolute path, with the folder put before the link's text, so
        // only the part after the last slash is kept.
        const QString target = QFile::symLinkTarget(folder + "/" + entry).section('/', -1);
        if (target.startsWith("socket:[") && target.endsWith(']')) {
            bool ok = false;
            // Eight characters precede the number and one follows it: "socket:[12345]" has 14, so
            // mid(8, 5) gives 12345.
            const quint64 inode = target.mid(8, target.size() - 9).toULongLong(&ok);
            if (ok)
                inodes.insert(inode);
        }
    }
    return inodes;
}

QList<TcpConnection>
establishedConnections(const QString &procRoot, qint64 pid, const QList<qint64> &alsoHeldBy)
{
    // Being a set, this holds a socket shared by the process and another holder once, so its row
    // is not reported twice.
    QSet<quint64> inodes = socketInodes(procRoot, pid);
    for (const qint64 holder : alsoHeldBy)
        inodes.unite(socketInodes(procRoot, holder));
    QList<TcpConnection> connections;
    if (inodes.isEmpty())
        return connections;
    for (const bool ipv6 : {false, true}) {
        const QString table = QString("%1/%2/net/%3").arg(procRoot).arg(pid).arg(ipv6 ? "tcp6" : "tcp");
        for (const ProcTcpRow &row : parseProcTcp(readAll(table), ipv6))
            if (row.state == 1 && inodes.contains(row.inode))
                connections.push_back(row.remote);
    }
    return connections;
}

std::optional<QList<InterfaceTraffic>> readInterfaceTraffic(const QString &procRoot, const QString &sysRoot)
{
    QFile dev(procRoot + "/net/dev");
    if (!dev.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<InterfaceTraffic> result;
    for (const QByteArray &line : dev.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue; // the two heading lines
        const QString name = QString::fromUtf8(line.left(colon).trimmed());
        const QList<QByteArray> counters = line.mid(colon + 1).simplified().split(' ');
        const QString sys = sysRoot + "/class/net/" + name;
        // The name becomes part of a path under sysRoot, so one that is empty or has a slash would
        // point to another folder. Nine counters are needed because the ninth is read below.
        if (name.isEmpty() || name.contains('/') || counters.size() < 9)
            continue;
        if (firstLine(sys + "/operstate") != "up" || !QFileInfo::exists(sys + "/device"))
            continue; // down, or virtual (no device behind it)
        // ARPHRD_ETHER covers wired and wireless; a mobile broadband modem shows as raw IP or none.
        const QByteArray type = firstLine(sys + "/type");
        if (type != "1" && type != "519" && type != "65534")
            continue;
        bool indexOk = false;
        bool receivedOk = false;
        bool sentOk = false;
        InterfaceTraffic row;
        row.index = firstLine(sys + "/ifindex").toLongLong(&indexOk);
        // Eight receive columns come first, then the transmit columns; bytes lead each group,
        // hence 0 and 8.
        row.received = counters[0].toLongLong(&receivedOk);
        row.sent = counters[8].toLongLong(&sentOk);
        // A number that cannot be read drops the whole row, so that a caller does not take a false
        // zero for a total.
        if (indexOk && receivedOk && sentOk)
            result.push_back(row);
    }
    return result;
}

qint64 wineServerOf(const QString &procRoot, qint64 pid)
{
    const QString process = QString("%1/%2/").arg(procRoot).arg(pid);
    QByteArray prefix;
    QByteArray home;
    // The entries of environ are separated by NUL bytes. If a variable occurs twice, the later one
    // wins.
    for (const QByteArray &entry : readUpTo(process + "environ", largestEnvironment).split('\0')) {
        if (entry.startsWith("WINEPREFIX="))
            prefix = entry.mid(11);
        else if (entry.startsWith("HOME="))
            home = entry.mid(5);
    }
    if (prefix.isEmpty() && !home.isEmpty())
        prefix = home + "/.wine";
    // The prefix is appended to the process's root link below, so it must be absolute. This also
    // ends the search when neither variable gave a value.
    if (!prefix.startsWith('/'))
        return 0;
    // Wine names its server's folder after the prefix folder's device and inode numbers.
    struct stat folder = {};
    // Going through the root link resolves the prefix as the process itself sees it, for example
    // /proc/42/root/home/a/.wine. The prefix is appended as raw bytes, so its encoding is left as
    // it was.
    if (::stat(QFile::encodeName(process + "root").append(prefix).constData(), &folder) != 0)
        return 0;
    // Both numbers are in hex without padding: device 2049 and inode 131072 give
    // "server-801-20000".
    const QString serverFolder =
        QString("server-%1-%2").arg(quint64(folder.st_dev), 0, 16).arg(quint64(folder.st_ino), 0, 16);
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 candidate = entry.toLongLong(&ok);
        if (!ok || candidate == pid)
            continue;
        const QString image = QFileInfo(QFile::symLinkTarget(procRoot + "/" + entry + "/exe")).fileName();
        if (image != "wineserver" && image != "wineserver64")
            continue;
        // Several servers can run at once, one for each prefix; the working directory tells which
        // one belongs to this prefix.
        if (QFileInfo(QFile::symLinkTarget(procRoot + "/" + entry + "/cwd")).fileName() == serverFolder)
            return candidate;
    }
    return 0;
}

qint64 parentOfLiveProcess(const QString &procRoot, qint64 pid)
{
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
    const QByteArray stat = readAll(QString("%1/%2/stat").arg(procRoot).arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    // For "42 (a) b) S 7 ..." the text after the last parenthesis splits into "S" and "7", the
    // state and the parent.
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // A zombie still lists its parent, so without the state test an ended child would pass for a
    // live one.
    if (fields.size() < 2 || fields[0] == "Z" || fields[0] == "X")
        return 0;
    return fields[1].toLongLong();
}
