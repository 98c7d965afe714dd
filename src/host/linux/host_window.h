#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <memory>

class QMenu;
class QSystemTrayIcon;

// The main window's host behaviour on Linux: closing hides it to the tray icon (made on the first
// close) when the desktop has a tray; otherwise closing ends the program, and a hide request only
// minimises the window.
class HostWindow : public QObject
{
    Q_OBJECT
public:
    explicit HostWindow(QWindow *window, QObject *parent = nullptr);
    ~HostWindow() override;

    QWindow *mainWindow() const { return window; }

    // A close request, handled on a later turn like the title bar's close button.
    void requestClose();
    // A hide request ("hide" on the channel), handled on a later turn: to the tray where there is
    // one, else the window is minimised. It never ends the program.
    void requestHide();
    // Shows the window again and brings it to the front.
    void restore();
    // Asks for the end of the program on a later turn (quitRequested); the tray icon goes at once and
    // the window no longer hides to the tray.
    void quit();

    // The tray icon, once the first close has made it.
    QSystemTrayIcon *trayIcon() const { return tray.get(); }

Q_SIGNALS:
    // After hiding to the tray (false) and after restoring (true); never at start-up.
    void visibilityChanged(bool visible);
    // The tray menu's quit item or the channel's "quit": the program should end.
    void quitRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool ensureTrayIcon();

    QPointer<QWindow> window;
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<QSystemTrayIcon> tray;
    bool quitting = false;
};
