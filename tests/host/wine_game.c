/* A stand-in Windows game for the host's Wine test: it opens a TCP connection to itself on the
 * address given as its argument, shows a window titled "Kestrix Wine Game", prints
 * "ready PORT" and runs until its window is closed or the process is ended. */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <stdio.h>

static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int main(int argc, char **argv)
{
    WSADATA wsa;
    if (argc < 2 || WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 2;
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, argv[1], &address.sin_addr) != 1)
        return 2;
    SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int length = sizeof address;
    if (server == INVALID_SOCKET || bind(server, (struct sockaddr *)&address, sizeof address) != 0 ||
        listen(server, 1) != 0 || getsockname(server, (struct sockaddr *)&address, &length) != 0)
        return 3;
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (client == INVALID_SOCKET || connect(client, (struct sockaddr *)&address, sizeof address) != 0)
        return 4;
    SOCKET accepted = accept(server, NULL, NULL);
    if (accepted == INVALID_SOCKET)
        return 5;

    WNDCLASSW windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(NULL);
    windowClass.lpszClassName = L"KestrixWineGame";
    if (!RegisterClassW(&windowClass))
        return 6;
    HWND window = CreateWindowExW(0, L"KestrixWineGame", L"Kestrix Wine Game", WS_OVERLAPPEDWINDOW, 40, 40, 320,
                                  200, NULL, NULL, windowClass.hInstance, NULL);
    if (!window)
        return 7;
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    printf("ready %u\n", (unsigned)ntohs(address.sin_port));
    fflush(stdout);

    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    closesocket(accepted);
    closesocket(client);
    closesocket(server);
    WSACleanup();
    return 0;
}
