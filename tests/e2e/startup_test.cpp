// Start-up, the main loop's preparation and its end, seen from outside.
#include <algorithm>
#include <fstream>

#include <signal.h>

#include <gtest/gtest.h>

#include "e2e/server_harness.h"

namespace pocket::e2e {
namespace {

using testing::read_file;
using testing::write_file;

// Matches a whole command line, so a test must spell out every argument; a mere prefix is not
// found. Position and repetition play no part, which is why tests that care about the sequence
// index the vector or search it for a run.
bool contains(const std::vector<std::string>& commands, const std::string& command) {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// All zero except the byte at offset 479, which selects the language file: the tests below expect
// English.lgn for 2 and Spanish.lgn for 3. A file the server creates itself holds 1 there and
// leads to US.lgn.
std::string etab_with_language(int language) {
    std::string record(566, '\0');
    record[479] = static_cast<char>(language);
    return record;
}


TEST(Startup, MissingWindowLibraryIsShownAndEndsWithStatusOne) {
    TestInstallation installation;
    fs::remove(installation.server() / "POCKET.WDL");
    // Gone as well, to pin down the order of the checks: with both files absent the window library
    // is the one reported. A missing parameter file alone shows nothing, as the next test has it.
    fs::remove(installation.server() / "Param.dat");
    ServerProcess server(installation.server());
    server.start();
    EXPECT_EQ(server.wait(), 1);
    const auto commands = server.commands();
    EXPECT_TRUE(contains(commands, "OUVRE,DANGER.WDW,0,0"));
    EXPECT_TRUE(contains(commands, "AFFICHE,TEXTE=WDL missing !"));
    // The command that loads the library must not go out when the library is not there.
    EXPECT_FALSE(contains(commands, "Bibli,Disque,POCKET.WDL,/CR"));
}

TEST(Startup, MissingParameterFileEndsAtOnceShowingNothing) {
    TestInstallation installation;
    fs::remove(installation.server() / "Param.dat");
    ServerProcess server(installation.server());
    server.start();
    EXPECT_EQ(server.wait(), 1);
    const auto commands = server.commands();
    // An ASSERT, because the lines below index the vector and would read past its end if it were
    // shorter.
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], "#init");
    EXPECT_EQ(commands[1], "Bibli,Disque,POCKET.WDL,/CR");
    EXPECT_EQ(commands[2], "STYLE,HALDRIN.WDS");
    // Exactly three: no message window is opened, and not even the "#end" that closes the list
    // after a normal run is recorded.
    EXPECT_EQ(commands.size(), 3u);
}

TEST(Startup, MissingDataDirectoryShowsTextFiftySeven) {
    TestInstallation installation;
    // The final separator is added by hand, so the path differs from a good one only in that its
    // folder does not exist.
    installation.write_parameter_file((installation.server() / "nowhere").string() + "/");
    ServerProcess server(installation.server());
    server.start();
    EXPECT_EQ(server.wait(), 1);
    EXPECT_TRUE(contains(server.commands(), std::string("AFFICHE,TEXTE=") + missing_data_text));
    // The server must not create the folder it misses, or a mistyped path would pass for a new,
    // empty data directory.
    EXPECT_FALSE(fs::exists(installation.server() / "nowhere"));
}

TEST(Startup, MissingLanguageFileIsShownAndEndsWithStatusZero) {
    TestInstallation installation;
    fs::remove(installation.server() / "US.lgn");  // the language of a new ETAB.DAT
    ServerProcess server(installation.server());
    server.start();
    // Status 0, where a missing window library, parameter file or data directory gives 1.
    EXPECT_EQ(server.wait(), 0);
    EXPECT_TRUE(contains(server.commands(), "AFFICHE,TEXTE=No american english file language !"));
}

// A server installed under Program Files, where its files are read-only to
// the user, reads its texts all the same.
TEST(Startup, ReadOnlyLanguageFileIsRead) {
    TestInstallation installation;
    // Number 2 makes English.lgn the file the server needs. Without this record it would start
    // with US.lgn, and the permissions changed below would have no bearing on the result.
    write_file(installation.data() / "ETAB.DAT", etab_with_language(2));
    // The remove option takes away just the write bits. The default option replaces the whole
    // mode, which would leave the file writable and unreadable, the reverse of what is wanted.
    fs::permissions(installation.server() / "English.lgn", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    ServerProcess server(installation.server());
    EXPECT_EQ(server.run_until_escape(), 0);
    EXPECT_TRUE(contains(server.commands(), "AFFICHE,VERSION=Version English.lgn 7.24  build 001"));
    EXPECT_FALSE(contains(server.commands(), "AFFICHE,TEXTE=No English file language !"));
}

TEST(Startup, NewEstablishmentFileHoldsTheDefaults) {
    TestInstallation installation;
    ServerProcess server(installation.server());
    EXPECT_EQ(server.run_until_escape(), 0);

    const std::string etab = read_file(find_named(installation.data(), "ETAB.DAT"));
    ASSERT_EQ(etab.size(), 566u);
    // The explicit length keeps the zero byte in the comparison: built from the literal alone, the
    // string would end before it. Here the three bytes are '0', '1' and the terminator.
    EXPECT_EQ(etab.substr(0, 3), std::string("01\0", 3));
    // Two bytes, 01 00, are the number 1 with the low byte first, at the offset
    // etab_with_language() writes to.
    EXPECT_EQ(etab.substr(479, 2), std::string("\x01\0", 2));
    // The literal is in two pieces because a hex escape takes in every hex digit that follows:
    // written together, \xb0 and 1 would be read as one escape, \xb01. The eight bytes are "TVA
    // n", \xb0, '1' and the terminator.
    EXPECT_EQ(etab.substr(504, 8), std::string("TVA n\xb0" "1\0", 8));
    EXPECT_EQ(etab.substr(71, 7), std::string(".\\Tmp\\\0", 7));
    EXPECT_EQ(etab.substr(546, 2), std::string("$\0", 2));
    EXPECT_EQ(etab.substr(564, 2), std::string("\x01\0", 2));
    // Texts then come from the language of number 1.
    EXPECT_TRUE(contains(server.commands(), "AFFICHE,VERSION=Version US.lgn 7.24  build 001"));
    EXPECT_TRUE(contains(server.commands(), "AFFICHE,CONNECTE=Connected 0"));
    for (const fs::path& folder : {installation.server() / "cards", installation.server() / "Data",
                                  installation.server() / "Tmp", installation.data() / "_Inbox"}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }
    // The parameter file has its copy in the data directory.
    EXPECT_EQ(read_file(installation.data() / "Param.dat"), read_file(installation.server() / "Param.dat"));
}

TEST(Startup, ExistingEstablishmentFileIsReadNeverWritten) {
    TestInstallation installation;
    const std::string etab = etab_with_language(3);
    // The Spanish version text below proves that this file was read under its lower-case name. Had
    // the server missed it and made a new one, the language would be 1 and the text that of
    // US.lgn.
    write_file(installation.data() / "etab.dat", etab);
    ServerProcess server(installation.server());
    EXPECT_EQ(server.run_until_escape(), 0);
    // Byte for byte the same, so the zero fields are not filled in with the defaults that a new
    // file gets.
    EXPECT_EQ(read_file(installation.data() / "etab.dat"), etab);
    EXPECT_TRUE(contains(server.commands(), "AFFICHE,VERSION=Version Spanish.lgn 7.24  build 001"));
}

TEST(Startup, StatusWindowOpensAndIsMinimised) {
    TestInstallation installation;
    ServerProcess server(installation.server());
    EXPECT_EQ(server.run_until_escape(), 0);
    const auto commands = server.commands();
    const std::vector<std::string> expected = {
        "OUVRE,DESKTOP.WDW,0,0",
        "AFFICHE,VERSION=Version US.lgn 7.24  build 001",
        "AFFICHE,CONNECTE=Connected 0",
        "HANDLE",
        "ECRAN,SAISIE,/CR,/NONBLOCANTE",
    };
    // Finds the five commands as one unbroken run: a command in between fails the test, while
    // those before and after it are free.
    auto at = std::search(commands.begin(), commands.end(), expected.begin(), expected.end());
    EXPECT_NE(at, commands.end());
    // Guards the two lines below: on a shorter list size() - 2 could wrap round to a huge index.
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[commands.size() - 2], "FERME");
    EXPECT_EQ(commands.back(), "#end");
}

TEST(Startup, StaleRepliesAreRemovedAndTheEndCleansTheExchangeFolder) {
    TestInstallation installation;
    const fs::path exchange = installation.exchange();
    // Every one of these must be gone after a normal end, whereas only the first three are
    // required to be gone as soon as the server is ready.
    const char* const transient[] = {"A.NOC", "B.PKT", "C.CXN", "D.DXN", "E.TMP", "F.INF", "G.NO", "H.SORT",
                                     "DAT.SND", "I.PING", "J.NEW", "K.JTN", "Log_TRF.log", "Log_Pocket.log"};
    for (const char* name : transient) write_file(exchange / name, "x");
    write_file(exchange / "D.TXT", "kept");
    write_file(exchange / "0012AB.TRF", "waiting transfer");
    // A file no consumer takes: the handheld folders are not the loop's to clean.
    write_file(exchange / "0012AB" / "1.TXT", "handheld folder");

    ServerProcess server(installation.server());
    server.start();
    // The removal of stale replies belongs to the start, so it is finished once this command
    // appears. Looking earlier would race with the server.
    ASSERT_TRUE(server.wait_for_command(ServerProcess::ready_command));
    for (const char* name : {"A.NOC", "B.PKT", "C.CXN"}) EXPECT_FALSE(fs::exists(exchange / name)) << name;
    server.press_escape();
    EXPECT_EQ(server.wait(), 0);

    for (const char* name : transient) EXPECT_FALSE(fs::exists(exchange / name)) << name;
    // Not written by this test: the server itself must leave none behind after a normal end.
    EXPECT_FALSE(fs::exists(exchange / "Mouchard.txt"));
    EXPECT_EQ(read_file(exchange / "D.TXT"), "kept");
    EXPECT_EQ(read_file(exchange / "0012AB" / "1.TXT"), "handheld folder");
}

TEST(Startup, TransferLeftByAKilledServerIsTakenInAfterTheRestart) {
    TestInstallation installation;
    ServerProcess killed(installation.server());
    killed.start();
    ASSERT_TRUE(killed.wait_for_command(ServerProcess::ready_command));
    ::kill(killed.pid(), SIGKILL);
    // SIGKILL cannot be caught, so the server gets no chance to clean up, and its status cannot be
    // the normal 0. Waiting here also makes sure it is gone before the transfer is dropped.
    EXPECT_NE(killed.wait(), 0);
    // Dropped while no server ran.
    write_file(installation.exchange() / "0012AB.TRF", std::string("A.TXT\0" "3\0" "abc", 11));

    ServerProcess server(installation.server());
    server.start();
    // Existence alone does not prove that the entry is completely written, so its content is
    // compared only after the server has ended.
    ASSERT_TRUE(ServerProcess::eventually([&] { return fs::exists(installation.exchange() / "0012AB" / "A.TXT"); }));
    server.press_escape();
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(read_file(installation.exchange() / "0012AB" / "A.TXT"), "abc");
    EXPECT_FALSE(fs::exists(installation.exchange() / "0012AB.TRF"));
}

TEST(Startup, ReadOnlyTransferIsUnpackedOnceNotAgainAfterARestart) {
    TestInstallation installation;
    const fs::path transfer = installation.exchange() / "0012AB.TRF";
    const fs::path entry = installation.exchange() / "0012AB" / "A.TXT";
    // One entry: the name and its zero (6 bytes), the size as decimal text and its zero (2), then
    // that many bytes of content (3), 11 in all. The literal is split after the first zero because
    // \0 followed by 3 would be read as the octal escape \03.
    write_file(transfer, std::string("A.TXT\0" "3\0" "abc", 11));
    fs::permissions(transfer, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    ServerProcess first(installation.server());
    first.start();
    ASSERT_TRUE(ServerProcess::eventually([&] { return fs::exists(entry); }));
    // With the entry gone, a second unpacking would show itself by bringing A.TXT back.
    fs::remove(entry);  // taken
    first.press_escape();
    EXPECT_EQ(first.wait(), 0);
    // Here the log has to outlive a normal end, while the test of stale replies expects it to be
    // cleaned away. The read-only transfer is still in the folder, and the next server must not
    // unpack it again.
    EXPECT_TRUE(fs::exists(installation.exchange() / "Log_TRF.log"));

    ServerProcess second(installation.server());
    second.start();
    ASSERT_TRUE(second.wait_for_command(ServerProcess::ready_command));
    // An unpacking that does not happen gives nothing to wait for, so the server is simply given
    // time for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a few passes
    second.press_escape();
    EXPECT_EQ(second.wait(), 0);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(fs::exists(transfer));
    fs::permissions(transfer, fs::perms::owner_write, fs::perm_options::add);
}

TEST(Startup, SecondServerOnTheSameDataDirectoryStops) {
    TestInstallation installation;
    ServerProcess first(installation.server());
    first.start();
    // Without this wait either process could come first, and it would be open which of them is
    // refused.
    ASSERT_TRUE(first.wait_for_command(ServerProcess::ready_command));

    ServerProcess second(installation.server());
    second.start();
    EXPECT_EQ(second.wait(), 1);
    EXPECT_TRUE(first.running());

    first.press_escape();
    EXPECT_EQ(first.wait(), 0);
}

TEST(Startup, StaleTellTaleFileDoesNotBlockAStart) {
    TestInstallation installation;
    // The file without a running server behind it must not count as one: the run below has to give
    // 0, not the 1 of a refused second server.
    write_file(installation.exchange() / "Mouchard.txt", "JETON");
    ServerProcess server(installation.server());
    EXPECT_EQ(server.run_until_escape(), 0);
}

TEST(Startup, DataDirectoryWithoutItsFinalSeparator) {
    TestInstallation installation;
    installation.write_parameter_file(installation.data().string());
    ServerProcess server(installation.server());
    EXPECT_EQ(server.run_until_escape(), 0);
    EXPECT_TRUE(fs::exists(find_named(installation.data(), "ETAB.DAT")));
    EXPECT_TRUE(fs::is_directory(installation.exchange()));
    // The name that plain joining would produce, with "_Receive_Pocket" stuck directly to "pos
    // data" instead of lying inside it.
    EXPECT_FALSE(fs::exists(installation.server() / "pos data_Receive_Pocket"));
}

// Started by the Task Scheduler or the Run key without a "Start in" folder,
// in System32: the server works from its own folder, and a relative runtime
// name is taken there, never in the current directory.
TEST(Startup, StartedElsewhereWorksFromTheExecutablesFolder) {
    TestInstallation installation;
    // The executable has to lie in the installation, since the server takes its working folder
    // from there.
    fs::copy_file(POCKET_SERVER, installation.server() / "pocket-server");
    fs::create_directory(installation.server() / "runtimes");
    fs::copy_file(POCKET_RECORDING_RUNTIME, installation.server() / "runtimes" / "recording.so");
    testing::TempFolder system32;
    // A decoy under the same relative name in the current directory. If the name were resolved
    // there, the runtime could not be loaded, as this is no library.
    write_file(system32.path() / "runtimes" / "recording.so", "not a library");

    // The first argument is the folder the process starts in, here not the installation. The trace
    // is switched on to give one more file whose place can be checked.
    ServerProcess server(system32.path(), {{"POCKET_RUNTIME", "runtimes/recording.so"}, {"POCKET_TRACE", "1"}});
    server.executable = installation.server() / "pocket-server";
    EXPECT_EQ(server.run_until_escape(), 0);
    EXPECT_TRUE(fs::is_directory(installation.data() / "_Receive_Pocket"));
    EXPECT_TRUE(fs::exists(installation.server() / "VOREKA_Server.DBG"));
    for (const char* made : {"VOREKA_Server.DBG", "Tmp", "cards", "Data"}) {
        EXPECT_FALSE(fs::exists(system32.path() / made)) << made;
    }
}

TEST(Startup, TraceIsWrittenOnlyWhenSwitchedOn) {
    TestInstallation installation;
    // An empty value has to count as off, just like "0".
    for (const char* setting : {"", "0", "1"}) {
        // The three runs share one installation, so a trace left by one would be taken for the
        // next one's.
        fs::remove(installation.server() / "VOREKA_Server.DBG");
        ServerProcess server(installation.server(), {{"POCKET_TRACE", setting}});
        EXPECT_EQ(server.run_until_escape(), 0);
        const std::string trace = read_file(installation.server() / "VOREKA_Server.DBG");
        if (std::string(setting) == "1") {
            EXPECT_EQ(trace.substr(0, 8), "\fRun le ");
            // Line ends in the trace are LF before CR, so a search for the usual CR LF order would
            // find nothing.
            EXPECT_NE(trace.find("\n\n\r--> INI_Trace\n\r"), std::string::npos);
        } else {
            EXPECT_FALSE(fs::exists(installation.server() / "VOREKA_Server.DBG")) << setting;
        }
    }
}

}  // namespace
}  // namespace pocket::e2e
