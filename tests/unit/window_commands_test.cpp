/*
 * Checks the exact commands that the window calls send to the runtime, and how those calls turn
 * the runtime's replies into their own results. A FakeRuntime on the stack records the commands in
 * order and hands back the replies queued with answer, so it must exist, and its replies be
 * queued, before the call under test. A reply is queued against the start of a command: one for
 * "ECRAN,SAISIE" also serves "ECRAN,SAISIE,/CR". The last key and text are kept in window_results,
 * shared state that outlasts a call, so some tests write it directly instead of going through a
 * reply.
 */
#include "window/window_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/fake_runtime.h"
#include "support/temp_folder.h"
#include "window/runtime_host.h"

namespace pocket {
namespace {

using testing::FakeRuntime;
using testing::integer_reply;
using testing::key_reply;
using Commands = std::vector<std::string>;

// One row of a command table. An empty expected list is a check too: the call must then send
// nothing, as for an input mode that is not recognised.
struct CommandCase {
    const char* name;
    // A std::function rather than a plain function pointer, because the rows for long texts
    // capture a local string.
    std::function<void()> action;
    Commands expected;
};

// Runs the rows one after another. A mismatch is reported with EXPECT, so the later rows still
// run, and the trace names the row that failed.
void run_cases(const std::vector<CommandCase>& cases) {
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row and before its action, so that commands holds what this row sent
        // and nothing from the row before.
        FakeRuntime runtime;
        c.action();
        // Compares the whole list, so a missing, extra or reordered command fails as well as a
        // wrong text.
        EXPECT_EQ(runtime.commands, c.expected);
    }
}

// The rows also fix some less obvious rules. Switches send a command for set bits only, the lowest
// bit being option 1: 0x5 gives options 1 and 3, and ten set bits still give eight commands. An
// indexed zero is shown as an empty value. The limit of 31 for a procedure counts the window name
// and the dot: "PRO." takes 4 characters, leaving 27 for the procedure.
TEST(WindowCommands, SendExactCommandTexts) {
    run_cases({
        {"open", [] { _Ouvre("DESKTOP", 0, 0); }, {"OUVRE,DESKTOP.WDW,0,0"}},
        {"open sends b before a", [] { _Ouvre("NETOUT", 1, 2); }, {"OUVRE,NETOUT.WDW,2,1"}},
        {"window name cut at 11", [] { _Ouvre("ABCDEFGHIJKLMN", 0, 0); }, {"OUVRE,ABCDEFGHIJK.WDW,0,0"}},
        {"close", [] { Ferme(); }, {"FERME"}},
        {"use", [] { _Utilise("Impwin2"); }, {"UTILISE,Impwin2.WDW,/CR"}},
        {"merge", [] { _Fusionne("Implpt1"); }, {"FUSIONNE,Implpt1.WDW,/CR"}},
        {"initial option", [] { _Option_Initial(); }, {"OPTION,INITIAL"}},
        {"next window", [] { _Fenetre_Suivante("DESKTOP"); }, {"Windows,TSuivant,DESKTOP"}},
        {"message", [] { _Message("Bonjour"); }, {"MESSAGE,Bonjour"}},
        {"pointer", [] { _Souris("FLECHE"); }, {"SOURIS,FLECHE"}},
        {"hourglass on", [] { _Sablier("sablier"); }, {"SABLIER,Oui"}},
        {"hourglass off", [] { _Sablier("FLECHE"); }, {"SABLIER,Non"}},
        {"empty text", [] { _Affiche_Chaine("TEXTE", "%s", ""); }, {"AFFICHE,TEXTE="}},
        {"text", [] { _Affiche_Chaine("VERSION", "%s", "7.24"); }, {"AFFICHE,VERSION=7.24"}},
        {"integer", [] { _Affiche_Entier("CONNECTE", "%d", -3); }, {"AFFICHE,CONNECTE=-3"}},
        {"long", [] { _Affiche_Long("CONNECTE", "%ld", 2147483647); }, {"AFFICHE,CONNECTE=2147483647"}},
        {"real", [] { _Affiche_Reel("Prix", "%f", 2.5f); }, {"AFFICHE,Prix=2.500000"}},
        {"indexed text", [] { _Affiche_Chaine_Indice("Tic", 3, "%s", "abc"); }, {"AFFICHE,Tic,3=abc"}},
        {"indexed zero", [] { _Affiche_Entier_Indice("Num_Pol", 2, "%d", 0); }, {"AFFICHE,Num_Pol,2="}},
        {"indexed integer", [] { _Affiche_Entier_Indice("Num_Pol", 2, "%d", 7); }, {"AFFICHE,Num_Pol,2=7"}},
        {"indexed zero real", [] { _Affiche_Reel_Indice("Pol", 1, "%f", 0.0f); }, {"AFFICHE,Pol,1="}},
        {"indexed real", [] { _Affiche_Reel_Indice("Pol", 1, "%f", 1.5f); }, {"AFFICHE,Pol,1=1.500000"}},
        {"numbered field", [] { _Affiche_Chaine_Num("Ligne", 4, "%s", "x"); }, {"AFFICHE,Ligne4=x"}},
        {"switches", [] { Affiche_Champ_Interrupteur("Opt", 3, 0x5); }, {"AFFICHE,Opt,1=1", "AFFICHE,Opt,3=1"}},
        {"switches stop at 8",
         [] { Affiche_Champ_Interrupteur("Opt", 10, 0x3FF); },
         {"AFFICHE,Opt,1=1", "AFFICHE,Opt,2=1", "AFFICHE,Opt,3=1", "AFFICHE,Opt,4=1", "AFFICHE,Opt,5=1",
          "AFFICHE,Opt,6=1", "AFFICHE,Opt,7=1", "AFFICHE,Opt,8=1"}},
        {"read field", [] { _Recupere("Nom_Imp"); }, {"ECRAN,RECUPERE,Nom_Imp"}},
        {"read option", [] { _Recupere_Option("Opt", 2); }, {"ECRAN,RECUPERE,Opt,2"}},
        {"focus", [] { _Position("Nom_Imp"); }, {"ECRAN,PREMIER,Nom_Imp"}},
        {"focus indexed", [] { _Position_Indice("Opt", 3); }, {"ECRAN,PREMIER,Opt,3"}},
        {"current screen", [] { _Ecran_Courant(); }, {"ECRAN,COURANT"}},
        {"blocking input", [] { _Attend_Saisie("BLOCANT"); }, {"ECRAN,SAISIE,/CR"}},
        {"non-blocking input", [] { _Attend_Saisie("nonblocant"); }, {"ECRAN,SAISIE,/CR,/NONBLOCANTE"}},
        {"unknown input mode", [] { _Attend_Saisie("BLOQUE"); }, {}},
        {"input", [] { _Saisie(); }, {"ECRAN,SAISIE"}},
        {"input field", [] { _Saisie_Champ("Nom_Imp"); }, {"ECRAN,SAISIE,Nom_Imp"}},
        {"input window", [] { _Saisie_Fenetre("CONF"); }, {"SAISIE,CONF,/CR"}},
        {"procedure", [] { _Execute("PRO", "ECRIT"); }, {"Execute,PRO.ECRIT"}},
        {"numbered procedure", [] { _Execute_Num("PRO", 3, "OUVRE"); }, {"Execute,PRO3.OUVRE"}},
        {"procedure cut at 31",
         [] { _Execute("PRO", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"); },
         {"Execute,PRO.ABCDEFGHIJKLMNOPQRSTUVWXYZ0"}},
        {"list add", [] { _Liste_Ajoute("L", "a b"); }, {"Liste,Ajoute,L,a b"}},
        {"list insert", [] { _Liste_Insere("L", 2, "x"); }, {"Liste,Insere,L,2=x"}},
        {"list change", [] { _Liste_Modifie("L", 2, "y"); }, {"Liste,Modifie,L,2=y"}},
        {"list delete", [] { _Liste_Supprime("L", 2); }, {"Liste,Supprime,L,2"}},
        {"list selected", [] { _Liste_Recupere("L"); }, {"Liste,Recupere,L"}},
        {"list selection", [] { _Liste_Selection("L"); }, {"Liste,Select,?,L"}},
        {"list search", [] { _Liste_Cherche("L", "x"); }, {"Liste,Cherche,L,x"}},
        {"list search line", [] { _Liste_Cherche_Ligne("L", "x"); }, {"Liste,Cherche,L,x"}},
        {"list search 0", [] { _Liste_Cherche0("L", "x"); }, {"Liste,Cherche,L,x,0"}},
        {"confirm window", [] { _Confirme_Fenetre("Sur ?"); }, {}},
    });
}

// A width counts only as a single digit from 1 to 9; with %10s, %0s or %-5s the text goes out
// unpadded. Padding is on the left and applies to the formatted value: 1.5 becomes "1.500000", 8
// characters, so %9f adds one space.
TEST(WindowCommands, FormatWidthPadsOnlyFrom1To9) {
    run_cases({
        {"%5s", [] { _Affiche_Chaine("F", "%5s", "ab"); }, {"AFFICHE,F=   ab"}},
        {"%9s", [] { _Affiche_Chaine("F", "%9s", "ab"); }, {"AFFICHE,F=       ab"}},
        {"%10s", [] { _Affiche_Chaine("F", "%10s", "ab"); }, {"AFFICHE,F=ab"}},
        {"%0s", [] { _Affiche_Chaine("F", "%0s", "ab"); }, {"AFFICHE,F=ab"}},
        {"%-5s", [] { _Affiche_Chaine("F", "%-5s", "ab"); }, {"AFFICHE,F=ab"}},
        {"%5d", [] { _Affiche_Entier("F", "%5d", 42); }, {"AFFICHE,F=   42"}},
        {"%5ld", [] { _Affiche_Long("F", "%5ld", 42); }, {"AFFICHE,F=   42"}},
        {"%ld", [] { _Affiche_Long("F", "%ld", 42); }, {"AFFICHE,F=42"}},
        {"%9f", [] { _Affiche_Reel("F", "%9f", 1.5f); }, {"AFFICHE,F= 1.500000"}},
        {"%4s indexed", [] { _Affiche_Chaine_Indice("F", 2, "%4s", "ab"); }, {"AFFICHE,F,2=  ab"}},
        {"%3d indexed", [] { _Affiche_Entier_Indice("F", 2, "%3d", 5); }, {"AFFICHE,F,2=  5"}},
        {"%3s numbered", [] { _Affiche_Chaine_Num("F", 2, "%3s", "a"); }, {"AFFICHE,F2=  a"}},
    });
}

// The limits cover the field name, index and equals sign as well as the text. "TEXTE=" and
// "Tic,3=" use 6 characters and "Ligne4=" uses 7, hence the amounts subtracted. The plain text
// call has a larger limit than the indexed and numbered ones.
TEST(WindowCommands, LongAssignmentsAreCut) {
    // Must stay longer than both limits: substr would return a shorter text whole, and the rows
    // would pass without anything being cut.
    const std::string text(400, 'z');
    run_cases({
        {"text at 255",
         [&] { _Affiche_Chaine("TEXTE", "%s", text); },
         {"AFFICHE,TEXTE=" + text.substr(0, long_assignment_limit - 6)}},
        {"indexed text at 200",
         [&] { _Affiche_Chaine_Indice("Tic", 3, "%s", text); },
         {"AFFICHE,Tic,3=" + text.substr(0, assignment_limit - 6)}},
        {"numbered text at 200",
         [&] { _Affiche_Chaine_Num("Ligne", 4, "%s", text); },
         {"AFFICHE,Ligne4=" + text.substr(0, assignment_limit - 7)}},
    });
}

// _Touche only looks at the key, so it can be asked repeatedly, while _Evenement clears the key
// when it matches. Code that needs the key again must therefore ask _Touche first.
TEST(WindowCommands, EventIsTakenOnceAndKeyIsKept) {
    FakeRuntime runtime;
    runtime.answer("ECRAN,SAISIE", key_reply("RET"));
    _Attend_Saisie("BLOCANT");
    // An event that does not match must leave the key in place, or the checks below would find
    // nothing.
    EXPECT_EQ(_Evenement("ESC"), 0);
    EXPECT_EQ(_Touche("RET"), 1);
    EXPECT_EQ(_Touche("RET"), 1);
    EXPECT_EQ(_Evenement("RET"), 1);
    EXPECT_EQ(_Evenement("RET"), 0);
    EXPECT_EQ(_Touche("RET"), 0);
    EXPECT_EQ(window_results.WDTouche, "");
}

// Both bounds belong to the range: 10 and 20 match 10 to 20, 21 does not. A key that is not a
// number must not be read as 0, which is why "*E*", the empty key and "RET" are tried with ranges
// that contain 0.
TEST(WindowCommands, NumberedEventMatchesOnlyANumberInRange) {
    const struct {
        const char* key;
        int low, high, result;
    } cases[] = {
        {"12", 10, 20, 1}, {"10", 10, 20, 1}, {"20", 10, 20, 1}, {"21", 10, 20, 0},
        {"*E*", -5, 5, 0}, {"", -5, 5, 0},    {"RET", 0, 0, 0},  {"-3", -5, 5, 1},
    };
    for (const auto& c : cases) {
        window_results.WDTouche = c.key;
        EXPECT_EQ(_EvenementNum(c.low, c.high), c.result) << "'" << c.key << "'";
    }
    // The results are shared by the whole program, so the last key, "-3", is cleared before
    // another test can see it.
    window_results = WindowResults{};
}

// ESC does not dismiss this box. The two queued replies are used in order: ESC makes it ask again,
// RET lets it close, hence two inputs before FERME.
TEST(WindowCommands, DangerAsksAgainUntilValidated) {
    FakeRuntime runtime;
    runtime.answer("ECRAN,SAISIE", key_reply("ESC"));
    runtime.answer("ECRAN,SAISIE", key_reply("RET"));
    _Danger("Imprimante absente");
    EXPECT_EQ(runtime.commands, (Commands{"OUVRE,DANGER.WDW,0,0", "AFFICHE,TEXTE=Imprimante absente",
                                          "ECRAN,SAISIE,/CR", "ECRAN,SAISIE,/CR", "FERME"}));
}

// Unlike _Danger, this box closes after its first input, even when the key is ESC.
TEST(WindowCommands, SecondDangerTakesOneInput) {
    FakeRuntime runtime;
    runtime.answer("ECRAN,SAISIE", key_reply("ESC"));
    _Danger2("Attention");
    EXPECT_EQ(runtime.commands,
              (Commands{"OUVRE,DANGER2.WDW,0,0", "AFFICHE,TEXTE=Attention", "ECRAN,SAISIE,/CR", "FERME"}));
}

// ESC answers 0 and RET answers 1; any other key tried here, the empty one included, makes the box
// ask again. With F1, an empty key and RET that is three inputs and the answer 1.
TEST(WindowCommands, ConfirmAnswersOnEscapeOrValidation) {
    const struct {
        std::vector<const char*> keys;
        int answer;
        std::size_t inputs;
    } cases[] = {
        {{"ESC"}, 0, 1},
        {{"RET"}, 1, 1},
        {{"F1", "", "RET"}, 1, 3},
    };
    for (const auto& c : cases) {
        FakeRuntime runtime;
        for (const char* key : c.keys) runtime.answer("ECRAN,SAISIE", key_reply(key));
        EXPECT_EQ(_Confirme("Supprimer ?"), c.answer);
        Commands expected{"OUVRE,CONF.WDW,0,0", "AFFICHE,AIDE=Supprimer ?"};
        // Repeats the input command once for each time the box should have asked.
        expected.insert(expected.end(), c.inputs, "ECRAN,SAISIE,/CR");
        expected.push_back("FERME");
        EXPECT_EQ(runtime.commands, expected);
    }
}

// The operator's cancellation is the presence of Cancel.cli. Both rounds share one folder, and the
// round without the file comes first.
TEST(WindowCommands, ConfirmClientAnswersZeroWhenTheOperatorCancelled) {
    testing::TempFolder folder;
    for (const bool cancelled : {false, true}) {
        if (cancelled) testing::write_file(folder.path() / "Cancel.cli", "");
        FakeRuntime runtime;
        EXPECT_EQ(_Confirme_Client(), cancelled ? 0 : 1);
        EXPECT_EQ(runtime.commands, (Commands{"OUVRE,CONFCLI.WDW,0,0", "FERME"}));
        // The call has to remove the file it found, or one cancellation would also answer the next
        // confirmation.
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "Cancel.cli"));
    }
}

// Reads the seconds since midnight from a list, one reading a call; past the
// list it fails the test and ends any wait.
class ScriptedClock : public PlatformWrapper {
public:
    // Wraps the platform in force at construction and overrides only the local time. The scope
    // takes this object as the platform for as long as the clock lives.
    explicit ScriptedClock(std::vector<int> readings)
        : PlatformWrapper(platform()), readings_(std::move(readings)), scope_(*this) {}
    LocalTime local_time() override {
        if (next_ == readings_.size()) {
            ADD_FAILURE() << "waited past the last reading";
            // Hour 24 cannot come from a reading between 0 and 86399, so this time differs from
            // every scripted one and a wait for a change of second stops instead of hanging the
            // test.
            return LocalTime{2026, 1, 1, 24, 0, 0, 4};
        }
        const int seconds = readings_[next_++];
        // Splits the seconds into hours, minutes and seconds: 86399 becomes 23:59:59 and 0 becomes
        // 00:00:00, on the same date.
        return LocalTime{2026, 1, 1, seconds / 3600, seconds / 60 % 60, seconds % 60, 4};
    }
    // Tells a wait that stopped too early from a correct one; a wait that runs too long already
    // fails in local_time.
    bool used_all() const { return next_ == readings_.size(); }

private:
    std::vector<int> readings_;
    std::size_t next_ = 0;
    // Declared last, so it is set up once the readings exist and ended before they are destroyed.
    ScopedPlatform scope_;
};

// The box closes at the first reading that differs from the one it started with. The second list
// crosses midnight: from 86399 the clock falls to 0, so a wait for a greater value would run past
// the list. One non-blocking input is sent, however many readings are taken.
TEST(WindowCommands, WaitBoxStaysUntilTheNextSecond) {
    const std::vector<int> cases[] = {{100, 100, 100, 101}, {86399, 86399, 0}};
    for (const auto& readings : cases) {
        FakeRuntime runtime;
        ScriptedClock clock(readings);
        _Attente("Patientez");
        EXPECT_TRUE(clock.used_all()) << readings.front();
        EXPECT_EQ(runtime.commands, (Commands{"OUVRE,WAIT.WDW,0,0", "AFFICHE,TEXTE=Patientez",
                                              "ECRAN,SAISIE,/CR,/NONBLOCANTE", "FERME"}));
    }
}

// Modes 1 and 10 move one line down, -1 and -10 one line up, ignoring the step; 2 and 20 add the
// step, -2 and -20 subtract it. The result is held between 1 and the count: 4 + 3 in a list of 5
// gives 5, and 2 - 3 gives 1. The other modes tried, 7 and 30, stay on the selected line.
TEST(WindowCommands, ListPositionMovesWithinTheList) {
    const struct {
        std::int32_t mode, step, selected, count, line;
        // In this table only the modes 10, 20 and 30 return the line without selecting it; -10 and
        // -20 do select.
        bool selects;
    } cases[] = {
        {2, 3, 4, 5, 5, true},    {20, 3, 1, 5, 4, false},  {-2, 3, 2, 5, 1, true},  {-20, 3, 5, 5, 2, true},
        {-1, 9, 1, 5, 1, true},   {-10, 9, 3, 5, 2, true}, {1, 9, 5, 5, 5, true},   {10, 9, 2, 5, 3, false},
        {0, 3, 1, 5, 3, true},    {7, 3, 4, 5, 4, true},    {30, 3, 4, 5, 4, false},
    };
    for (const auto& c : cases) {
        FakeRuntime runtime;
        runtime.answer("Liste,Recupere", integer_reply(c.selected));
        runtime.answer("Liste,Occurrence", integer_reply(c.count));
        EXPECT_EQ(_Liste_Position("L", c.step, c.mode), c.line) << "mode " << c.mode;
        Commands expected;
        // Mode 0 takes the step itself as the line, so the current selection is not asked for.
        if (c.mode != 0) expected.push_back("Liste,Recupere,L");
        expected.push_back("Liste,Occurrence,L");
        if (c.selects) expected.push_back("Liste,Select,+,L," + std::to_string(c.line));
        EXPECT_EQ(runtime.commands, expected) << "mode " << c.mode;
    }
}

// Deleting from the end keeps the numbers of the lines still to be deleted valid: a count of 3
// gives 3, 2, 1. The count is asked again afterwards, which is why two replies are queued.
TEST(WindowCommands, ListEmptyingDeletesFromTheLastLine) {
    FakeRuntime runtime;
    runtime.answer("Liste,Occurrence", integer_reply(3));
    runtime.answer("Liste,Occurrence", integer_reply(0));
    EXPECT_EQ(_Liste_Vide("L"), 0);
    EXPECT_EQ(runtime.commands, (Commands{"Liste,Occurrence,L", "Liste,Supprime,L,3", "Liste,Supprime,L,2",
                                          "Liste,Supprime,L,1", "Liste,Occurrence,L"}));
}

// Only -1 means not found; 0 is a hit. The first two calls reduce the reply to 0 or 1, while
// _Liste_Cherche_Ligne returns it unchanged, so its callers must test for -1 and not for zero.
TEST(WindowCommands, ListSearchAnswers) {
    for (const std::int32_t found : {-1, 0, 4}) {
        FakeRuntime runtime;
        // Three replies, one for each of the three searches below.
        runtime.answer("Liste,Cherche", integer_reply(found));
        runtime.answer("Liste,Cherche", integer_reply(found));
        runtime.answer("Liste,Cherche", integer_reply(found));
        const int expected = found == -1 ? 0 : 1;
        EXPECT_EQ(_Liste_Cherche("L", "x"), expected) << found;
        EXPECT_EQ(_Liste_Cherche0("L", "x"), expected) << found;
        EXPECT_EQ(_Liste_Cherche_Ligne("L", "x"), found);
    }
}

// The text comes from window_results and replaces what the buffer held. A maximum above its length
// gives the whole text, and the second call shows that the first did not use it up.
TEST(WindowCommands, ListTextIsCutToTheMaximum) {
    FakeRuntime runtime;
    window_results.WDTexte = "Bonjour";
    std::string buffer = "previous";
    _Liste_Texte(buffer, 3);
    EXPECT_EQ(buffer, "Bon");
    _Liste_Texte(buffer, 20);
    EXPECT_EQ(buffer, "Bonjour");
}

// Option n sets bit n - 1, and only when its state is exactly 1: options 1, 3 and 8 give 0x01 +
// 0x04 + 0x80 = 0x85, while the 2 at option 4 counts as off. The ninth option is still read, but
// its 1 does not reach the result.
TEST(WindowCommands, SwitchFieldReadsUpToEightOptions) {
    FakeRuntime runtime;
    const std::int32_t states[] = {1, 0, 1, 2, 0, 0, 0, 1, 1};
    for (const std::int32_t state : states) runtime.answer("ECRAN,RECUPERE", integer_reply(state));
    EXPECT_EQ(_Recupere_Interrupteur("Opt", 9), 0x85);
    ASSERT_EQ(runtime.commands.size(), 9u);
    EXPECT_EQ(runtime.commands[0], "ECRAN,RECUPERE,Opt,1");
    EXPECT_EQ(runtime.commands[8], "ECRAN,RECUPERE,Opt,9");
}

}  // namespace
}  // namespace pocket
