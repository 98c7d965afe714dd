// The smallest Qt Quick program: one window with one text. bench/idle_footprint.sh compares the
// program against it. It prints the wall clock (nanoseconds) when its first frame is on screen.
#include "host/first_frame_mark.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/minimal/main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app, [] { printFirstFrameMark(); }, Qt::SingleShotConnection);
    return app.exec();
}
