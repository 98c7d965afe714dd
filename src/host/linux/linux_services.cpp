#include "host/linux/linux_services.h"

#include "host/linux/host_window.h"

#include <QApplication>
#include <QFileDialog>

LinuxNativeServices::LinuxNativeServices(HostWindow *mainWindow) : window(mainWindow) {}

std::optional<QByteArray> LinuxNativeServices::sealBytes(const QByteArray &bytes, bool seal)
{
    return seal ? sealer.seal(bytes) : sealer.unseal(bytes);
}

qint64 LinuxNativeServices::foregroundProcess()
{
    return 0; // not built yet: no window counts as in front, so no game is detected
}

QString LinuxNativeServices::programName(qint64)
{
    return {}; // not built yet
}

QList<TcpConnection> LinuxNativeServices::tcpConnections(qint64)
{
    return {}; // not built yet
}

std::optional<QList<InterfaceTraffic>> LinuxNativeServices::interfaceTraffic()
{
    return std::nullopt; // not built yet: the dashboard sees no interface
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

bool LinuxNativeServices::watchProcess(qint64)
{
    return false; // not built yet
}

void LinuxNativeServices::showOverlay(const OverlayState &)
{
    // not built yet: the overlay window comes with the game monitor
}

void LinuxNativeServices::hideOverlay() {}

void LinuxNativeServices::hideWindow()
{
    if (window)
        window->requestClose();
}

void LinuxNativeServices::quit()
{
    if (window)
        window->quit();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
}
