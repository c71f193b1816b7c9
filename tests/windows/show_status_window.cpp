// Restores the pocket server's status window, minimised as the server runs,
// so that the screenshot of scripts/windows-screenshot shows it as an
// operator who opens it sees it. Exits 1 when no status window is found.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main() {
    const HWND window = ::FindWindowA("PocketServerStatus", nullptr);
    if (window == nullptr) return 1;
    ::ShowWindow(window, SW_RESTORE);
    ::SetForegroundWindow(window);
    return 0;
}
