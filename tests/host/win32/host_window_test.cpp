// The main window classes under Wine with an X display, a plain child window standing in for the
// UI view, which never reports a frame. Run with the argument "second" the program only applies the
// single-instance rule and exits 0 when it found a running copy; with "console" it sets up its
// console output as the program does (below).
#include "host/win32/console_win32.h"
#include "host/win32/host_window_win32.h"
#include "win32/check.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace kestrix::host;
using kestrix::wintest::checkResult;

namespace {
struct StandInView : HostView
{
    int redraws = 0;
    std::vector<bool> visibility;
    bool destroyed = false;

    HWND CreateView(HWND, int width, int height) override
    {
        return ::CreateWindowExW(0, L"STATIC", L"view", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
    }
    void Redraw() override { ++redraws; }
    void SendWindowVisible(bool visible) override { visibility.push_back(visible); }
    bool HandleTopLevel(HWND, UINT, WPARAM, LPARAM, LRESULT &) override { return false; }
    void ReloadSystemFonts() override {}
    void DestroyView() override { destroyed = true; }
};

void pump()
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// Handles messages until `done` holds or the loop quits; whether `done` held.
template <typename Done> bool pumpUntil(Done done, DWORD limitMs = 30000)
{
    const ULONGLONG end = ::GetTickCount64() + limitMs;
    while (!done() && ::GetTickCount64() < end) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        pump();
    }
    return done();
}

int secondCopy()
{
    HANDLE mutex = nullptr;
    return claimSingleInstance(mutex) ? 1 : 0;
}

// Runs this program again with `arguments`; its exit code, or -1 when it did not start.
int runSelf(const std::wstring &arguments, DWORD flags = 0)
{
    std::wstring path(1024, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    std::wstring commandLine = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                          &startup, &info))
        return -1;
    DWORD code = DWORD(-1);
    pumpUntil([&] { return ::WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0; });
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return int(code);
}

bool withDebugger()
{
    return true;
}

// Started without a console: what SetUpConsole chose, plus 10 when this process then has a console.
// (Wine's C runtime does not reopen a stream on "CONOUT$" in a process started without standard
// handles, so where the streams go is not checked here.)
int consoleCopy(bool debugger)
{
    const ConsoleOutput output = SetUpConsole(debugger ? withDebugger : nullptr);
    return int(output) + (::GetConsoleWindow() != nullptr ? 10 : 0);
}

// A window of another class with the main window's title, such as a folder of that name.
struct Decoy
{
    static inline int shown = 0;
    HWND window = nullptr;

