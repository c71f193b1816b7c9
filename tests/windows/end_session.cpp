// Plays Windows ending the session for the pocket server, through its status
// window. "cancel": the query (WM_QUERYENDSESSION), then the news that the
// end was cancelled, as when another program vetoes it or the user cancels
// it (WM_ENDSESSION with FALSE). "end": the query, then the end itself
// (WM_ENDSESSION with TRUE), which returns once the server has cleaned its
// exchange folder. Exits 1 when there is no status window or the query is
// refused.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
    const bool ends = argc == 2 && std::strcmp(argv[1], "end") == 0;
    const HWND window = ::FindWindowA("PocketServerStatus", nullptr);
    if (window == nullptr) return 1;
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer) ==
            0 ||
        answer == FALSE) {
        return 1;
    }
    ::SendMessageTimeoutA(window, WM_ENDSESSION, ends ? TRUE : FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 90000, &answer);
    return 0;
}
