// A window runtime for tests, put in force with the platform for a test's
// scope. `load_library` hands out a fake library whose five entry points are
// test functions: WDCALLC records each command and answers it with the first
// prepared reply whose prefix the command starts with (an empty reply when
// none does). Faults: a library that does not load, a name that does not
// bind, an initialisation that fails. Message boxes go to stderr as
// "title|text" instead of the screen, so a death test can read them.
//
//     FakeRuntime runtime;
//     runtime.answer("ECRAN,SAISIE", key_reply("RET"));
//     _Attend_Saisie("BLOCANT");
//     EXPECT_EQ(runtime.commands, (std::vector<std::string>{"ECRAN,SAISIE,/CR"}));
//
// The destructor releases the runtime, so the next test loads it afresh.
// While it lives, the operator's screen is the window library's, as the
// server's start-up sets it: warnings and the network-loss window become
// window commands.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "frame/window_screen.h"
#include "installation/operator_screen.h"
#include "platform/platform.h"
#include "window/runtime_abi.h"

namespace pocket::testing {

using ReplyBlock = std::array<unsigned char, runtime_abi::block_size>;

// A reply giving a key (flag 0x80).
ReplyBlock key_reply(const std::string& key);
// A reply giving a value of a kind (flag 0x10): the length byte and the text,
// which may hold zero bytes (kind 8).
ReplyBlock value_reply(std::uint8_t kind, const std::string& text);
// A reply giving a kind 5 value: the integer at bytes 9-12, no text.
ReplyBlock integer_reply(std::int32_t value);

class FakeRuntime : public PlatformWrapper {
public:
    FakeRuntime();
    ~FakeRuntime() override;
    FakeRuntime(const FakeRuntime&) = delete;
    FakeRuntime& operator=(const FakeRuntime&) = delete;

    // Prepares the reply to the next command starting with `prefix` ("" for any).
    void answer(const std::string& prefix, const ReplyBlock& reply);
    // Prepared replies no command has taken.
    std::size_t pending() const { return replies_.size(); }

    // What the runtime saw.
    std::vector<std::string> commands;
    std::vector<std::string> loaded_paths;
    int init_calls = 0;
    int end_calls = 0;
    int libraries_freed = 0;

    // Faults and surroundings.
    bool loads = true;
    std::string unbound_name;  // this entry point does not bind
    int init_answer = 1;       // WDInitInstance's result
    std::string directory = "C:\\Pocket";

    std::unique_ptr<DynamicLibrary> load_library(const std::string& path) override;
    void message_box(const std::string& title, const std::string& text) override;
    std::string executable_directory() override { return directory; }

private:
    class Library;
    static int init_instance(char* block);
    static int end_instance(char* block);
    static int call(char* block);
    static int not_called(char* block);

    std::deque<std::pair<std::string, ReplyBlock>> replies_;
    WindowScreen screen_;
    ScopedOperatorScreen screen_scope_{screen_};
    ScopedPlatform scope_;
};

}  // namespace pocket::testing
