// Entry point: a graphical program without a console on Windows, a plain
// one on POSIX. The command line has no effect.
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/startup.h"
#include "frame/trace.h"

namespace {

int start() {
    // First of all, so that the trace file too is written in the server's folder.
    const std::string started_in = pocket::enter_server_folder();
    // The operator's switch for the developer's trace.
    const char* trace = std::getenv("POCKET_TRACE");
    if (trace != nullptr && std::strcmp(trace, "0") != 0) pocket::INI_Trace("BUG", 8);
    if (!started_in.empty()) {
        TRACE(GCH, "@@@enter_server_folder()");
        TRACE(GCH, "  started_in=%s", started_in.c_str());
    }
    return pocket::run_server();
}

}  // namespace

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return start(); }
#else
int main() { return start(); }
#endif
