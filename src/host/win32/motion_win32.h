#pragma once

#include "host/motion_preference.h"

#include <windows.h>

#include <optional>

namespace kestrix::host {

// The system's setting for animations inside windows (client-area animation), turned round: true
// when the user switched them off; none when it cannot be read.
std::optional<bool> ReadReducedMotion();

// Follows that setting: a hidden top-level window receives the broadcast that the system sends after
// each settings change, and the setting is read again. Lives on the thread that runs the message loop.
class MotionWatcher : public MotionPreference
{
public:
    MotionWatcher();
    ~MotionWatcher() override;
    MotionWatcher(const MotionWatcher &) = delete;
    MotionWatcher &operator=(const MotionWatcher &) = delete;

    bool reduced() const override { return current; }
    // The hidden window; null when it could not be made (the setting is then read only once).
    HWND window() const { return hwnd; }

    static constexpr wchar_t className[] = L"FerrowinKestrixMotion";

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Reread();

    HWND hwnd = nullptr;
    bool current = false;
};

} // namespace kestrix::host
