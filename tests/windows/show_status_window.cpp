// Restores the pocket server's status window, minimised as the server runs,
// so that the screenshot of scripts/windows-screenshot shows it as an
// operator who opens it sees it. Says whether it was minimised; exits 1 when
// no status window is found.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

int main() {
    const HWND window = ::FindWindowA("PocketServerStatus", nullptr);
    if (window == nullptr) return 1;
    std::printf("the status window was %s\n", ::IsIconic(window) ? "minimised" : "NOT minimised");
    ::ShowWindow(window, SW_RESTORE);
    ::SetForegroundWindow(window);
    return 0;
}
