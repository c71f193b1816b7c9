// The two window runtimes, loaded from the build tree and driven through
// their entry points as the server's host drives them. POSIX only: the tests
// move standard descriptors and raise signals in process.
#ifndef _WIN32

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/eventually.h"
#include "support/runtime_library.h"
#include "support/temp_folder.h"
#include "window/runtime_abi.h"

namespace pocket {
namespace {

namespace abi = runtime_abi;
namespace fs = std::filesystem;
using testing::eventually;
using testing::read_file;
using testing::RuntimeLibrary;
using testing::TempFolder;
using testing::write_file;

// Relative to the test executable's folder.
const fs::path recording_runtime = "libpocket-recording-runtime.so";
const fs::path pocket_runtime = fs::path("..") / "src" / "libpocket-runtime.so";

constexpr std::string_view blocking_input = "ECRAN,SAISIE,/CR";
constexpr std::string_view non_blocking_input = "ECRAN,SAISIE,/CR,/NONBLOCANTE";

// Points a standard descriptor at an open file for its lifetime.
class Redirection {
public:
    Redirection(int descriptor, std::FILE* file) : descriptor_(descriptor), saved_(::dup(descriptor)) {
        std::fflush(nullptr);
        ::dup2(::fileno(file), descriptor_);
    }
    ~Redirection() {
        std::fflush(nullptr);
        ::dup2(saved_, descriptor_);
        ::close(saved_);
    }
    Redirection(const Redirection&) = delete;
    Redirection& operator=(const Redirection&) = delete;

private:
    int descriptor_;
    int saved_;
};

// What `action` writes to a standard descriptor.
std::string output_of(int descriptor, const std::function<void()>& action) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::tmpfile(), &std::fclose);
    {
        Redirection redirection(descriptor, file.get());
        action();
    }
    std::rewind(file.get());
    std::string text;
    for (int c; (c = std::fgetc(file.get())) != EOF;) text.push_back(static_cast<char>(c));
    return text;
}

// A runtime in a fresh current directory. Standard input is no terminal, so
// pocket-runtime never waits for an operator.
class RuntimeTest : public ::testing::Test {
protected:
    TempFolder folder_;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> no_terminal_{std::fopen("/dev/null", "r"),
                                                                    &std::fclose};
    Redirection input_{STDIN_FILENO, no_terminal_.get()};
    RuntimeLibrary runtime_;
};

class BothRuntimes : public RuntimeTest, public ::testing::WithParamInterface<fs::path> {};

TEST_P(BothRuntimes, AnswerHandleWithIntegerZeroAndLeaveNoReplyBehind) {
    ASSERT_TRUE(runtime_.load(GetParam()));
    ASSERT_NE(runtime_.init(), 0);

    EXPECT_EQ(runtime_.call("HANDLE"), "kind 5 integer 0 text '0'");
    EXPECT_EQ(runtime_.byte(0), 0x15);
    EXPECT_EQ(runtime_.byte(47), 1);
    EXPECT_EQ(runtime_.byte(48), '0');

    EXPECT_EQ(runtime_.call(blocking_input), "key RET");
    EXPECT_EQ(runtime_.call("HANDLE"), "kind 5 integer 0 text '0'");
    EXPECT_EQ(runtime_.call("STYLE,HALDRIN.WDS"), "");
    EXPECT_EQ(runtime_.call(non_blocking_input), "");
}

INSTANTIATE_TEST_SUITE_P(Runtimes, BothRuntimes, ::testing::Values(recording_runtime, pocket_runtime),
                         [](const auto& info) { return info.index == 0 ? "Recording" : "Pocket"; });

class RecordingRuntime : public RuntimeTest {
protected:
    void SetUp() override { ASSERT_TRUE(runtime_.load(recording_runtime)); }
    void TearDown() override {
        for (const char* name : {"POCKET_RECORD", "POCKET_ESC_WHEN", "POCKET_INIT_FAIL"}) ::unsetenv(name);
    }
};

