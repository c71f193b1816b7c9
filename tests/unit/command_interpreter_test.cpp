// The command interpreter of pocket-runtime, driven command by command as the
// server's host drives it, with a front end that records what the operator
// would see and answers with prepared keys.
#include "interpreter/command_interpreter.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "interpreter/runtime_block.h"
#include "spool/job_file.h"
#include "support/eventually.h"
#include "support/reply_text.h"
#include "support/temp_folder.h"

namespace pocket::runtime {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::read_file;
using testing::write_file;

// An arbitrary value that the HANDLE step expects back, both as integer and as text, which shows
// that the handle comes from the front end.
constexpr std::int32_t fake_handle = 4242;

// Keeps each view it is given in the order of the calls, and serves keys from two queues:
// pending_keys for keys already struck, answers for those given during a wait. Tests fill the
// queues first and read the records afterwards.
class RecordingFrontEnd : public FrontEnd {
public:
    void show_status(const StatusView& status) override { statuses.push_back(status); }
    // A null dialog means that no box is on the screen any more; it is recorded as nullopt. Others
    // are copied, so the record does not depend on how long the pointer stays valid.
    void show_dialog(const DialogView* dialog) override {
        dialogs.push_back(dialog == nullptr ? std::nullopt : std::optional<DialogView>(*dialog));
    }
    void show_busy(bool busy) override { busy_changes.push_back(busy); }
    // Never waits: with no pending key it gives an empty view.
    std::string_view take_key() override { return take(pending_keys); }
    // Notes the window on top before answering, "" when there is none, so a test can check which
    // box was answered. Once the answers are used up it returns the Return key, so an input
    // without a prepared answer ends instead of hanging the test.
    std::string_view wait_for_key() override {
        waits_seen.push_back(dialogs.empty() || !dialogs.back() ? "" : dialogs.back()->window);
        return answers.empty() ? key_return : take(answers);
    }
    std::int32_t status_window_handle() override { return fake_handle; }
    bool attended() override { return someone_at_station; }

    // True unless a test clears it, so the tests run as an attended station by default.
    bool someone_at_station = true;
    std::vector<StatusView> statuses;
    std::vector<std::optional<DialogView>> dialogs;
    std::vector<bool> busy_changes;
    std::deque<std::string> pending_keys;  // given before any input, as Esc or a stop signal
    std::deque<std::string> answers;       // given while an input waits
    std::vector<std::string> waits_seen;   // the dialog on top at each wait

private:
    // The view returned points into taken_, not into the queue, whose front string is destroyed by
    // pop_front(). It stays good until the next key is taken.
    std::string_view take(std::deque<std::string>& keys) {
        if (keys.empty()) return {};
        taken_ = keys.front();
        keys.pop_front();
        return taken_;
    }
    std::string taken_;
};

// The members are destroyed in reverse order: the interpreter goes first, while the front end it
// refers to and the folder still exist.
class Interpreter : public ::testing::Test {
protected:
    // Each command gets a fresh block filled with zeros, so a reply cannot be left over from the
    // command before.
    std::string call(std::string_view command) {
        std::array<char, abi::block_size> block{};
        interpreter_.carry_out(command, block.data());
        return testing::reply_text(block.data());
    }

    // For commands whose replies do not matter to the test; they are dropped.
    void call_all(std::initializer_list<std::string_view> commands) {
        for (std::string_view command : commands) call(command);
    }