    Decoy()
    {
        WNDCLASSW decoyClass{};
        decoyClass.lpfnWndProc = [](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == showMessage)
                ++shown;
            return ::DefWindowProcW(w, message, wParam, lParam);
        };
        decoyClass.hInstance = ::GetModuleHandleW(nullptr);
        decoyClass.lpszClassName = L"KestrixTestDecoy";
        ::RegisterClassW(&decoyClass);
        window = ::CreateWindowExW(WS_EX_TOPMOST, decoyClass.lpszClassName, mainWindowTitle,
                                   WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200, nullptr, nullptr,
                                   decoyClass.hInstance, nullptr);
    }
    ~Decoy() { ::DestroyWindow(window); }
};
} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc > 1 && std::wstring(argv[1]) == L"second")
        return secondCopy();
    if (argc > 1 && std::wstring(argv[1]) == L"console")
        return consoleCopy(argc > 2 && std::wstring(argv[2]) == L"debugger");
    // A parent for the "console" runs: "detached" has no console; "console-owner" makes one.
    if (argc > 2 && (std::wstring(argv[1]) == L"detached" || std::wstring(argv[1]) == L"console-owner")) {
        if (std::wstring(argv[1]) == L"console-owner" && !::AllocConsole())
            return -2;
        return runSelf(argv[2], DETACHED_PROCESS);
    }

    HANDLE mutex = nullptr;
    CHECK(claimSingleInstance(mutex) && mutex != nullptr);
    StandInView view;
    {
        HostWindow host(&view);
        host.SetQuitWhenDestroyed(true);
        if (!CHECK(host.Create(mainWindowTitle, {10, 10}, {1260, 865})))
            return checkResult();
        HWND main = host.window();
        // Shown with its content though the view never reports a frame; the splash colour behind it.
        CHECK(::IsWindowVisible(main) && ::IsWindowVisible(host.content()));
        CHECK(view.redraws == 1);
        LOGBRUSH background{};
        CHECK(::GetObjectW(reinterpret_cast<HBRUSH>(::GetClassLongPtrW(main, GCLP_HBRBACKGROUND)),
                           sizeof background, &background) == sizeof background &&
              background.lbStyle == BS_SOLID && background.lbColor == Win32Window::splashColour);
        CHECK((::GetWindowLongPtrW(main, GWL_STYLE) & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW);
        RECT frame{};
        ::GetWindowRect(main, &frame);
        std::printf("window %ld,%ld %ldx%ld\n", frame.left, frame.top, frame.right - frame.left,
                    frame.bottom - frame.top);
        CHECK(frame.left == 10 && frame.top == 10 && frame.right - frame.left == 1260 &&
              frame.bottom - frame.top == 865);
        CHECK(::GetParent(host.content()) == main &&
              (::GetWindowLongPtrW(host.content(), GWL_STYLE) & WS_CHILD));
        RECT client{};
        RECT content{};
        ::GetClientRect(main, &client);
        ::GetClientRect(host.content(), &content);
        CHECK(content.right == client.right && content.bottom == client.bottom);

        // A second copy asks this one to show and ends with 0; a window of another class with the same
        // title, in front of it, is left alone.
        {
            Decoy decoy;
            CHECK(::FindWindowW(nullptr, mainWindowTitle) == decoy.window); // what a lookup by title finds
            CHECK(runSelf(L"second") == 0);
            CHECK(pumpUntil([&] { return !view.visibility.empty(); }));
            CHECK(view.visibility == std::vector<bool>{true});
            pump();
            CHECK(Decoy::shown == 0);
        }

        // A move to a monitor of another DPI takes the suggested rectangle.
        RECT suggested{40, 30, 40 + 1890, 30 + 1297};
        ::SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
        ::GetWindowRect(main, &frame);
        CHECK(frame.left == 40 && frame.top == 30 && frame.right - frame.left == 1890);
        ::GetClientRect(main, &client);
        ::GetClientRect(host.content(), &content);
        CHECK(content.right == client.right && content.bottom == client.bottom);

        // The first close: to the tray where the shell takes the icon, else the program ends.
        view.visibility.clear();
        ::SendMessageW(main, WM_CLOSE, 0, 0);
        if (host.trayIconPresent()) {
            std::printf("the shell took the tray icon\n");
            CHECK(::IsWindow(main) && !::IsWindowVisible(main));
            CHECK(view.visibility == std::vector<bool>{false});
            ::SendMessageW(main, trayMessage, 1, WM_LBUTTONUP);
            CHECK(::IsWindowVisible(main));
            CHECK((view.visibility == std::vector<bool>{false, true}));
            ::SendMessageW(main, WM_CLOSE, 0, 0); // the icon is there already
            CHECK(!::IsWindowVisible(main) && host.trayIconPresent());
            ::SendMessageW(main, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
            CHECK(host.trayIconPresent() || ::IsWindowVisible(main)); // never hidden without a way back
            ::PostMessageW(main, quitMessage, 0, 0);
        } else {
            std::printf("no tray here: the close ended the window\n");
            CHECK(view.visibility.empty());
        }
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) { // until the quit message
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        CHECK(!::IsWindow(main));
        CHECK(view.destroyed);
        CHECK(!host.trayIconPresent());
    }
    // The class goes with the last window destroyed while no object is left.
    WNDCLASSW unused;
    {
        Win32Window plain;
        CHECK(plain.Create(L"plain", {0, 0}, {200, 100}));
        CHECK(::GetClassInfoW(::GetModuleHandleW(nullptr), Win32Window::className, &unused));
    }
    CHECK(!::GetClassInfoW(::GetModuleHandleW(nullptr), Win32Window::className, &unused));
    ::CloseHandle(mutex);

    // Console output: the parent's console when it has one; without one, a new console only under a
    // debugger. Each run has a parent of its own, since this program's console is the harness's.
    const int parent = runSelf(L"console-owner console", DETACHED_PROCESS);
    const int none = runSelf(L"detached console", DETACHED_PROCESS);
    const int debugger = runSelf(L"detached \"console debugger\"", DETACHED_PROCESS);
    std::printf("console set-up: %d %d %d\n", parent, none, debugger);
    CHECK(parent == 10 + int(ConsoleOutput::parent));
    CHECK(none == int(ConsoleOutput::none));
    CHECK(debugger == 10 + int(ConsoleOutput::debugger));
    return checkResult();
}
