#include <QGuiApplication>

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
    return RUN_ALL_TESTS();
}
