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
    // Ends the program on a later turn; the window no longer hides to the tray.
    void quit();

Q_SIGNALS:
    // After hiding to the tray (false) and after restoring (true); never at start-up.
    void visibilityChanged(bool visible);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool ensureTrayIcon();

    QPointer<QWindow> window;
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<QSystemTrayIcon> tray;
    bool quitting = false;
};