    testing::TempFolder folder_;
    RecordingFrontEnd front_end_;
    CommandInterpreter interpreter_{front_end_};
};

// One conversation with one interpreter: the steps build on each other, so moving, adding or
// removing one changes the replies expected further down.
TEST_F(Interpreter, AnswersEachCommandWithItsReplyBlock) {
    // An empty reply means that the command gave nothing back, which differs from "kind 1 text
    // ''", an empty text given back.
    struct Step {
        std::string_view command;
        std::string reply;
    };
    const Step steps[] = {
        {"Bibli,Disque,POCKET.WDL,/CR", ""},
        {"STYLE,HALDRIN.WDS", ""},
        {"OUVRE,DESKTOP.WDW,0,0", ""},
        {"AFFICHE,VERSION=Pocket server 7.24", ""},
        {"ECRAN,RECUPERE,VERSION", "kind 1 text 'Pocket server 7.24'"},
        {"ECRAN,RECUPERE,CONNECTE", "kind 1 text ''"},
        {"HANDLE", "kind 5 integer 4242 text '4242'"},
        // Options of a switch field, one indexed assignment each.
        {"AFFICHE,Opt,2=1", ""},
        {"ECRAN,RECUPERE,Opt,2", "kind 1 text '1'"},
        {"ECRAN,RECUPERE,Opt,3", "kind 1 text '0'"},
        // A list: lines from 1, texts that hold commas and equals signs.
        {"Liste,Ajoute,Tables,T1", ""},
        {"Liste,Ajoute,Tables,T2, by the window", ""},
        {"Liste,Insere,Tables,1=T0=zero", ""},
        {"Liste,Occurrence,Tables", "kind 1 text '3'"},
        {"Liste,Select,?,Tables", "kind 1 text '0'"},
        {"Liste,Select,+,Tables,2", ""},
        {"Liste,Select,?,Tables", "kind 1 text '2'"},
        {"Liste,Recupere,Tables", "kind 8 text '2\\0T1'"},
        {"Liste,Modifie,Tables,2=T1b", ""},
        {"Liste,Recupere,Tables", "kind 8 text '2\\0T1b'"},
        {"Liste,Cherche,Tables,T2, by the window", "kind 1 text '3'"},
        {"Liste,Cherche,Tables,T2", "kind 1 text '-1'"},
        {"Liste,Cherche,Tables,T2,0", "kind 1 text '3'"},
        {"Liste,Supprime,Tables,1", ""},
        {"Liste,Select,?,Tables", "kind 1 text '1'"},
        {"Liste,Supprime,Tables,9", ""},
        {"Liste,Occurrence,Tables", "kind 1 text '2'"},
        {"Liste,Occurrence,Other", "kind 1 text '0'"},
        // Inputs: nothing waiting, then the front end's answer.
        {"ECRAN,SAISIE,/CR,/NONBLOCANTE", ""},
        {"ECRAN,SAISIE,/CR", "key RET"},
        {"ECRAN,SAISIE", "key RET"},
        {"ECRAN,SAISIE,VERSION", "key RET"},
        {"SAISIE,DESKTOP.WDW,/CR", "key RET"},
        // Commands that change what is shown, and give nothing back.
        {"ECRAN,PREMIER,VERSION", ""},
        {"ECRAN,PREMIER,Opt,2", ""},
        {"ECRAN,COURANT", ""},
        {"MESSAGE,Hello", ""},
        {"SOURIS,SABLIER", ""},
        {"SABLIER,Non", ""},
        {"OPTION,INITIAL", ""},
        {"Windows,TSuivant,DESKTOP", ""},
        {"FUSIONNE,WAIT.WDW,/CR", ""},
        {"UTILISE,DESKTOP.WDW,/CR", ""},
        // What the runtime does not know: no reply, no harm.
        {"BOGUS,1,2", ""},
        {"", ""},
        {"Execute,PRO.NOPE", ""},
        {"ECRAN,BOGUS", ""},
        {"Liste,Bogus,Tables", ""},
        {"Windows,Other", ""},
        {"FERME", ""},
        {"FERME", ""},
        {"AFFICHE,TEXTE=no window", ""},
        {"Liste,Occurrence,Tables", ""},
    };
    for (const Step& step : steps) {
        // Names the command in the failure message, as the loop reports the same line for each
        // step.
        SCOPED_TRACE(step.command);
        EXPECT_EQ(call(step.command), step.reply);
    }
}

TEST_F(Interpreter, GivesAWaitingKeyToTheNextInputBlockingOrNot) {
    // Two keys are struck before any input: the non-blocking input takes the first, the blocking
    // one the second, without waiting.
    front_end_.pending_keys = {"ESC", "ESC"};
    // Serves the third input, the first to find no pending key. The fourth then finds nothing, and
    // as it does not block its reply is empty.
    front_end_.answers = {"ESC"};
    EXPECT_EQ(call("ECRAN,SAISIE,/CR,/NONBLOCANTE"), "key ESC");
    EXPECT_EQ(call("ECRAN,SAISIE,/CR"), "key ESC");
    EXPECT_EQ(call("ECRAN,SAISIE,/CR"), "key ESC");  // the answer waited for
    EXPECT_EQ(call("ECRAN,SAISIE,/CR,/NONBLOCANTE"), "");
    // Only the third input reached wait_for_key(); a higher count would mean that a blocking input
    // ignored a key already there.
    EXPECT_EQ(front_end_.waits_seen.size(), 1u);
}

// The status fields must keep reaching the front end when the top window is a printer port, as one
// of them can stay open for as long as the server runs.
TEST_F(Interpreter, ShowsTheStatusWindowEvenUnderAWindowLeftOpen) {
    call_all({"OUVRE,DESKTOP.WDW,0,0", "AFFICHE,VERSION=Version 7.24", "AFFICHE,CONNECTE=Connected 0"});
    ASSERT_FALSE(front_end_.statuses.empty());
    EXPECT_TRUE(front_end_.statuses.back().shown);
    EXPECT_EQ(front_end_.statuses.back().title, "Pocket server");
    EXPECT_EQ(front_end_.statuses.back().version, "Version 7.24");

    // A printer with two ports opens two port windows and closes one.
    call_all({"OUVRE,Implpt1.WDW,0,0", "OUVRE,Impcom1.WDW,0,0", "Execute,PRO.OUVRE", "FERME",
              "AFFICHE,CONNECTE=Connected 1", "MESSAGE,Busy day"});
    // FERME closed Impcom1 alone, so Implpt1 still lies over DESKTOP when these two texts arrive.
    EXPECT_EQ(front_end_.statuses.back().connected, "Connected 1");
    EXPECT_EQ(front_end_.statuses.back().message, "Busy day");

    // Counts the views so far; the same text again and an input with no key must not add one.
    const std::size_t shown = front_end_.statuses.size();
    call_all({"AFFICHE,CONNECTE=Connected 1", "ECRAN,SAISIE,/CR,/NONBLOCANTE"});
    EXPECT_EQ(front_end_.statuses.size(), shown) << "an unchanged status is not shown again";

    // Two closes, for Implpt1 and then DESKTOP. The last view must say that the status window is
    // gone.
    call_all({"FERME", "FERME"});
    EXPECT_FALSE(front_end_.statuses.back().shown);
}

// Each box has its own text field and buttons, and the expected view lists window, title, text and
// the two button texts in that order.
TEST_F(Interpreter, ShowsMessageBoxesWithTheirTextsAndAnswers) {
    struct Box {
        std::string_view window;
        std::string_view field;
        DialogView expected;
    };
    // The differences matter: CONF takes its text from AIDE instead of TEXTE and has two buttons,
    // WAIT has none, and NETOUT brings its own text, so its field is empty here and nothing is
    // sent for it.
    const Box boxes[] = {
        {"DANGER", "TEXTE", {"DANGER", "Pocket server", "WDL missing !", "OK", ""}},
        {"DANGER2", "TEXTE", {"DANGER2", "Pocket server", "WDL missing !", "OK", ""}},
        {"WAIT", "TEXTE", {"WAIT", "Pocket server", "WDL missing !", "", ""}},
        {"CONF", "AIDE", {"CONF", "Pocket server", "WDL missing !", "OK", "Cancel"}},
        {"NETOUT", "", {"NETOUT", "Pocket server",
                        "The data folder cannot be reached. The server waits for it to come back.", "",
                        "Stop the server"}},
    };
    for (const Box& box : boxes) {
        SCOPED_TRACE(box.window);
        // Leaves only the views of this box in the record, so the positions counted from the end
        // below cannot reach into the previous one.
        front_end_.dialogs.clear();
        call("OUVRE," + std::string(box.window) + ".WDW,0,0");
        if (!box.field.empty()) call("AFFICHE," + std::string(box.field) + "=WDL missing !");
        // No answer is prepared, so the front end gives its default, Return.
        EXPECT_EQ(call("ECRAN,SAISIE,/CR"), "key RET");
        call("FERME");

        // Must stop the test, not just report: the next line would otherwise index before the
        // start of the vector.
        ASSERT_GE(front_end_.dialogs.size(), 2u);
        // The last view is the closing one, nullopt; the one before it is the box with its text
        // filled in.
        EXPECT_EQ(front_end_.dialogs[front_end_.dialogs.size() - 2], box.expected);
        EXPECT_EQ(front_end_.dialogs.back(), std::nullopt);
        EXPECT_EQ(front_end_.waits_seen.back(), box.window) << "the operator answers the box on the screen";
    }

    // A box over another: closing the top one shows the one under it again.
    call_all({"OUVRE,NETOUT.WDW,0,0", "OUVRE,DANGER.WDW,0,0", "AFFICHE,TEXTE=Data folder lost", "FERME"});
    // Checked before the optional is read; nullopt here would mean that closing the top box took
    // the lower one away too.
    ASSERT_TRUE(front_end_.dialogs.back());
    EXPECT_EQ(front_end_.dialogs.back()->window, "NETOUT");
}

// Nobody at the station (a service, session 0): a start-up message is
// answered with its default at once, and the network-loss window stays while
// the server checks the network on its own. The log says what was shown,
// answered and closed; an attended station logs none of it.
TEST_F(Interpreter, LogsTheMessagesNobodyAtTheStationCouldSee) {
    // The same commands are run twice, so the log can differ only through someone_at_station. The
    // replies must be the same both times: Return for the start-up message, nothing for the
    // non-blocking input under NETOUT.
    const auto run = [&] {
        call_all({"OUVRE,DANGER.WDW,0,0", "AFFICHE,TEXTE=No data directory"});
        EXPECT_EQ(call("ECRAN,SAISIE,/CR"), "key RET");
        call_all({"FERME", "OUVRE,NETOUT.WDW,0,0"});
        EXPECT_EQ(call("ECRAN,SAISIE,/CR,/NONBLOCANTE"), "");
        call("FERME");
    };
    run();
    // Has to come before the second run, which writes this very file.
    EXPECT_FALSE(fs::exists("pocket-runtime.log"));

    front_end_.someone_at_station = false;
    run();
    const std::string log = read_file("pocket-runtime.log");
    std::size_t at = 0;
    // Each search starts where the previous line was found, so the lines must also be in this
    // order. After a miss the position is npos and the remaining searches fail too; the first
    // failure is the one to look at.
    for (const char* line : {"DANGER shown, nobody at this station: No data directory\n",
                             "DANGER answered Enter by default, nobody at this station\n", "DANGER closed\n",
                             "NETOUT shown, nobody at this station: The data folder cannot be reached.",
                             "NETOUT closed\n"}) {
        at = log.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << " in\n" << log;
    }
}

// No input command is sent: the window asks by itself and takes one answer each time it is used,
// first Return, then Esc.
TEST_F(Interpreter, ClientConfirmationLeavesTheCancelFileOnlyWhenCancelled) {
    front_end_.answers = {"RET", "ESC"};
    call_all({"OUVRE,CONFCLI.WDW,0,0", "FERME"});
    // Checked between the two rounds, since the file made by the second would hide one wrongly
    // made by the first.
    EXPECT_FALSE(fs::exists(cancel_file_name));
    call_all({"OUVRE,CONFCLI.WDW,0,0", "FERME"});
    EXPECT_TRUE(fs::exists(cancel_file_name));
    // One wait for each round, with the confirmation on top, shows that the operator was really
    // asked.
    EXPECT_EQ(front_end_.waits_seen, (std::vector<std::string>{"CONFCLI", "CONFCLI"}));
}

// Only changes reach the front end: the second Oui adds nothing, Non gives false, SOURIS,SABLIER
// turns it on again and OPTION,INITIAL off. Five commands, four changes.
TEST_F(Interpreter, ShowsTheHourglassAsAsked) {
    call_all({"SABLIER,Oui", "SABLIER,Oui", "SABLIER,Non", "SOURIS,SABLIER", "OPTION,INITIAL"});
    EXPECT_EQ(front_end_.busy_changes, (std::vector<bool>{true, false, true, false}));
}

// The print jobs of one installation, routed as its POCKET.WDL says.
TEST_F(Interpreter, SpoolsEachPrintJobForTheDestinationOfItsPrinterOrPort) {
    // Printer Receipt and port COM1 have their own destinations. Other names are left out on
    // purpose, to show where a job without a route goes.
    write_file("POCKET.WDL",
               "[Printers]\nReceipt=Receipts\n[Ports]\nCOM1=Kitchen\n"
               "[Destination Receipts]\nFolder=Spool/Receipts\n[Destination Kitchen]\nType=spool\nFolder=Kitchen\n");
    call("Bibli,Disque,POCKET.WDL,/CR");

    // Nom_Imp names the printer that the route is looked up by. FINIMPRIME ends the printing but
    // does not yet hand over the job, as the next check shows.
    call_all({"OUVRE,Impwin2.WDW,0,0", "AFFICHE,Nom_Imp=Receipt", "Execute,PRO.CONFIGURE", "AFFICHE,Tic=Soup",
              "Execute,PRO.IMPRESSION", "Execute,PRO.FINIMPRIME"});
    EXPECT_FALSE(fs::exists("Spool/00000001.job")) << "a job is spooled when its window closes";
    call("FERME");
    EXPECT_NE(front_end_.statuses.back().activity.find(" job 1 sent to Receipt"), std::string::npos);
    // The printing goes on after FERME has returned, so the file is waited for instead of expected
    // at once.
    ASSERT_TRUE(eventually([] { return fs::exists("Spool/Receipts/job-000001.txt"); }));
    // The first line names the window and the printer; the port jobs below have the window alone.
    EXPECT_EQ(read_file("Spool/Receipts/job-000001.txt"), "# Impwin2: Receipt\nSoup\n");

    call_all({"OUVRE,Impcom1.WDW,0,0", "AFFICHE,A_Imprimer=2 x Soup\r\n", "Execute,PRO.ECRIT", "FERME"});
    // Neither printer D nor LPT2 has a route, so both jobs end up in Spool itself. They print
    // nothing, yet still give a file with its heading.
    call_all({"OUVRE,Impwin2.WDW,0,0", "AFFICHE,Nom_Imp=D", "FERME", "OUVRE,Implpt2.WDW,0,0", "FERME"});
    // The numbers are counted for each destination: these are the second, third and fourth jobs of
    // the run, but the Kitchen one is its first and the Spool ones are 1 and 2.
    ASSERT_TRUE(eventually([] { return fs::exists("Spool/job-000002.txt") && fs::exists("Kitchen/job-000001.txt"); }));
    EXPECT_EQ(read_file("Kitchen/job-000001.txt"), "# Impcom1\n2 x Soup\n");
    EXPECT_EQ(read_file("Spool/job-000001.txt"), "# Impwin2: D\n");
    EXPECT_EQ(read_file("Spool/job-000002.txt"), "# Implpt2\n");
    // The single entry shows that no job of another printer came into this folder.
    EXPECT_EQ(std::distance(fs::directory_iterator("Spool/Receipts"), fs::directory_iterator()), 1);
}

// What the server sent, as the spool keeps it: fonts, each line in the font
// named with it, a port's bytes with their line ends and printer codes.
TEST_F(Interpreter, CapturesFontsAndLinesByteForByte) {
    // The star routes each printer and port that has no line of its own, here all of them, to one
    // destination.
    write_file("POCKET.WDL", "[Printers]\n*=Off\n[Ports]\n*=Off\n[Destination Off]\nFolder=Off\n");
    // A folder cannot be created where a file has its name, so the jobs stay in Spool and their
    // files can be read below.
    write_file("Off", "a file where the folder should be: every job stays queued");
    call("Bibli,Disque,POCKET.WDL,/CR");

    // CREEPOLICE stores the font fields under the current Num_Pol, and IMPRESSION prints Tic in
    // the font that Num_Pol names at that moment. Num_Pol goes back to 6 for the first line and to
    // 2 for the second; the third does not set it and so stays in 2. "Table 4 = terrasse" must be
    // cut at the first equals sign only.
    call_all({"OUVRE,Impwin2.WDW,0,0", "AFFICHE,Nom_Imp=Kitchen", "AFFICHE,Num_Pol=6", "AFFICHE,Pol=14",
              "AFFICHE,Nom_Pol=Arial Black", "AFFICHE,Type_Pol=8", "AFFICHE,Couleur=128", "Execute,PRO.CREEPOLICE",
              "AFFICHE,Num_Pol=2", "AFFICHE,Pol=10", "AFFICHE,Nom_Pol=Arial", "AFFICHE,Type_Pol=1",
              "AFFICHE,Couleur=0", "Execute,PRO.CREEPOLICE", "AFFICHE,Tic=Table 4 = terrasse", "AFFICHE,Num_Pol=6",
              "Execute,PRO.IMPRESSION", "AFFICHE,Tic=\n", "AFFICHE,Num_Pol=2", "Execute,PRO.IMPRESSION",
              "AFFICHE,Tic=Cr\xeape 4,50 \x80", "Execute,PRO.IMPRESSION", "Execute,PRO.FINIMPRIME", "FERME"});
    // The second ECRIT sends an empty text, which has to be kept as a piece of its own and not
    // dropped.
    call_all({"OUVRE,Impcom2.WDW,0,0", "Execute,PRO.OUVRE", "AFFICHE,A_Imprimer=\x1b!\x10Soup\r\n",
              "Execute,PRO.ECRIT", "AFFICHE,A_Imprimer=", "Execute,PRO.ECRIT", "Execute,PRO.FERME", "FERME"});

    // The fonts stand in the order they were created, 6 before 2, with name, size, type and
    // colour: Pol=14, Type_Pol=8 and Couleur=128 become 14, 8, 128.
    PrintJob kitchen{"Impwin2", "Kitchen", true, {{6, {"Arial Black", 14, 8, 128}}, {2, {"Arial", 10, 1, 0}}},
                     {{6, "Table 4 = terrasse"}, {2, "\n"}, {2, "Cr\xeape 4,50 \x80"}}};
    // The port name comes from the window, Impcom2 giving COM2. A port has no fonts, so its pieces
    // carry the font number 0.
    PrintJob port{"Impcom2", "COM2", false, {}, {{0, "\x1b!\x10Soup\r\n"}, {0, ""}}};
    // Read back through the spool's own parser, so the comparison covers what a later run would
    // get from the file, including bytes above 127 and control codes.
    EXPECT_EQ(job_from_file_text(read_file("Spool/00000001.job")), kitchen);
    EXPECT_EQ(job_from_file_text(read_file("Spool/00000002.job")), port);
}

// A job its destination refuses waits, reported once it has waited long,
// and is printed when the destination takes jobs again.
TEST_F(Interpreter, ReportsAJobThatWaitsLongOnTheStatusLine) {
    // Both times are in seconds and kept tiny, so that the job is retried and reported as late
    // within the test's patience.
    write_file("POCKET.WDL", "[Spool]\nRetryFirst=0.01\nReportAfter=0.05\n[Printers]\n*=Kitchen\n"
                             "[Destination Kitchen]\nFolder=Kitchen\n");
    write_file("Kitchen", "a file where the folder should be");
    call("Bibli,Disque,POCKET.WDL,/CR");

    call_all({"OUVRE,Impwin2.WDW,0,0", "AFFICHE,Nom_Imp=Bar", "AFFICHE,Tic=Beer", "Execute,PRO.IMPRESSION", "FERME"});
    // Each try sends a non-blocking input, as the server does when idle: the status line changes
    // while commands are carried out, so a loop that only looked at the record could wait in vain.
    ASSERT_TRUE(eventually([&] {
        call("ECRAN,SAISIE,/CR,/NONBLOCANTE");
        return front_end_.statuses.back().activity.starts_with("Kitchen NOT printing: cannot create the folder Kitchen");
    })) << front_end_.statuses.back().activity;
    // The log has the report as well, for whoever does not see the status line.
    EXPECT_NE(read_file("pocket-runtime.log").find("Kitchen has not printed for "), std::string::npos);

    // With the file gone the folder can be created, and a later retry prints the waiting job
    // without any new command.
    fs::remove("Kitchen");
    ASSERT_TRUE(eventually([] { return fs::exists("Kitchen/job-000001.txt"); }));
    // The complaint must also give way on the status line, which again takes commands to be
    // brought up to date.
    EXPECT_TRUE(eventually([&] {
        call("ECRAN,SAISIE,/CR,/NONBLOCANTE");
        return front_end_.statuses.back().activity.find(" job 1 sent to Bar") != std::string::npos;
    })) << front_end_.statuses.back().activity;
}

TEST_F(Interpreter, LogsWhatItDoesNotKnowOnceInTheLogTheSettingsName) {
    write_file("POCKET.WDL", "[Runtime]\nLog=runtime.txt\nColour=blue\nthis is no setting\n");
    call_all({"Bibli,Disque,POCKET.WDL,/CR", "BOGUS,1", "BOGUS,1", "OUVRE,NOSUCH.WDW,0,0", "Execute,PRO.NOPE",
              "FERME"});
    const std::string log = read_file("runtime.txt");
    // Problems in the settings go to the log that the same settings name, so they can be written
    // only once the Log line is known.
    EXPECT_NE(log.find("POCKET.WDL line 3: unknown setting \"Colour\" in [Runtime]"), std::string::npos) << log;
    EXPECT_NE(log.find("POCKET.WDL line 4: not a section, a setting or a comment"), std::string::npos) << log;
    EXPECT_NE(log.find("unknown window NOSUCH"), std::string::npos) << log;
    EXPECT_NE(log.find("unknown procedure PRO.NOPE"), std::string::npos) << log;
    const auto first = log.find("unknown command BOGUS,1");
    // Stops here on a miss: npos + 1 is 0, and the next search would start over from the
    // beginning.
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("unknown command BOGUS,1", first + 1), std::string::npos) << "logged once";
    // Nothing may be written under the default name when the settings give another.
    EXPECT_FALSE(fs::exists("pocket-runtime.log"));
}

