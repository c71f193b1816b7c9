// pocket-recording-runtime: a window runtime for the end-to-end tests of
// pocket-server. It draws nothing; it records the commands it receives and
// answers the server's inputs from a small script. Environment variables, read
// at each call:
//
//   POCKET_RECORD=<file>    every command received is appended to the file as
//                           one line, with CR written \r, LF \n and a
//                           backslash \\; WDInitInstance adds the line "#init"
//                           and FinInstance "#end". The file is opened and
//                           closed for each line, so it is complete at any time.
//   POCKET_ESC_WHEN=<file>  while this file exists, every input, blocking or
//                           not, is answered with the key ESC.
//   POCKET_INIT_FAIL=1      WDInitInstance fails (returns 0).
//
// Otherwise a blocking input ("ECRAN,SAISIE,/CR") is answered with the key RET
// at once, a non-blocking one ("ECRAN,SAISIE,/CR,/NONBLOCANTE") with no key,
// "HANDLE" with the integer 0 (no status window), and any other command with
// no reply.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "interpreter/runtime_block.h"

using namespace pocket::runtime;

namespace {

std::string escaped(std::string_view command) {
    std::string line;
    for (char c : command) {
        switch (c) {
            case '\r':
                line += "\\r";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\\':
                line += "\\\\";
                break;
            default:
                line += c;
        }
    }
    return line;
}

void record(std::string_view line) {
    const char* path = std::getenv("POCKET_RECORD");
    if (path == nullptr) return;
    std::FILE* file = std::fopen(path, "ab");
    if (file == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    std::fclose(file);
}

bool escape_scripted() {
    const char* path = std::getenv("POCKET_ESC_WHEN");
    std::error_code error;
    return path != nullptr && std::filesystem::exists(path, error);
}

}  // namespace

POCKET_RUNTIME_EXPORT int WDInitInstance(char* /*block*/) {
    record("#init");
    const char* fail = std::getenv("POCKET_INIT_FAIL");
    return fail != nullptr && std::string_view(fail) == "1" ? 0 : 1;
}

POCKET_RUNTIME_EXPORT int FinInstance(char* /*block*/) {
    record("#end");
    return 0;
}

POCKET_RUNTIME_EXPORT int WDCALLC(char* block) {
    const std::string command = take_command(block);
    record(escaped(command));
    const bool blocking = command == blocking_input;
    if (blocking || command == non_blocking_input) {
        if (escape_scripted()) {
            reply_key(block, key_escape);
        } else if (blocking) {
            reply_key(block, key_return);
        }
    } else if (command == "HANDLE") {
        reply_integer(block, 0);
    }
    return 0;
}

POCKET_RUNTIME_EXPORT int AffTexteLongC(char* /*block*/) { return 0; }

POCKET_RUNTIME_EXPORT int WSIPPARTAGE(char* /*block*/) { return 0; }
