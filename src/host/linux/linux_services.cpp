#include "host/linux/linux_services.h"

#include "host/linux/host_window.h"
#include "host/linux/overlay_window.h"
#include "host/linux/proc_net.h"
#include "host/linux/x11_foreground.h"
#include "host/program_name.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>

#include <csignal>
#include <unistd.h>

namespace {
// More than any real command line's image needs; a longer one is read only this far.
constexpr qint64 longestCommandLine = 65536;

QByteArray readCapped(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}
} // namespace

LinuxNativeServices::LinuxNativeServices(HostWindow *mainWindow, QString procRoot, QString sysRoot)
    : window(mainWindow), proc(std::move(procRoot)), sys(std::move(sysRoot))
{
}

LinuxNativeServices::~LinuxNativeServices()
{
    endWatched();
}

std::optional<QByteArray> LinuxNativeServices::sealBytes(const QByteArray &bytes, bool seal)
{
    return seal ? sealer.seal(bytes) : sealer.unseal(bytes);
}

qint64 LinuxNativeServices::foregroundProcess()
{
    return activeWindowProcess();
}

QString LinuxNativeServices::imageOf(qint64 pid) const
{
    if (pid <= 0)
        return {};
    QString image = QFile::symLinkTarget(QString("%1/%2/exe").arg(proc).arg(pid));
    if (image.endsWith(" (deleted)"))
        image.chop(10);
    return image;
}

QString LinuxNativeServices::programName(qint64 pid)
{
    const QString image = imageOf(pid);
    if (image.isEmpty())
        return {};
    if (!isWineLoader(image.toStdString()))
        return QString::fromStdString(programNameOfImage(image.toStdU16String()));
    // A Windows program under Wine or Proton: named by the image in its arguments.
    const QString folder = QString("%1/%2/").arg(proc).arg(pid);
    const QByteArray commandLine = readCapped(folder + "cmdline", longestCommandLine);
    const QByteArray comm = readCapped(folder + "comm", 64).trimmed();
    return QString::fromStdString(
        wineProgramName(std::string_view(commandLine.constData(), commandLine.size()),
                        std::string_view(comm.constData(), comm.size())));
}

QList<TcpConnection> LinuxNativeServices::tcpConnections(qint64 pid)
{
    QList<qint64> alsoHeldBy;
    if (isWineLoader(imageOf(pid).toStdString()))
        if (const qint64 server = wineServerOf(proc, pid))
            alsoHeldBy.append(server);
    return establishedConnections(proc, pid, alsoHeldBy);
}

std::optional<QList<InterfaceTraffic>> LinuxNativeServices::interfaceTraffic()
{
    return readInterfaceTraffic(proc, sys);
}

QString LinuxNativeServices::chooseConfigFile()
{
    // The dialog needs the widgets application; the program has one, a bare test host does not.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return {};
    QFileDialog dialog;
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Configuration files (*.json *.txt)"));
    if (window && window->mainWindow()) {
        dialog.winId(); // makes the native window, so that it can be tied to its owner
        dialog.windowHandle()->setTransientParent(window->mainWindow());
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

bool LinuxNativeServices::watchProcess(qint64 pid)
{
    // Only a live child of ours: its pid cannot be reused while it is unreaped.
    if (pid < 1 || parentOfLiveProcess(proc, pid) != ::getpid())
        return false;
    if (!watched.contains(pid))
        watched.push_back(pid);
    return true;
}

void LinuxNativeServices::endWatched()
{
    for (const qint64 pid : std::as_const(watched))
        if (parentOfLiveProcess(proc, pid) == ::getpid())
            ::kill(pid_t(pid), SIGKILL);
    watched.clear();
}

void LinuxNativeServices::showOverlay(const OverlayState &state)
{
    if (!overlay)
        overlay = std::make_unique<OverlayWindow>();
    overlay->showState(state);
}

void LinuxNativeServices::hideOverlay()
{
    if (overlay)
        overlay->hide();
}

void LinuxNativeServices::hideWindow()
{
    if (window)
        window->requestHide();
}

void LinuxNativeServices::quit()
{
    if (window)
        window->quit();
    else // qt-false-positive(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object it makes
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
}