TEST_F(RecordingRuntime, AppendsEachCallAsOneEscapedLineAtOnce) {
    const fs::path record = folder_.path() / "record.txt";
    write_file(record, "earlier run\n");
    ::setenv("POCKET_RECORD", record.c_str(), 1);

    runtime_.init();
    runtime_.call("AFFICHE,A_Imprimer=C:\\Tmp\r\n");
    EXPECT_EQ(read_file(record), "earlier run\n#init\nAFFICHE,A_Imprimer=C:\\\\Tmp\\r\\n\n");

    runtime_.call("HANDLE");
    runtime_.end();
    EXPECT_EQ(read_file(record), "earlier run\n#init\nAFFICHE,A_Imprimer=C:\\\\Tmp\\r\\n\nHANDLE\n#end\n");
}

TEST_F(RecordingRuntime, AnswersInputsWithEscapeWhileTheScriptedFileExists) {
    const fs::path escape_file = folder_.path() / "stop";
    ::setenv("POCKET_ESC_WHEN", escape_file.c_str(), 1);
    struct Step {
        bool escape_file_exists;
        std::string_view command;
        std::string reply;
    };
    const Step steps[] = {
        {false, blocking_input, "key RET"},
        {false, non_blocking_input, ""},
        {false, "OUVRE,DESKTOP.WDW,0,0", ""},
        {true, non_blocking_input, "key ESC"},
        {true, non_blocking_input, "key ESC"},
        {true, blocking_input, "key ESC"},
        {true, "FERME", ""},
        {false, non_blocking_input, ""},
        {false, blocking_input, "key RET"},
    };

    ASSERT_NE(runtime_.init(), 0);
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message()
                     << step.command << (step.escape_file_exists ? " with" : " without") << " the file");
        if (step.escape_file_exists) {
            write_file(escape_file, "");
        } else {
            fs::remove(escape_file);
        }
        EXPECT_EQ(runtime_.call(step.command), step.reply);
    }
}

TEST_F(RecordingRuntime, FailsToInitialiseOnlyWhenAskedTo) {
    ::setenv("POCKET_INIT_FAIL", "1", 1);
    EXPECT_EQ(runtime_.init(), 0);
    ::setenv("POCKET_INIT_FAIL", "0", 1);
    EXPECT_NE(runtime_.init(), 0);
    runtime_.end();
    ::unsetenv("POCKET_INIT_FAIL");
    EXPECT_NE(runtime_.init(), 0);
}

class PocketRuntime : public RuntimeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.load(pocket_runtime));
        ASSERT_NE(runtime_.init(), 0);
    }

    void call_all(std::initializer_list<std::string_view> commands) {
        for (std::string_view command : commands) runtime_.call(command);
    }
};

TEST_F(PocketRuntime, PrintsAPortJobAsTheNextSpoolFileAfterItsWindowCloses) {
    write_file("Spool/job-000007.txt", "earlier job\n");
    call_all({"OUVRE,DESKTOP.WDW,0,0", "OUVRE,Implpt1.WDW,0,0", "Execute,PRO.OUVRE",
              "AFFICHE,A_Imprimer=Table 4\r\n", "Execute,PRO.ECRIT", "AFFICHE,A_Imprimer=2 x Soup = 9.00\r\n",
              "Execute,PRO.ECRIT", "Execute,PRO.FERME"});
    EXPECT_FALSE(fs::exists("Spool/job-000008.txt"));

    runtime_.call("FERME");
    ASSERT_TRUE(eventually([] { return fs::exists("Spool/done/00000001.job"); }));
    EXPECT_EQ(read_file("Spool/job-000008.txt"), "# Implpt1\nTable 4\n2 x Soup = 9.00\n");

    // The status window is no print window: nothing it is told makes a job.
    call_all({"AFFICHE,A_Imprimer=stray", "Execute,PRO.ECRIT", "FERME"});
    EXPECT_FALSE(fs::exists("Spool/00000002.job"));
}

