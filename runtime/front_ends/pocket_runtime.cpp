// pocket-runtime: the window runtime that pocket-server loads by default. Its
// five entry points hand each command to the command interpreter, which
// keeps the windows, and the interpreter shows them through the front end of
// the system: the console on POSIX, windows on Windows.

#include <memory>

#include "front_ends/system_front_end.h"
#include "interpreter/command_interpreter.h"
#include "interpreter/front_end.h"
#include "interpreter/runtime_block.h"

namespace pocket::runtime {
namespace {

struct Instance {
    std::unique_ptr<FrontEnd> front_end = make_front_end();
    CommandInterpreter interpreter{*front_end};
};

// Ended only by FinInstance. A server that leaves abruptly exits with the
// instance as it was: ending it from the process's own clean-up would pull
// the windows from under a front end that may still run a thread.
Instance* instance = nullptr;

}  // namespace
}  // namespace pocket::runtime

using pocket::runtime::instance;

POCKET_RUNTIME_EXPORT int WDInitInstance(char* /*block*/) {
    delete instance;
    instance = new pocket::runtime::Instance;
    return 1;
}

POCKET_RUNTIME_EXPORT int FinInstance(char* /*block*/) {
    delete instance;
    instance = nullptr;
    return 0;
}

POCKET_RUNTIME_EXPORT int WDCALLC(char* block) {
    const std::string command = pocket::runtime::take_command(block);
    if (instance != nullptr) instance->interpreter.carry_out(command, block);
    return 0;
}

POCKET_RUNTIME_EXPORT int AffTexteLongC(char* /*block*/) { return 0; }

POCKET_RUNTIME_EXPORT int WSIPPARTAGE(char* /*block*/) { return 0; }
