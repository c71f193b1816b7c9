#include "window/runtime_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support/fake_runtime.h"
#include "window/runtime_abi.h"

namespace pocket {
namespace {

using testing::FakeRuntime;
using testing::integer_reply;
using testing::key_reply;
using testing::ReplyBlock;
using testing::value_reply;
namespace abi = runtime_abi;

// Sets an environment variable for a scope; the empty text counts as unset.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* previous = std::getenv(name)) previous_ = previous;
        set(value);
    }
    ~ScopedVariable() { set(previous_ ? previous_->c_str() : ""); }

private:
    void set(const char* value) {
#if defined(_WIN32)
        _putenv_s(name_, value);
#else
        setenv(name_, value, 1);
#endif
    }
    const char* name_;
    std::optional<std::string> previous_;
};

// Results that a reply must replace or keep.
const WindowResults before{77, 7.5f, "before", "OLD"};

// Sends one command answered by `reply`, with the runtime already initialised
// and the results set to `before`.
void command_with_reply(FakeRuntime& runtime, const ReplyBlock& reply) {
    _Commande("FIRST");
    window_results = before;
    runtime.answer("SECOND", reply);
    _Commande("SECOND");
}

TEST(RuntimeHost, DecodesEachKindOfReply) {
    ReplyBlock long_key = key_reply("RET");
    long_key[abi::key_offset + 3] = 'X';  // the key is three characters
    ReplyBlock short_value = value_reply(0, "ABCDEFGH");
    short_value[abi::value_length_offset] = 3;  // the text ends at the length byte

    struct Case {
        const char* name;
        ReplyBlock reply;
        WindowResults expected;
    };
    const Case cases[] = {
        {"nothing given", ReplyBlock{}, before},
        {"key only", long_key, {77, 7.5f, "before", "RET"}},
        {"text", value_reply(0, "hello"), {77, 7.5f, "hello", "OLD"}},
        {"text cut by length", short_value, {77, 7.5f, "ABC", "OLD"}},
        {"integer in text", value_reply(abi::kind_integer_text, "42"), {42, 42.0f, "42", "OLD"}},
        {"integer in text 2", value_reply(abi::kind_integer_text_2, "-7"), {-7, -7.0f, "-7", "OLD"}},
        {"real in text", value_reply(abi::kind_real_text, "12.75"), {12, 12.75f, "12.75", "OLD"}},
        {"negative real", value_reply(abi::kind_real_text_2, "-3.9"), {-3, -3.9f, "-3.9", "OLD"}},
        {"binary integer", integer_reply(0x01020304), {0x01020304, 7.5f, "", "OLD"}},
        {"negative binary integer", integer_reply(-2), {-2, 7.5f, "", "OLD"}},
        {"number and text", value_reply(abi::kind_number_and_text, std::string("17\0Table 4", 10)),
         {17, 7.5f, "Table 4", "OLD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRuntime runtime;
        command_with_reply(runtime, c.reply);
        EXPECT_EQ(window_results.WDEntier, c.expected.WDEntier);
        EXPECT_FLOAT_EQ(window_results.WDReel, c.expected.WDReel);
        EXPECT_EQ(window_results.WDTexte, c.expected.WDTexte);
        EXPECT_EQ(window_results.WDTouche, c.expected.WDTouche);
    }
}

TEST(RuntimeHost, TextResultHoldsAtMost206Characters) {
    const std::string text(250, 'T');
    for (const std::uint8_t kind : {std::uint8_t{0}, abi::kind_number_and_text}) {
        FakeRuntime runtime;
        command_with_reply(runtime, value_reply(kind, kind == 0 ? text : std::string("3\0", 2) + text));
        EXPECT_EQ(window_results.WDTexte, text.substr(0, text_result_limit)) << int{kind};
    }
}

// A window handle needs more than the 24 bits of a single-precision real: the
// integer result carries it whole, whatever kind of number the runtime gives.
TEST(RuntimeHost, WindowHandleIsWholeInTheIntegerResult) {
    FakeRuntime runtime;
    for (std::uint8_t kind : {abi::kind_real_text, abi::kind_integer_text}) {
        command_with_reply(runtime, value_reply(kind, "16777217"));
        EXPECT_EQ(window_results.WDEntier, 16777217) << int(kind);
        EXPECT_NE(static_cast<std::int64_t>(window_results.WDReel), 16777217) << int(kind);
    }
}

TEST(RuntimeHost, HandsOverTheFormattedCommandCutAt1024Characters) {
    FakeRuntime runtime;
    _Commande("OUVRE,%s,%d,%d", "DESKTOP.WDW", 0, 0);
    _Commande("MESSAGE,%s", std::string(2000, 'x').c_str());
    ASSERT_EQ(runtime.commands.size(), 2u);
    EXPECT_EQ(runtime.commands[0], "OUVRE,DESKTOP.WDW,0,0");
    EXPECT_EQ(runtime.commands[1], "MESSAGE," + std::string(command_limit - 8, 'x'));
}

TEST(RuntimeHost, InitialisesOnceAndEmptiesTheResults) {
    FakeRuntime runtime;
    window_results = before;
    _Commande("FIRST");
    _Commande("SECOND");
    EXPECT_EQ(runtime.init_calls, 1);
    EXPECT_EQ(runtime.loaded_paths.size(), 1u);
    EXPECT_EQ(window_results.WDEntier, 0);
    EXPECT_EQ(window_results.WDReel, 0.0f);
    EXPECT_EQ(window_results.WDTexte, "");
    EXPECT_EQ(window_results.WDTouche, "");
}

TEST(RuntimeHost, FailedInitialisationDropsTheCommandAndTriesAgainNextTime) {
    FakeRuntime runtime;
    runtime.init_answer = 0;
    window_results = before;
    _Commande("FIRST");
    EXPECT_EQ(window_results.WDTouche, "*E*");
    EXPECT_EQ(window_results.WDEntier, 77);
    EXPECT_EQ(window_results.WDTexte, "before");
    EXPECT_TRUE(runtime.commands.empty());

    runtime.init_answer = 1;
    _Commande("SECOND");
    EXPECT_EQ(runtime.init_calls, 2);
    EXPECT_EQ(runtime.commands, std::vector<std::string>{"SECOND"});
    EXPECT_EQ(window_results.WDTouche, "");
}

TEST(RuntimeHost, ReleaseEndsTheInstanceAndTheNextCommandLoadsAgain) {
    FakeRuntime runtime;
    _Libere_Runtime();  // nothing loaded yet
    EXPECT_EQ(runtime.end_calls, 0);

    _Commande("FIRST");
    _Libere_Runtime();
    EXPECT_EQ(runtime.end_calls, 1);
    EXPECT_EQ(runtime.libraries_freed, 1);

    _Commande("SECOND");
    EXPECT_EQ(runtime.loaded_paths.size(), 2u);
    EXPECT_EQ(runtime.init_calls, 2);
    EXPECT_EQ(runtime.commands, (std::vector<std::string>{"FIRST", "SECOND"}));
}

TEST(RuntimeHost, LoadsTheNamedRuntimeOrTheOneBesideTheExecutable) {
    {
        ScopedVariable variable(runtime_variable, "/opt/runtimes/other-runtime");
        FakeRuntime runtime;
        _Commande("FIRST");
        EXPECT_EQ(runtime.loaded_paths, std::vector<std::string>{"/opt/runtimes/other-runtime"});
    }
    {
        // Never looked for in the current directory or along the PATH.
        ScopedVariable variable(runtime_variable, "other-runtime");
        FakeRuntime runtime;
        runtime.directory = "C:\\Pocket";
        _Commande("FIRST");
#if defined(_WIN32)
        EXPECT_EQ(runtime.loaded_paths, std::vector<std::string>{"C:\\Pocket\\other-runtime"});
#else
        EXPECT_EQ(runtime.loaded_paths, std::vector<std::string>{"C:\\Pocket/other-runtime"});
#endif
    }
    {
        ScopedVariable variable(runtime_variable, "");
        FakeRuntime runtime;
        runtime.directory = "C:\\Pocket";
        _Commande("FIRST");
#if defined(_WIN32)
        EXPECT_EQ(runtime.loaded_paths, std::vector<std::string>{"C:\\Pocket\\pocket-runtime.dll"});
#else
        EXPECT_EQ(runtime.loaded_paths, std::vector<std::string>{"C:\\Pocket/libpocket-runtime.so"});
#endif
    }
}

const std::string stop_ending = "a \xe9" "chou\xe9.\nProgramme arr\xeat\xe9!";

TEST(RuntimeHostDeathTest, RuntimeThatDoesNotLoadStopsWithStatus3) {
    EXPECT_EXIT(
        {
            FakeRuntime runtime;
            runtime.loads = false;
            _Commande("FIRST");
        },
        ::testing::ExitedWithCode(3),
        ::testing::HasSubstr("Erreur|La fonction loadlibrary sur la DLL WDEXE " + stop_ending));
}

TEST(RuntimeHostDeathTest, EachEntryPointMustBind) {
    for (const char* name : {abi::init_instance, abi::end_instance, abi::call, abi::long_text, abi::sharing}) {
        EXPECT_EXIT(
            {
                FakeRuntime runtime;
                runtime.unbound_name = name;
                _Commande("FIRST");
            },
            ::testing::ExitedWithCode(3),
            ::testing::HasSubstr("Erreur|La r\xe9solution des liens avec la DLL WDEXE " + stop_ending))
            << name;
    }
}

TEST(RuntimeHostDeathTest, AbruptEndLeavesTheRuntimeLoaded) {
    EXPECT_EXIT(
        {
            FakeRuntime runtime;
            _Commande("FIRST");
            std::exit(1);
        },
        ::testing::ExitedWithCode(1), ::testing::Not(::testing::HasSubstr("fake runtime:")));
}

}  // namespace
}  // namespace pocket
