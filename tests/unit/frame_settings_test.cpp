// Message texts, the parameter file, the network check and the start folder.
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "frame/startup.h"
#include "installation/message_texts.h"
#include "installation/network.h"
#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/clock.h"
#include "support/fake_runtime.h"
#include "support/installation.h"
#include "window/window_commands.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::FakeRuntime;
using testing::Installation;
using testing::key_reply;
using testing::TempFolder;
using testing::write_file;

// Pads a text with NULs to one full record, so records can be joined end to end and record n
// starts at byte (n - 1) * message_record_size.
std::string record(const std::string& text) {
    std::string bytes = text;
    bytes.resize(message_record_size, '\0');
    return bytes;
}

class MessageTexts : public ::testing::Test {
protected:
    MessageTexts() { reset_message_texts(); }
    // language_number is a global that tests here set to 1, 2 and others. It goes back to 0, the
    // French file, so the next test starts from a known language.
    ~MessageTexts() override { language_number = 0; }

    // Creating a TempFolder also makes it the current directory, which is how _Texte finds the
    // language files written here without being given a path.
    TempFolder folder_;
};

TEST_F(MessageTexts, RecordOfEachNumber) {
    std::string file = record("first") + record("second") + std::string(128, 'x');
    // Fills with NULs up to byte 300544 (2348 * 128), so the record appended next is number 2349.
    file.resize(2348 * 128);
    file += record("connected");
    write_file(folder_.path() / "US.lgn", file);
    language_number = 1;
    EXPECT_STREQ(_Texte(1), "first");
    EXPECT_STREQ(_Texte(2), "second");
    // The comparison reads up to the first NUL, so it also proves that the buffer ends the text
    // itself right after the 128 bytes of the record.
    EXPECT_EQ(std::string(_Texte(3)), std::string(128, 'x'));  // a record without NUL
    EXPECT_STREQ(_Texte(2349), "connected");
}

TEST_F(MessageTexts, FiveBuffersUsedInTurn) {
    write_file(folder_.path() / "Francais.lgn", record("un") + record("deux") + record("trois"));
    const char* texts[6];
    // Asks for texts 1, 2, 3, 1, 2, 3. The sixth call (i = 5) asks for number 3, which is why the
    // first buffer ends up holding "trois" instead of "un".
    for (int i = 0; i < 6; ++i) texts[i] = _Texte(i % 3 + 1);
    for (int i = 0; i < 5; ++i) {
        // Compares the pointers, not the texts: five calls in a row must hand out five different
        // buffers, so a caller can hold several texts at once.
        for (int j = i + 1; j < 5; ++j) EXPECT_NE(texts[i], texts[j]);
    }
    EXPECT_EQ(texts[5], texts[0]);
    EXPECT_STREQ(texts[0], "trois");  // the sixth call refilled the first buffer
    EXPECT_STREQ(texts[1], "deux");
}

TEST_F(MessageTexts, NumberBeyondTheEndKeepsTheBuffersText) {
    write_file(folder_.path() / "Francais.lgn", record("un"));
    // Puts "un" in every buffer of the ring, so whichever one comes next already holds a known
    // text. Numbers 99 and 0 have no record in this one-record file and must leave that text as it
    // is.
    for (int i = 0; i < message_ring_size; ++i) _Texte(1);
    EXPECT_STREQ(_Texte(99), "un");
    EXPECT_STREQ(_Texte(0), "un");
}

TEST_F(MessageTexts, RetailSwitchChoosesTheRetailFrenchFile) {
    write_file(folder_.path() / "Francais.lgn", record("restaurant"));
    EXPECT_STREQ(_Texte(1), "restaurant");
    // An empty Retail.txt is enough: its presence is the switch, not its content.
    write_file(folder_.path() / "Retail.txt", "");
    EXPECT_STREQ(_Texte(1), "restaurant");  // no Ret_Fr.lgn: French after all
    // Written in another case than the name in the comment above, so the lookup must find the file
    // whatever the case of its name.
    write_file(folder_.path() / "RET_FR.LGN", record("magasin"));
    EXPECT_STREQ(_Texte(1), "magasin");
    // Retail.txt and RET_FR.LGN are still in the folder, so this shows that the switch has no
    // effect on a language other than French.
    language_number = 2;
    write_file(folder_.path() / "English.lgn", record("english"));
    EXPECT_STREQ(_Texte(1), "english");
}

