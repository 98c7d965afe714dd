#pragma once

#include <windows.h>

#include <string>

namespace kestrix::host {

// A top-level window with DPI and title-bar theme handling; a child "content" window fills its
// client area, and the window paints the splash colour wherever the content has not drawn yet. The
// window class is registered on the first creation and unregistered when the last Win32Window
// object goes.
class Win32Window
{
public:
    struct Point
    {
        int x = 0;
        int y = 0;
    };
    struct Size
    {
        int width = 0;
        int height = 0;
    };

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Creates the window (hidden), origin and size in logical units scaled for the monitor nearest
    // the origin; the result of OnCreated.
    bool Create(const std::wstring &title, Point origin, Size size);
    void SetQuitWhenDestroyed(bool quit) { quitOnClose = quit; }
    void Show() const;
    void Destroy();

    HWND window() const { return hwnd; }
    HWND content() const { return child; }
    // Makes `view` the content: a child of this window, filling the client area, with the focus.
    void SetContent(HWND view);

    // The theme of the title bar: dark when the user's apps use the dark mode; unchanged when the
    // setting cannot be read.
    static void ApplyTheme(HWND window);

    static constexpr wchar_t className[] = L"FerrowinKestrixWindow";
    // What the window paints behind its content until the content draws: the splash's page colour.
    static constexpr COLORREF splashColour = RGB(0xF4, 0xEE, 0xE5);

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool OnCreated() { return true; }
    virtual void OnDestroyed() {}

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND hwnd = nullptr;
    HWND child = nullptr;
    bool quitOnClose = false;
};

} // namespace kestrix::host
