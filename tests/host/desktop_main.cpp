#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

// The desktop tests run on a real X display with two monitors (on_two_monitors) with the widgets application
// the program has: its tray menu needs one.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QEventLoop drain;
    QTimer::singleShot(100, &drain, &QEventLoop::quit);
    drain.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