TEST_F(PocketRuntime, WritesASystemPrinterJobWithItsFontsAndEmptyLines) {
    call_all({"OUVRE,Impwin2.WDW,0,0", "AFFICHE,Nom_Imp=D", "AFFICHE,Num_Pol=2", "AFFICHE,Pol=10",
              "AFFICHE,Nom_Pol=Arial", "AFFICHE,Type_Pol=8", "AFFICHE,Couleur=0", "Execute,PRO.CREEPOLICE",
              "AFFICHE,Tic=Receipt", "Execute,PRO.IMPRESSION", "AFFICHE,Tic=\n", "Execute,PRO.IMPRESSION",
              "AFFICHE,Tic=Total", "Execute,PRO.IMPRESSION", "Execute,PRO.FINIMPRIME", "FERME"});

    ASSERT_TRUE(eventually([] { return fs::exists("Spool/done/00000001.job"); }));
    EXPECT_EQ(read_file("Spool/job-000001.txt"),
              "# Impwin2: D\n# font 2: Arial 10, style 8, colour 0\nReceipt\n\nTotal\n");
}

// Standard output is no terminal here: one line per change, fit for a journal,
// in UTF-8 whatever the server's code page.
TEST_F(PocketRuntime, LogsEachChangeOfTheStatusOnItsOwnLine) {
    const std::string output = output_of(STDOUT_FILENO, [this] {
        call_all({"OUVRE,DESKTOP.WDW,0,0", "AFFICHE,VERSION=Version 7.24  build 001",
                  "AFFICHE,CONNECTE=Connect\xe9s 0", "AFFICHE,CONNECTE=Connect\xe9s 0",
                  "AFFICHE,CONNECTE=Connect\xe9s 1", "OUVRE,WAIT.WDW,0,0", "AFFICHE,TEXTE=not a status line",
                  "FERME", "OUVRE,Implpt1.WDW,0,0", "FERME"});
    });

    const std::string expected = "VERSION: Version 7.24  build 001\nCONNECTE: Connect\u00e9s 0\nCONNECTE: Connect\u00e9s 1\n";
    ASSERT_EQ(output.substr(0, expected.size()), expected);
    EXPECT_EQ(output.substr(expected.size() + 8), " job 1 sent to LPT1\n") << "after the time of day";
}

TEST_F(PocketRuntime, ValidatesMessageBoxesAtOnceWithoutATerminal) {
    for (const auto& [window, field] : {std::pair{"DANGER", "TEXTE"}, std::pair{"DANGER2", "TEXTE"},
                                        std::pair{"WAIT", "TEXTE"}, std::pair{"CONF", "AIDE"}}) {
        SCOPED_TRACE(window);
        std::string reply;
        const std::string shown = output_of(STDERR_FILENO, [&] {
            runtime_.call(std::string("OUVRE,") + window + ".WDW,0,0");
            runtime_.call(std::string("AFFICHE,") + field + "=Network lost");
            reply = runtime_.call(blocking_input);
            runtime_.call("FERME");
        });
        EXPECT_EQ(reply, "key RET");
        EXPECT_EQ(shown, std::string(window) + ": Network lost\n");
    }
}

TEST_F(PocketRuntime, EndsTheNextInputWithEscapeAfterAStopSignal) {
    runtime_.end();
    std::signal(SIGTERM, SIG_IGN);
    ASSERT_NE(runtime_.init(), 0);

    std::raise(SIGTERM);
    EXPECT_EQ(runtime_.call(non_blocking_input), "key ESC");
    EXPECT_EQ(runtime_.call(non_blocking_input), "");
    std::raise(SIGINT);
    EXPECT_EQ(runtime_.call(blocking_input), "key ESC");

    runtime_.end();
    EXPECT_EQ(std::signal(SIGTERM, SIG_DFL), SIG_IGN);
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_DFL);
}

}  // namespace
}  // namespace pocket

#endif