TEST_F(MessageTexts, MissingLanguageFileIsShownAndEndsTheProcess) {
    // The French message is held in Windows-1252, where \xe7 is the c with cedilla. The literal is
    // split after it because the "a" that follows is a hex digit and would be read as part of the
    // escape.
    const struct {
        int language;
        const char* message;
    } cases[] = {
        {0, "Fichier langue en Fran\xe7" "ais absent !"}, {1, "No american english file language !"},
        {3, "No Spanish file language !"}, {6, "No Czech file language !"},
    };
    // std::atexit takes a plain function pointer, so the lambda below cannot capture the fake
    // runtime and reaches it through this static pointer.
    static FakeRuntime* runtime = nullptr;
    for (const auto& c : cases) {
        // The statement runs in a child process, whose commands the parent cannot read; it sees
        // the exit code and stderr. The child therefore prints its commands at exit, each in
        // brackets, for the pattern to match. Exit code 9 would mean that _Texte returned instead
        // of ending the process with 0.
        EXPECT_EXIT(
            {
                FakeRuntime fake;
                runtime = &fake;
                std::atexit([] {
                    // Runs during std::exit, which does not destroy local objects, so the fake
                    // runtime on the child's stack is still there to be read.
                    for (const std::string& command : runtime->commands) std::fprintf(stderr, "[%s]", command.c_str());
                });
                fake.answer("ECRAN,SAISIE", key_reply("RET"));
                language_number = c.language;
                _Texte(1);
                std::exit(9);
            },
            ::testing::ExitedWithCode(0), std::string("\\[AFFICHE,TEXTE=") + c.message + "\\]")
            << c.language;
    }
}

TEST(ParameterFile, DataDirectoryAndItsSeparator) {
    TempFolder folder;
    fs::create_directory(folder.path() / "Data");
    const std::string data = (folder.path() / "Data").string();
    // The same directory is written with and without its final separator, and both must give a
    // directory that ends in one.
    for (const std::string& written : {data + "/", data}) {
        testing::write_parameter_file(folder.path(), written);
        ASSERT_EQ(INI_Param(), 0) << written;
        // substr stops at the end of the string, so this size is reached only if data_directory()
        // is at least one character longer than the path without a separator.
        EXPECT_EQ(data_directory().substr(0, data.size() + 1).size(), data.size() + 1);
        EXPECT_TRUE(is_separator(data_directory().back())) << written;
        // The exchange folder is the data directory with a name put straight after it, so a
        // missing separator would merge the two names.
        EXPECT_EQ(exchange_folder(), data_directory() + "_Receive_Pocket");
    }
}

// The point-of-sale program holds its parameter file for a moment, then a
// read falls short of the file's length: each time it is read again after a
// pause, never taken as it came.
TEST(ParameterFile, HeldOrShortReadIsReadAgainAfterAPause) {
    TempFolder folder;
    fs::create_directory(folder.path() / "Data");
    testing::write_parameter_file(folder.path(), (folder.path() / "Data").string() + "/");
    class Busy : public PlatformWrapper {
    public:
        // Wraps the platform in force at this moment, then takes its place through scope_. That
        // member is declared last, so the counters are ready before any call can arrive.
        Busy() : PlatformWrapper(platform()), scope_(*this) {}
        std::FILE* open_file(const std::string& path, const char* mode) override {
            // The counter goes on below zero after the first call, so one open is refused and the
            // later ones pass through.
            return refusals-- > 0 ? nullptr : PlatformWrapper::open_file(path, mode);
        }
        std::size_t read_file(std::FILE* stream, void* data, std::size_t size) override {
            // Asks for half the bytes on the first read, so the caller gets fewer than the file's
            // length without any error.
            return PlatformWrapper::read_file(stream, data, short_reads-- > 0 ? size / 2 : size);
        }
        // Records the pause instead of sleeping, which keeps the test fast and lets it count the
        // pauses.
        void sleep_ms(std::uint32_t milliseconds) override { pauses.push_back(milliseconds); }

        int refusals = 1;
        int short_reads = 1;
        std::vector<std::uint32_t> pauses;

    private:
        ScopedPlatform scope_;
    } busy;
    ASSERT_EQ(INI_Param(), 0);
    EXPECT_EQ(data_directory(), (folder.path() / "Data").string() + "/");
    // One pause follows the refused open and one the short read; a third would mean a needless
    // retry.
    EXPECT_EQ(busy.pauses, (std::vector<std::uint32_t>{poll_pause_ms, poll_pause_ms}));
}

