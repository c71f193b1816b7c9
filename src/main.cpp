// Entry point: a graphical program without a console on Windows, a plain
// one on POSIX. The command line has no effect, except `--version` alone.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/startup.h"
#include "installation/trace.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

// An installer asks which release is installed without touching the
// installation: no folder entered, no trace written, no runtime loaded.
bool asks_for_version(int argc, char** argv) { return argc == 2 && std::strcmp(argv[1], "--version") == 0; }

int print_version() {
#if defined(_WIN32)
    // Started from a command prompt, the server has no console of its own:
    // it answers in the prompt's, unless its output is redirected.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((output == nullptr || output == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (std::freopen("CONOUT$", "w", stdout) == nullptr) return 1;
    }
#endif
    const bool written = std::printf("pocket-server %s\n", POCKET_SERVER_VERSION) > 0;
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

int start(int argc, char** argv) {
    if (asks_for_version(argc, argv)) return print_version();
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
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return start(__argc, __argv); }
#else
int main(int argc, char** argv) { return start(argc, argv); }
#endif
