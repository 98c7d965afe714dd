/*
 * Checks how the Linux services find a program's name, its connections, the interface counters and
 * the processes to watch. Most tests build small proc and sys trees in a temporary folder and pass
 * their paths in, so the result does not depend on the machine. The others start real child
 * processes, because network namespaces and killing cannot be imitated with files. Several results
 * are also sent through a HostChannel, which applies its own filters on top.
 */
#include "host/fake_native.h"
#include "host/host_channel.h"
#include "host/linux/linux_services.h"
#include "host/linux/proc_net.h"
#include "testsupport/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <string_view>

#include <sys/stat.h>

using namespace std::string_view_literals;

namespace {
// Creates the missing parent folders first. A failed ASSERT in here marks the test as failed but
// returns from this helper only, so the calling test runs on.
void writeFile(const QString &path, const QByteArray &contents)
{
    // Cuts off the last part of the path: "/a/42/net/tcp" gives "/a/42/net".
    QDir().mkpath(path.section('/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// ---------------------------------------------------------------- sockets of a process

// Kernel tables as a little-endian machine prints them.
const QByteArray tcpTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 100 1\n"
    "   1: 0F02000A:C350 0500000A:01BB 01 00000000:00000000 00:00000000 00000000     0        0 101 1\n"
    "   2: 0F02000A:C351 0600000A:01BB 01 00000000:00000000 00:00000000 00000000     0        0 999 1\n"
    "   3: 0F02000A:C352 0700000A:0050 06 00000000:00000000 00:00000000 00000000     0        0 102 1\n"
    "   4: 0100007F:C353 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 103 1\n";
const QByteArray tcp6Table =
    "  sl  local_address                         remote_address                        st tx_queue "
    "rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:C354 B80D0120000000000000000001000000:6987 01 00000000:00000000 "
    "00:00000000 00000000     0        0 104 1\n"
    "   1: 00000000000000000000000001000000:C355 000080FE000000000000000001000000:6987 01 00000000:00000000 "
    "00:00000000 00000000     0        0 105 1\n"
    "   2: 00000000000000000000000001000000:C356 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
    "00:00000000 00000000     0        0 106 1\n";

TEST(ProcNet, EstablishedConnectionsAreTheProcessesOwnIpv4First)
{
    QTemporaryDir proc;
    writeFile(proc.path() + "/42/net/tcp", tcpTable);
    writeFile(proc.path() + "/42/net/tcp6", tcp6Table);
    // Writing a file and removing it again leaves an empty fd folder.
    writeFile(proc.path() + "/42/fd/.keep", {});
    QFile::remove(proc.path() + "/42/fd/.keep");
    // The link's target ties a descriptor to a table row through the inode number; the link names
    // are arbitrary here. Inode 999 gets no link, so its row must not be reported although its
    // state is 01.
    for (const int inode : {100, 101, 102, 103, 104, 105, 106})
        ASSERT_TRUE(
            QFile::link(QString("socket:[%1]").arg(inode), proc.path() + QString("/42/fd/%1").arg(inode)));
    // A descriptor that is not a socket has to be passed over.
    ASSERT_TRUE(QFile::link("/dev/null", proc.path() + "/42/fd/0"));

    const QList<TcpConnection> expected = {
        {"10.0.0.5", 443, false, 0},   // 999 belongs to another process; 100 listens, 102 closes
        {"127.0.0.1", 8080, false, 0}, // left out later by the channel
        {"2001:db8::1", 27015, true, 0},     {"fe80::1", 27015, true, 1}, // link-local: scoped
        {"::ffff:127.0.0.1", 8080, true, 0},
    };
    EXPECT_EQ(establishedConnections(proc.path(), 42), expected);
    // A process without a folder gives an empty list, not a failure.
    EXPECT_TRUE(establishedConnections(proc.path(), 43).isEmpty());
}

// A process in a private network namespace with one loopback and one non-loopback connection,
// each with both of its ends held by the process.
TEST(ProcNet, GamePeersOfARealProcessInItsOwnNetworkNamespace)
{
    // For each address the script listens, connects to itself and keeps all three sockets in a
    // list so that none is closed. It prints the two listening ports once everything is connected,
    // then blocks on its input until the test closes it.
    const char *script = R"(
import socket, sys
ports = []
held = []
for address in ('127.0.0.1', '192.0.2.1'):
    server = socket.socket(); server.bind((address, 0)); server.listen()
    client = socket.create_connection(server.getsockname())
    accepted, _ = server.accept()
    held += [server, client, accepted]
    ports.append(server.getsockname()[1])
print(ports[0], ports[1], flush=True)
sys.stdin.read()
)";
    QProcess game;
    // unshare makes the user root inside a new network namespace, so the address can be added
    // without real privileges. The shell replaces itself with python through exec, so the pid
    // QProcess knows is the one that holds the sockets. The script travels as the shell's $0,
    // which avoids quoting it inside the command.
    game.start("unshare",
               {"-rn", "sh", "-c",
                "ip link set lo up && ip addr add 192.0.2.1/32 dev lo && exec python3 -c \"$0\"", script});
    ASSERT_TRUE(game.waitForStarted());
    // Waits for the line with the ports. If the process ends or stays silent for 30 seconds, the
    // test is skipped, since not every machine allows such namespaces.
    while (!game.canReadLine())
        if (!game.waitForReadyRead(30000))
            GTEST_SKIP() << "no private network namespace here: "
                         << game.readAllStandardError().toStdString();
    const QByteArray line = game.readLine();
    const QList<QByteArray> ports = line.trimmed().split(' ');
    ASSERT_EQ(ports.size(), 2) << line.toStdString() << game.readAllStandardError().toStdString();

    // Replaces just the foreground query, which would need a desktop; names and sockets are still
    // read from the real system.
    struct InFront : LinuxNativeServices
    {
        qint64 pid = 0;
        qint64 foregroundProcess() override { return pid; }
    } native;
    native.pid = game.processId();
    // The name comes from the image actually running, which may carry a version after "python", so
    // the test compares the beginning only.
    const QString exe = native.programName(native.pid);
    EXPECT_TRUE(exe.startsWith("python")) << exe.toStdString();

    ChannelMessenger messenger;
    HostChannel host(&messenger, &native);
    MethodChannel app(hostChannelName, &messenger, ChannelMessenger::End::App);
    const ChannelValue reply = runTask(app.invokeMethod("gamePeers", ChannelValue{{"exe", exe}}));
    EXPECT_EQ(reply.value("pid"), ChannelValue(native.pid));
    const ChannelValue::List peers = reply.value("peers").toList();
    ASSERT_EQ(peers.size(), 2) << "the two ends of the 192.0.2.1 connection, not the loopback one";
    for (const ChannelValue &peer : peers)
        EXPECT_EQ(peer.value("host"), ChannelValue("192.0.2.1"));
    // One socket's peer port is the listening port and the other's is the client's own port,
    // picked by the kernel. The order of the two rows is not fixed, so either may match.
    EXPECT_TRUE(peers[0].value("port").toInteger() == ports[1].toInt() ||
                peers[1].value("port").toInteger() == ports[1].toInt()); // the client's end
    EXPECT_EQ(runTask(app.invokeMethod("gamePeers", ChannelValue{{"exe", "steam"}})),
              ChannelValue(ChannelValue::Map{}));

    // End of input lets the script's read return, so it exits by itself.
    game.closeWriteChannel();
    EXPECT_TRUE(game.waitForFinished());
}

// ---------------------------------------------------------------- Wine and Proton games

// A /proc tree with Wine processes: the game (its image the Wine loader, its Windows image in its
// arguments), the wineserver of its prefix holding the game's sockets, and the server of another
// prefix.
TEST(LinuxServices, AWineGameIsNamedByItsWindowsImageAndItsServersSocketsAreItsPeers)
{
    QTemporaryDir root;
    const QString proc = root.path() + "/proc";
    const QString prefix = root.path() + "/Steam Library/compatdata/570/pfx";
    const QString otherPrefix = root.path() + "/other prefix";
    // Both prefixes must exist before serverFolder() runs, because it reads their device and inode
    // numbers.
    ASSERT_TRUE(QDir().mkpath(prefix));
    ASSERT_TRUE(QDir().mkpath(otherPrefix));
    // Builds the folder name a wineserver uses for a prefix: the device and inode of the prefix
    // folder in hexadecimal. A server is matched to its prefix through this name, which its
    // working directory points to.
    const auto serverFolder = [&](const QString &path) {
        struct stat info = {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        return QString("%1/wine-x/server-%2-%3")
            .arg(root.path())
            .arg(quint64(info.st_dev), 0, 16)
            .arg(quint64(info.st_ino), 0, 16);
    };
    // Every process gets the same IPv4 table, so the descriptor links alone decide which
    // connections belong to which process.
    const auto process = [&](int pid, const QString &image, const QByteArray &commandLine,
                             const QByteArray &comm) {
        const QString folder = QString("%1/%2").arg(proc).arg(pid);
        ASSERT_TRUE(QDir().mkpath(folder + "/fd"));
        ASSERT_TRUE(QFile::link(image, folder + "/exe"));
        ASSERT_TRUE(QFile::link("/", folder + "/root"));
        writeFile(folder + "/cmdline", commandLine);
        writeFile(folder + "/comm", comm + "\n");
        writeFile(folder + "/net/tcp", tcpTable);
        writeFile(folder + "/net/tcp6", "");
    };
    // The sv suffix keeps the zero bytes inside the literal; a plain C string would end at the
    // first one. The path contains spaces, so the image's end can be told from the zero byte
    // alone.
    constexpr std::string_view game =
        "Z:\\home\\p\\Steam Library\\common\\dota 2 beta\\game\\bin\\win64\\dota2.exe\0-novid\0\0\0"sv;
    process(50, "/usr/lib/wine/wine64", QByteArray(game.data(), qsizetype(game.size())), "dota2.exe");
    // Entries are separated by zero bytes. The prefix is not the first entry and contains a space,
    // so the whole list has to be searched and split at the zeros.
    writeFile(proc + "/50/environ",
              QByteArray("HOME=/nowhere") + '\0' + "WINEPREFIX=" + prefix.toUtf8() + '\0');
    // The server below holds the same inode, so this connection is found twice and must be listed
    // once.
    ASSERT_TRUE(QFile::link("socket:[101]", proc + "/50/fd/7")); // used by the game already
    process(60, "/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver64\0", "wineserver64");
    ASSERT_TRUE(QFile::link(serverFolder(prefix), proc + "/60/cwd"));
    for (const int inode : {101, 102, 103})
        ASSERT_TRUE(QFile::link(QString("socket:[%1]").arg(inode), proc + QString("/60/fd/%1").arg(inode)));
    process(61, "/usr/lib/wine/wineserver", "/usr/lib/wine/wineserver\0", "wineserver");
    ASSERT_TRUE(QFile::link(serverFolder(otherPrefix), proc + "/61/cwd"));
    ASSERT_TRUE(QFile::link("socket:[999]", proc + "/61/fd/3"));
    process(70, "/usr/bin/steam", "/usr/bin/steam\0", "steam");

    // Command lines the loader never rewrote, or that are damaged: read without harm, no name.
    process(80, "/usr/lib/wine/wine64-preloader", "", "wine64-preloade");
    // Four mebibytes without a zero byte, so no argument ever ends.
    process(81, "/usr/lib/wine/wine64", QByteArray(4 << 20, 'A'), "wine64");
    // It looks like a usable path, but without the closing zero byte the argument may be cut
    // short, so it gives no name.
    process(82, "/usr/lib/wine/wine64", "C:\\Games\\cs2.exe with no separator", "wine64");
    // This one is properly closed but over 70000 bytes long, and it gives no name either.
    process(83, "/usr/lib/wine/wine", "C:\\" + QByteArray(70000, 'b') + "\\cs2.exe" + '\0', "wine");
    // Only the start of a huge one is read; its image comes first.
    process(84, "/usr/lib/wine/wine64", QByteArray("C:\\Games\\cs2.exe") + '\0' + QByteArray(4 << 20, 'c'),
            "wine64");

    // Inherits the constructors so that the services can be pointed at the tree built above
    // instead of the real proc folder.
    struct InFront : LinuxNativeServices
    {
        using LinuxNativeServices::LinuxNativeServices;
        qint64 pid = 0;
        qint64 foregroundProcess() override { return pid; }
    } native(nullptr, proc);
    // The folders and the ".exe" ending are removed from the Windows path. A program that does not
    // run under Wine is named by its own image.
    EXPECT_EQ(native.programName(50), "dota2");
    EXPECT_EQ(native.programName(70), "steam");
    for (const int pid : {80, 81, 82, 83})
        EXPECT_EQ(native.programName(pid), "") << pid;
    EXPECT_EQ(native.programName(84), "cs2");

    // Process 50 leads to server 60 through its WINEPREFIX; process 61 serves another folder and
    // is passed over.
    EXPECT_EQ(wineServerOf(proc, 50), 60);
    EXPECT_EQ(wineServerOf(proc, 70), 0); // no prefix in its (absent) environment
    // The game's own socket once, then those of its server: not the other prefix's.
    const QList<TcpConnection> expected = {{"10.0.0.5", 443, false, 0}, {"127.0.0.1", 8080, false, 0}};
    EXPECT_EQ(native.tcpConnections(50), expected);
    // The tables in its folder are full, but it holds no socket links.
    EXPECT_EQ(native.tcpConnections(70), QList<TcpConnection>{});

    // The channel: the foreground check and the peers use the Windows image's name.
    ChannelMessenger messenger;
    HostChannel host(&messenger, &native);
    MethodChannel app(hostChannelName, &messenger, ChannelMessenger::End::App);
    native.pid = 50;
    EXPECT_EQ(runTask(app.invokeMethod("foreground")), ChannelValue("dota2"));
    const ChannelValue reply = runTask(app.invokeMethod("gamePeers", ChannelValue{{"exe", "dota2"}}));
    EXPECT_EQ(reply.value("pid"), ChannelValue(qint64(50)));
    // The loopback connection listed above is gone: the services report it and the channel drops
    // it.
    EXPECT_EQ(reply.value("peers"),
              ChannelValue(ChannelValue::List{ChannelValue{{"host", "10.0.0.5"}, {"port", 443}}}));
    // A process in front whose name cannot be read answers like having no program in front.
    native.pid = 81;
    EXPECT_EQ(runTask(app.invokeMethod("foreground")), ChannelValue(""));
}

// ---------------------------------------------------------------- interfaces

TEST(ProcNet, TrafficCountsUpHardwareEthernetWirelessAndMobileInterfaces)
{
    QTemporaryDir root;
    const QString proc = root.path() + "/proc";
    const QString sys = root.path() + "/sys";
    writeFile(
        proc + "/net/dev",
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo "
        "colls carrier compressed\n"
        "    lo:  500 5 0 0 0 0 0 0  500 5 0 0 0 0 0 0\n"
        "  eth0: 1000 9 0 0 0 0 0 0 2000 9 0 0 0 0 0 0\n"
        " wlan0: 3000 9 0 0 0 0 0 0 4000 9 0 0 0 0 0 0\n"
        " wwan0: 5000 9 0 0 0 0 0 0 6000 9 0 0 0 0 0 0\n"
        "  eth1: 7000 9 0 0 0 0 0 0 8000 9 0 0 0 0 0 0\n"
        "docker0: 9000 9 0 0 0 0 0 0 9100 9 0 0 0 0 0 0\n"
        "  tun0: 9200 9 0 0 0 0 0 0 9300 9 0 0 0 0 0 0\n"
        "  can0: 9400 9 0 0 0 0 0 0 9500 9 0 0 0 0 0 0\n");
    // Each interface left out fails a different mix of tests. eth1 is real hardware but down,
    // docker0 is up with the same type as eth0 but has no device, and lo and tun0 have neither a
    // device nor the state "up". can0 is up and has a device, so its type alone excludes it.
    const struct
    {
        const char *name;
        const char *state;
        const char *type;
        int index;
        bool hardware;
    } interfaces[] = {
        {"lo", "unknown", "772", 1, false},     {"eth0", "up", "1", 2, true},
        {"wlan0", "up", "1", 3, true},          {"wwan0", "up", "519", 4, true},
        {"eth1", "down", "1", 5, true},         {"docker0", "up", "1", 6, false},
        {"tun0", "unknown", "65534", 7, false}, {"can0", "up", "280", 8, true},
    };
    for (const auto &i : interfaces) {
        const QString folder = sys + "/class/net/" + i.name;
        writeFile(folder + "/operstate", QByteArray(i.state) + "\n");
        writeFile(folder + "/type", QByteArray(i.type) + "\n");
        writeFile(folder + "/ifindex", QByteArray::number(i.index) + "\n");
        // The mere presence of a "device" entry marks an interface as hardware; its contents do
        // not matter here.
        if (i.hardware)
            QDir().mkpath(folder + "/device");
    }
    const std::optional<QList<InterfaceTraffic>> traffic = readInterfaceTraffic(proc, sys);
    ASSERT_TRUE(traffic);
    ASSERT_EQ(traffic->size(), 3);
    // Index, received and sent, in the order of the table. For eth0 the first number, 1000, is the
    // bytes received and the ninth, 2000, the bytes sent.
    const qint64 expected[][3] = {{2, 1000, 2000}, {3, 3000, 4000}, {4, 5000, 6000}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ((*traffic)[i].index, expected[i][0]);
        EXPECT_EQ((*traffic)[i].received, expected[i][1]);
        EXPECT_EQ((*traffic)[i].sent, expected[i][2]);
    }
    // A table that cannot be read gives no value at all, which differs from an empty list of
    // interfaces.
    EXPECT_FALSE(readInterfaceTraffic(root.path() + "/nowhere", sys));
}

// ---------------------------------------------------------------- watch

TEST(LinuxServices, WatchTakesLiveChildrenOnlyAndKillsThemWhenItGoes)
{
    QProcess engine;
    // Sleeps far longer than the test waits, so its end below can only come from being killed.
    engine.start("sleep", {"600"});
    ASSERT_TRUE(engine.waitForStarted());
    {
        // The block limits the life of the services; leaving it is what kills the watched child.
        LinuxNativeServices native;
        EXPECT_FALSE(native.watchProcess(0));
        EXPECT_FALSE(native.watchProcess(-5));
        EXPECT_FALSE(native.watchProcess(1)); // not ours
        // Accepted because the test started this process itself and it is still running.
        EXPECT_TRUE(native.watchProcess(engine.processId()));
        EXPECT_EQ(native.programName(engine.processId()), "sleep");
    }
    ASSERT_TRUE(engine.waitForFinished());
    // QProcess reports an end by a signal as a crash, while a normal exit would give NormalExit.
    EXPECT_EQ(engine.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(engine.error(), QProcess::Crashed);

    // An exited child is refused.
    QProcess done;
    done.start("true", QStringList{});
    ASSERT_TRUE(done.waitForStarted());
    // Read while the process object still knows it: after the finish processId() returns 0, and
    // the last check would then repeat the refusal of pid 0.
    const qint64 gone = done.processId();
    // Waiting also collects the exit status, so the pid is no longer a child of the test when it
    // is offered.
    ASSERT_TRUE(done.waitForFinished());
    LinuxNativeServices native;
    EXPECT_FALSE(native.watchProcess(gone));
}
} // namespace