TEST(ParameterFile, MissingDataDirectoryShowsTextFiftySeven) {
    TempFolder folder;
    // Texts 1 to 56 are left empty (56 * 128 = 7168 bytes), so the record appended next is number
    // 57.
    std::string texts(56 * 128, '\0');
    texts += record("no data directory");
    write_file(folder.path() / "Francais.lgn", texts);
    testing::write_parameter_file(folder.path(), (folder.path() / "Missing").string() + "/");
    FakeRuntime runtime;
    runtime.answer("ECRAN,SAISIE", key_reply("RET"));
    EXPECT_EQ(INI_Param(), 1);
    EXPECT_EQ(runtime.commands, (std::vector<std::string>{"OUVRE,DANGER.WDW,0,0", "AFFICHE,TEXTE=no data directory",
                                                          "ECRAN,SAISIE,/CR", "FERME"}));
}

// The data directory answers again only after a number of checks.
class FlakyNetwork : public FakeRuntime {
public:
    // How many more checks of the data directory will fail; each failed check takes one off.
    int lost_checks = 0;
    std::vector<std::uint32_t> pauses;
    bool folder_exists(const std::string& path) override {
        // Compares with the exact text of data_directory(), so checks of other folders neither
        // fail nor use up the count.
        if (lost_checks > 0 && path == data_directory()) {
            --lost_checks;
            return false;
        }
        return FakeRuntime::folder_exists(path);
    }
    void sleep_ms(std::uint32_t milliseconds) override { pauses.push_back(milliseconds); }
    bool attended() override { return someone_at_station; }
    bool someone_at_station = true;
};

// The system's answer for the executable's folder.
class ExecutableIn : public PlatformWrapper {
public:
    explicit ExecutableIn(fs::path folder) : PlatformWrapper(platform()), folder_(std::move(folder)), scope_(*this) {}
    std::string executable_directory() override { return folder_.string(); }

private:
    fs::path folder_;
    ScopedPlatform scope_;
};

TEST(StartFolder, ExecutablesFolderIsEnteredWhenOnlyItHoldsTheWindowLibrary) {
    TempFolder server;
    write_file(server.path() / "POCKET.WDL", "window library");
    // Created last, so this is the current directory when enter_server_folder runs. The call moves
    // to the server's folder and returns the one it left.
    TempFolder system32;
    ExecutableIn executable(server.path());
    EXPECT_TRUE(fs::equivalent(enter_server_folder(), system32.path()));
    EXPECT_TRUE(fs::equivalent(fs::current_path(), server.path()));
}

TEST(StartFolder, CurrentDirectoryIsKeptOtherwise) {
    TempFolder server;
    // Created after the server's folder, so the process starts here and must still be here after
    // both calls, each of which returns an empty path for "not moved".
    TempFolder started_in;
    ExecutableIn executable(server.path());
    // Neither holds it: start-up says the window library is missing.
    EXPECT_EQ(enter_server_folder(), "");
    EXPECT_TRUE(fs::equivalent(fs::current_path(), started_in.path()));
    // Both hold it: the installer's "Start in" folder wins.
    write_file(server.path() / "POCKET.WDL", "window library");
    write_file(started_in.path() / "POCKET.WDL", "window library");
    EXPECT_EQ(enter_server_folder(), "");
    EXPECT_TRUE(fs::equivalent(fs::current_path(), started_in.path()));
}

