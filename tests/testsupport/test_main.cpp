#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

// Qt Network keeps per-thread connection objects of a request aborted just before the program ends;
// they are released by an event loop that no longer runs. Not a leak of ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt6Network.so\nleak:libqopensslbackend.so\nleak:libcrypto.so\n";
}

// Every test binary gets an application object before any timer or socket exists.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Background work of the last test (a request aborted by dispose) ends on queued events: let it.
    QEventLoop drain;
    QTimer::singleShot(100, &drain, &QEventLoop::quit);
    drain.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
