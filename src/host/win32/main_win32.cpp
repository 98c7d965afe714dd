// The program on Windows: one copy per session, the Win32 main window with the Qt Quick screens as
// its content, the tray.
#include "host/win32/console_win32.h"
#include "host/win32/qt_host_view.h"

#include "app/kestrix_controller.h"
#include "core/state_files.h"
#include "logging/log_file.h"
#include "ui/screen_setup.h"

#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <objbase.h>

Q_IMPORT_QML_PLUGIN(KestrixPlugin)

int main(int argc, char **argv)
{
    HANDLE mutex = nullptr;
    if (!kestrix::host::claimSingleInstance(mutex))
        return 0;
    // Output to the console the program was started from, or to a new one under a debugger. Qt writes
    // to the standard streams as they are, so it needs no resync.
    kestrix::host::SetUpConsole();
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code = 0;
    {
        QApplication app(argc, argv); // Qt reads the command line itself, in UTF-16
        QApplication::setApplicationName(QStringLiteral("Ferrowin Kestrix"));
        const LogFile log(LogFile::pathIn(kestrixData()), true);
        ChannelMessenger messenger;
        KestrixController::setDefaultMessenger(&messenger);
        setUpKestrixUi();
        QtHostView view(&messenger);
        kestrix::host::HostWindow window(&view);
        if (!window.Create(kestrix::host::mainWindowTitle, {10, 10}, {1260, 865})) {
            code = 1;
        } else {
            window.SetQuitWhenDestroyed(true);
            code = app.exec(); // the quit message of the destroyed main window ends it
        }
    }
    ::CoUninitialize();
    if (mutex)
        ::CloseHandle(mutex);
    return code;
}
