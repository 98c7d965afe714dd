#include "app/kestrix_controller.h"
#include "core/state_files.h"
#include "host/bench_script.h"
#include "host/host_channel.h"
#include "host/linux/desktop_motion.h"
#include "host/linux/host_window.h"
#include "host/linux/linux_services.h"
#include "host/linux/single_instance.h"
#include "host/linux/termination_signals.h"
#include "logging/log_file.h"
#include "ui/screen_setup.h"

#include <QApplication>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(KestrixPlugin)

int main(int argc, char **argv)
{
    // The widgets application: the tray menu and the file dialog need it.
    QApplication app(argc, argv);
    // A second copy shows the running one's window and ends.
    SingleInstance instance;
    if (!instance.claim())
        return 0;
    TerminationSignals termination;
    QApplication::setApplicationName(QStringLiteral("Ferrowin Kestrix"));
    const LogFile log(LogFile::pathIn(kestrixData()), true);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/host/brand/kestrix.png")));

    ChannelMessenger messenger;
    KestrixController::setDefaultMessenger(&messenger);

    setUpKestrixUi();
    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->load(QUrl(QStringLiteral("qrc:/Kestrix/KestrixApp.qml")));
    auto *window = engine->rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow *>(engine->rootObjects().first());
    if (!window)
        return 1;
    // The home screen is made after the first frame; a quit asked for before then waits for it, so the
    // controller always has its orderly end.
    const auto quit = [window] {
        if (window->property("home").value<QObject *>())
            QCoreApplication::quit();
        else
            QObject::connect(window, SIGNAL(homeChanged()), qApp, SLOT(quit()));
    };
    QObject::connect(&termination, &TerminationSignals::received, &app, quit);
    setUpKestrixWindow(window);
    window->setTitle(QStringLiteral("Ferrowin Kestrix"));
    window->setPosition(10, 10);
    window->resize(1260, 865);

    // Calls from the application travel through the event loop, so none made while loading is lost.
    HostWindow hostWindow(window);
    LinuxNativeServices native(&hostWindow);
    DesktopMotion motion(DesktopMotion::systemSources()); // made before the channel, so it goes after it
    HostChannel channel(&messenger, &native);
    channel.setMotionPreference(&motion);
    QObject::connect(&hostWindow, &HostWindow::visibilityChanged, &app,
                     [&channel](bool visible) { channel.sendWindowVisible(visible); });
    QObject::connect(&instance, &SingleInstance::showRequested, &hostWindow, &HostWindow::restore);
    QObject::connect(&hostWindow, &HostWindow::quitRequested, &app, quit);

    // Off unless the environment asks for the benchmark's scripted run.
    BenchScript::fromEnvironment(
        window,
        [window, &channel] {
            window->hide();
            channel.sendWindowVisible(false);
        },
        &app);

    window->show();
    const int code = app.exec();

    // The home screen's teardown disposes the controller, whose last settings write lands before this
    // returns.
    engine.reset();
    // Requests the shut-down aborted end on queued events: let them, so no work is left half done.
    QEventLoop drain;
    // qt-false-positive(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object it makes
    QTimer::singleShot(std::chrono::milliseconds(150), &drain, &QEventLoop::quit);
    drain.exec();
    QCoreApplication::sendPostedEvents(nullptr,
                                       QEvent::DeferredDelete); // what the scene graph left to delete
    return code;
}