TEST(Network, ReturnsAtOnceWhileTheDataDirectoryAnswers) {
    Installation installation;
    FakeRuntime runtime;
    _Network();
    EXPECT_TRUE(runtime.commands.empty());
}

TEST(Network, ShowsTheLossWindowUntilTheDirectoryIsBack) {
    Installation installation;
    FlakyNetwork network;
    // The first check fails and opens the window. Two rounds then ask for a key, fail their check
    // and pause; the third asks for a key, finds the directory and closes. That makes three key
    // requests but two pauses.
    network.lost_checks = 3;
    _Network();
    EXPECT_EQ(network.commands,
              (std::vector<std::string>{"OUVRE,NETOUT.WDW,0,0", "ECRAN,SAISIE,/CR,/NONBLOCANTE",
                                        "ECRAN,SAISIE,/CR,/NONBLOCANTE", "ECRAN,SAISIE,/CR,/NONBLOCANTE", "FERME"}));
    // Each round asks the file server once, then pauses.
    EXPECT_EQ(network.pauses, (std::vector<std::uint32_t>{poll_pause_ms, poll_pause_ms}));
}

// A data directory at the root of a mapped drive (Z:\) is asked for like a
// folder: a drive whose share is lost shows the network-loss window.
TEST(Network, DataDirectoryAtADriveRootIsAskedFor) {
    Installation installation;
#if !defined(_WIN32)
    // Wine maps Z: to the root; here the drive is the data directory.
    ::setenv("POCKET_DRIVE_Z", installation.data().c_str(), 1);
#endif
    testing::write_parameter_file(installation.server(), "Z:\\");
    FlakyNetwork network;
    ASSERT_EQ(INI_Param(), 0);
    // Set after INI_Param, so that reading the parameters still finds the drive answering.
    network.lost_checks = 2;
    _Network();
#if !defined(_WIN32)
    ::unsetenv("POCKET_DRIVE_Z");
#endif
    EXPECT_EQ(network.commands, (std::vector<std::string>{"OUVRE,NETOUT.WDW,0,0", "ECRAN,SAISIE,/CR,/NONBLOCANTE",
                                                          "ECRAN,SAISIE,/CR,/NONBLOCANTE", "FERME"}));
}

// Nobody at the station (a service): a start-up message is answered with
// its default by the runtime, and the network-loss window waits for the data
// directory alone; the trace (POCKET_TRACE) tells of both.
TEST(Network, NobodyAtTheStationIsTraced) {
    Installation installation;
    FlakyNetwork network;
    network.someone_at_station = false;
    network.answer("ECRAN,SAISIE", key_reply("RET"));
    INI_Trace("BUG", 8);
    _Danger("WDL missing !");
    // Set after the start-up message, so the loss and the return both happen inside _Network and
    // leave their two lines in the trace.
    network.lost_checks = 2;
    _Network();
    // The levels are global and would leave the trace on for the tests that follow.
    trace_levels = TraceLevels{};
    const std::string trace = testing::read_file(installation.server() / trace_file_name);
    EXPECT_NE(trace.find("answered OK by default, nobody at this station: WDL missing !"), std::string::npos) << trace;
    EXPECT_NE(trace.find("data directory lost at "), std::string::npos) << trace;
    EXPECT_NE(trace.find("data directory back at "), std::string::npos) << trace;
}

TEST(Network, EscapeKeyEndsTheServer) {
    Installation installation;
    // Six empty records of 128 bytes come first, which makes "Quit?" text number 7.
    write_file(installation.server() / "Francais.lgn", std::string(6 * 128, '\0') + record("Quit?"));
    EXPECT_EXIT(
        {
            FlakyNetwork network;
            network.lost_checks = 1000;
            network.answer("ECRAN,SAISIE", key_reply("ESC"));
            _Network();
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace pocket
