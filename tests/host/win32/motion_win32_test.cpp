// The client-area animation setting under Wine: read, changed the way the system's settings pages
// change it (stored, then broadcast), and followed by the watcher's hidden window.
#include "host/win32/motion_win32.h"
#include "win32/check.h"

#include <vector>

using namespace kestrix::host;
using kestrix::wintest::checkResult;

namespace {
void pump()
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

template <typename Done> bool pumpUntil(Done done, DWORD limitMs = 30000)
{
    const ULONGLONG end = ::GetTickCount64() + limitMs;
    while (!done() && ::GetTickCount64() < end) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        pump();
    }
    return done();
}

bool setAnimations(bool on)
{
    return ::SystemParametersInfoW(SPI_SETCLIENTAREAANIMATION, 0,
                                   reinterpret_cast<PVOID>(static_cast<INT_PTR>(on ? TRUE : FALSE)),
                                   SPIF_UPDATEINIFILE | SPIF_SENDCHANGE) != FALSE;
}
} // namespace

int main()
{
    const std::optional<bool> first = ReadReducedMotion();
    if (!CHECK(first.has_value()))
        return checkResult();

    MotionWatcher watcher;
    CHECK(watcher.window() != nullptr);
    CHECK(watcher.reduced() == *first);
    std::vector<bool> announced;
    watcher.setChangeHandler([&](bool reduced) { announced.push_back(reduced); });

    // Away from the starting value and back: each change is read and announced once.
    for (const bool reduce : {!*first, *first}) {
        CHECK(setAnimations(!reduce));
        CHECK(ReadReducedMotion() == reduce);
        CHECK(pumpUntil([&] { return !announced.empty() && announced.back() == reduce; }));
        CHECK(watcher.reduced() == reduce);
    }
    CHECK(announced.size() == 2);

    // A broadcast for another setting, or one that changes nothing, announces nothing.
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0, SMTO_ABORTIFHUNG, 5000,
                          &result);
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, SPI_SETCLIENTAREAANIMATION, 0, SMTO_ABORTIFHUNG,
                          5000, &result);
    pump();
    CHECK(announced.size() == 2);

    // Without a handler the watcher still follows the setting.
    watcher.setChangeHandler({});
    CHECK(setAnimations(*first)); // the opposite of the start
    pump();
    CHECK(watcher.reduced() == !*first);
    setAnimations(!*first);
    return checkResult();
}
