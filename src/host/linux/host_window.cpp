/*
 * Turns a close of the main window into hiding it behind a tray icon. An event filter on the
 * window catches the close event, so the title bar, requestClose() and requestHide() share one
 * path through eventFilter(). ensureTrayIcon() makes the icon and its menu once, and its answer
 * decides between hiding the window and letting the close through. After quit() has set its flag,
 * the filter lets closes pass.
 */
#include "host/linux/host_window.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QSystemTrayIcon>

HostWindow::HostWindow(QWindow *main, QObject *parent) : QObject(parent), window(main)
{
    main->installEventFilter(this);
}

HostWindow::~HostWindow()
{
    if (window)
        window->removeEventFilter(this);
    // qt-false-positive(clang-analyzer-cplusplus.NewDelete): QPointer's weak count is shared, not freed
}

void HostWindow::requestClose()
{
    // qt-false-positive(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object it makes
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The window may be deleted before this queued call runs; the QPointer is then null
            // and nothing happens.
            if (window)
                window->close();
        },
        Qt::QueuedConnection);
}

void HostWindow::requestHide()
{
    // qt-false-positive(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object it makes
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!window)
                return;
            // The icon must exist first: close() then reaches eventFilter(), which hides the
            // window. Without a tray the same close would go through.
            if (ensureTrayIcon())
                window->close();
            else
                window->showMinimized();
        },
        Qt::QueuedConnection);
}

void HostWindow::restore()
{
    if (!window)
        return;
    window->showNormal();
    window->raise();
    window->requestActivate();
    emit visibilityChanged(true);
}

void HostWindow::quit()
{
    // Set before the signal is queued, so that a close arriving in between is not turned into a
    // hide.
    quitting = true;
    if (tray)
        tray->hide();
    // qt-false-positive(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object it makes
    QMetaObject::invokeMethod(this, &HostWindow::quitRequested, Qt::QueuedConnection);
}

bool HostWindow::eventFilter(QObject *watched, QEvent *event)
{
    // ensureTrayIcon() stands last because it creates the icon, which should happen only for a
    // real close of this window.
    if (watched != window || event->type() != QEvent::Close || quitting || !ensureTrayIcon())
        return QObject::eventFilter(watched, event);
    event->ignore();
    window->hide();
    emit visibilityChanged(false);
    return true;
}

bool HostWindow::ensureTrayIcon()
{
    if (tray)
        return true;
    // The tray needs the widgets application; without it, or without a tray, closing ends the program.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) ||
        !QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    // setContextMenu() takes no ownership, so the menu is kept here beside the icon.
    menu = std::make_unique<QMenu>();
    menu->setLayoutDirection(Qt::RightToLeft);
    connect(menu->addAction(QStringLiteral("باز کردن Ferrowin Kestrix")), &QAction::triggered, this,
            &HostWindow::restore);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("خروج کامل")), &QAction::triggered, this, &HostWindow::quit);
    tray = std::make_unique<QSystemTrayIcon>(window->icon());
    tray->setToolTip(QStringLiteral("Ferrowin Kestrix"));
    tray->setContextMenu(menu.get());
    connect(tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            restore();
    });
    tray->show();
    return true;
}