// A server that ends with a print window open: its job is kept, and the
// next run prints it.
TEST_F(Interpreter, KeepsEveryJobStillOpenWhenItEndsForTheNextRun) {
    write_file("POCKET.WDL", "[Ports]\nLPT1=Off\n[Destination Off]\nFolder=Off\n");
    write_file("Off", "a file where the folder should be");
    {
        // An interpreter of its own instead of the fixture's, because it has to end in the middle
        // of the test.
        CommandInterpreter interpreter(front_end_);
        std::array<char, abi::block_size> block{};
        // There is no FERME: the end of the block destroys the interpreter with Implpt1 still
        // open, and that must be enough to save the job.
        for (std::string_view command : {"Bibli,Disque,POCKET.WDL,/CR", "OUVRE,Implpt1.WDW,0,0",
                                          "AFFICHE,A_Imprimer=Last line", "Execute,PRO.ECRIT"}) {
            interpreter.carry_out(command, block.data());
        }
    }
    // The destination is still blocked by the file Off, so the job cannot have been printed and
    // must be in the spool.
    EXPECT_TRUE(fs::exists("Spool/00000001.job"));

    fs::remove("Off");
    CommandInterpreter next_run(front_end_);
    std::array<char, abi::block_size> block{};
    // Loading the settings is the only command this run gets: the job left in the spool has to be
    // found and printed without any window being opened.
    next_run.carry_out("Bibli,Disque,POCKET.WDL,/CR", block.data());
    ASSERT_TRUE(eventually([] { return fs::exists("Off/job-000001.txt"); }));
    EXPECT_EQ(read_file("Off/job-000001.txt"), "# Implpt1\nLast line\n");
}

}  // namespace
}  // namespace pocket::runtime
