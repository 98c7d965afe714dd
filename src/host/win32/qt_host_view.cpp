/*
 * Runs a QML scene inside a Win32 window. CreateView loads the engine, reparents its root window
 * and then starts the services and the channel, while the other calls do nothing or skip their
 * work when no view exists. DestroyView takes everything down again and may run twice, since the
 * destructor repeats it.
 */
#include "host/win32/win32_services.h"

#include "host/win32/motion_win32.h"
#include "host/win32/qt_host_view.h"

#include "host/host_channel.h"
#include "ui/screen_setup.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

QtHostView::QtHostView(ChannelMessenger *channelMessenger) : messenger(channelMessenger) {}

QtHostView::~QtHostView()
{
    DestroyView();
}

HWND QtHostView::CreateView(HWND main, int width, int height)
{
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->load(QUrl(QStringLiteral("qrc:/Kestrix/KestrixApp.qml")));
    view = engine->rootObjects().isEmpty() ? nullptr
                                           : qobject_cast<QQuickWindow *>(engine->rootObjects().first());
    // An empty root list or a root that is not a QQuickWindow ends here, before any service
    // exists, so SendWindowVisible stays without effect.
    if (!view)
        return nullptr;
    setUpKestrixWindow(view);
    container.reset(QWindow::fromWinId(WId(main)));
    view->setFlags(Qt::FramelessWindowHint);
    view->setParent(container.get());
    view->setGeometry(0, 0, width, height);
    view->show();
    native = std::make_unique<Win32NativeServices>(main);
    motion = std::make_unique<kestrix::host::MotionWatcher>();
    channel = std::make_unique<HostChannel>(messenger, native.get());
    channel->setMotionPreference(motion.get());
    return HWND(view->winId());
}

void QtHostView::Redraw()
{
    if (view)
        view->update();
}

void QtHostView::SendWindowVisible(bool visible)
{
    if (channel)
        channel->sendWindowVisible(visible);
}

bool QtHostView::HandleTopLevel(HWND, UINT, WPARAM, LPARAM, LRESULT &)
{
    return false; // Qt handles its own window's messages
}

void QtHostView::ReloadSystemFonts()
{
    // Qt follows font changes of the system by itself.
}

void QtHostView::DestroyView()
{
    // The channel holds plain pointers to the other two, so it goes first. The engine deletes the
    // root window before its parent, the container, could.
    channel.reset();
    motion.reset();
    native.reset(); // ends the watched processes and the overlay
    engine.reset();
    view = nullptr;
    container.reset();
}
