// The runtime's settings in POCKET.WDL: the INI text, and where each
// printer's and each port's jobs go.
#include "destinations/runtime_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <string>
#include <vector>

namespace pocket::runtime {
namespace {

TEST(RuntimeSettings, ReadsSectionsKeysAndValuesOfAnIniText) {
    const IniText ini = parse_ini("; comment\r\n# comment\n\n[ A b ]\n key = value = with ; signs \n"
                                  "no equals sign\n=no key\n[Other]\nk=\nlast=line");
    ASSERT_EQ(ini.entries.size(), 3u);
    EXPECT_EQ(ini.entries[0].section, "A b");
    EXPECT_EQ(ini.entries[0].key, "key");
    EXPECT_EQ(ini.entries[0].value, "value = with ; signs");
    EXPECT_EQ(ini.entries[0].line, 5);
    EXPECT_EQ(ini.entries[1].value, "");
    EXPECT_EQ(ini.entries[2].key, "last");
    EXPECT_EQ(ini.entries[2].value, "line");
    EXPECT_EQ(ini.unreadable_lines, (std::vector<int>{6, 7}));
}

TEST(RuntimeSettings, EmptyTextMeansTheDefaults) {
    std::vector<std::string> problems;
    const RuntimeSettings settings = RuntimeSettings::read("", problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(settings.log_file(), "pocket-runtime.log");
    EXPECT_EQ(settings.title(), "Pocket server");
    EXPECT_EQ(settings.destination_for_printer("Receipt").setting("Folder"), "Spool");
    EXPECT_EQ(settings.destination_for_port("COM1").setting("Folder"), "Spool");
}

TEST(RuntimeSettings, RoutesPrintersAndPortsByNameWithoutRegardToCase) {
    std::vector<std::string> problems;
    const RuntimeSettings settings = RuntimeSettings::read(
        "[runtime]\nlog=logs/runtime.txt\ntitle=Le Bistrot\n"
        "[PRINTERS]\nReceipt=receipts\n*=Elsewhere\n"
        "[Ports]\ncom2=Kitchen\n"
        "[Destination Receipts]\nFolder=Spool\\Receipts\n"
        "[destination kitchen]\ntype=SPOOL\nfolder=/var/spool/kitchen\n"
        "[Destination Elsewhere]\nFolder=Other\n",
        problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(settings.log_file(), "logs/runtime.txt");
    EXPECT_EQ(settings.title(), "Le Bistrot");

    struct Route {
        bool port;
        const char* name;
        const char* folder;
    };
    for (const Route& route : {Route{false, "RECEIPT", "Spool/Receipts"}, Route{false, "Bar", "Other"},
                               Route{false, "D", "Other"}, Route{true, "COM2", "/var/spool/kitchen"},
                               Route{true, "LPT1", "Spool"}}) {
        SCOPED_TRACE(route.name);
        const Destination& destination =
            route.port ? settings.destination_for_port(route.name) : settings.destination_for_printer(route.name);
        EXPECT_EQ(destination.setting("Folder"), std::string(route.folder));
        EXPECT_EQ(destination.type, "spool");
    }
}

// A destination's keys are those of its type, wherever its Type line stands.
TEST(RuntimeSettings, ReadsEachDestinationTypesOwnKeysAndTheSpoolsPauses) {
    std::vector<std::string> problems;
    const RuntimeSettings settings = RuntimeSettings::read(
        "[Ports]\nCOM1=Kitchen\nCOM2=Bar\n"
        "[Destination Kitchen]\nHost=192.168.1.50\nType=ESCPOS\n"
        "[Destination Bar]\nType=escpos\nDevice=\\\\.\\COM3\nPort=4000\n"
        "[Spool]\nRetryFirst=0.5\nRetryLongest=60\nReportAfter=120\nKeepDelivered=2.5\n",
        problems);
    EXPECT_TRUE(problems.empty()) << problems.front();

    const Destination& kitchen = settings.destination_for_port("COM1");
    EXPECT_EQ(kitchen.type, "escpos");
    EXPECT_EQ(kitchen.setting("host"), "192.168.1.50");
    EXPECT_EQ(kitchen.setting("Port"), "9100");
    EXPECT_EQ(kitchen.setting("Device"), "");
    EXPECT_EQ(kitchen.setting("Folder"), "");
    const Destination& bar = settings.destination_for_port("COM2");
    EXPECT_EQ(bar.setting("Device"), "\\\\.\\COM3") << "a device name keeps its backslashes";
    EXPECT_EQ(bar.setting("Port"), "4000");

    EXPECT_EQ(settings.spool().retry_first, std::chrono::milliseconds(500));
    EXPECT_EQ(settings.spool().retry_longest, std::chrono::seconds(60));
    EXPECT_EQ(settings.spool().report_after, std::chrono::minutes(2));
    EXPECT_EQ(settings.spool().keep_delivered, std::chrono::hours(60));
    EXPECT_EQ(RuntimeSettings().spool().keep_delivered, std::chrono::hours(7 * 24));
}

TEST(RuntimeSettings, KeepsTheDefaultForEachSettingItCannotTake) {
    struct Case {
        const char* text;
        const char* problem;
    };
    const Case cases[] = {
        {"[Ports]\nCOM9=Spool\n", "line 2: \"COM9\" is no port (LPT1, LPT2, COM1 to COM4, *)"},
        {"[Destination Pdf]\nColour=red\n", "line 2: unknown setting \"Colour\" for type spool"},
        {"[Destination Pos]\nFolder=x\nType=escpos\nHost=10.0.0.9\n", "line 2: unknown setting \"Folder\" for type escpos"},
        {"[Spool]\nRetryFirst=soon\n", "line 2: \"soon\" is no number of seconds"},
        {"[Spool]\nKeepDelivered=-1\n", "line 2: \"-1\" is no number of days"},
        {"[Spool]\nKeepDelivered=1e9\n", "line 2: \"1e9\" is no number of days"},
        {"[Spool]\nColour=red\n", "line 2: unknown setting \"Colour\" in [Spool]"},
        {"[Screen]\nColour=red\n", "line 2: unknown setting \"Colour\" in [Screen]"},
        {"a line\n", "line 1: not a section, a setting or a comment"},
        {"[Runtime]\nCodePage=1251\n", "line 2: \"1251\" is no code page this runtime knows (1250, 1252)"},
        {"[Printers]\nReceipt=Spool\nreceipt=Spool\n", "line 3: line 2 routes this printer already; this line replaces it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> problems;
        const RuntimeSettings settings = RuntimeSettings::read(c.text, problems);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0], std::string("POCKET.WDL ") + c.problem);
        EXPECT_EQ(settings.destination_for_printer("Receipt").setting("Folder"), "Spool");
        EXPECT_EQ(settings.destination_for_port("COM9").setting("Folder"), "Spool");
    }
}

// The status page's section is the server's: the runtime has nothing to
// say of it.
TEST(RuntimeSettings, TheStatusSectionIsLeftToTheServer) {
    std::vector<std::string> problems;
    RuntimeSettings::read("[Status]\nListen=0.0.0.0:8710\nPassword=x\n", problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// An order must never come out where nobody looks and count as printed: a
// destination POCKET.WDL describes wrongly prints nothing, and says which
// line to mend.
TEST(RuntimeSettings, ADestinationDescribedWronglyPrintsNothingAndNamesTheLine) {
    struct Case {
        const char* text;
        const char* problem;
    };
    const Case cases[] = {
        {"[Printers]\nReceipt=Receipts\n", "line 2: no destination \"Receipts\""},
        {"[Printers]\nReceipt=Receipts\n[Destination Receipts]\nType=escops\nHost=10.0.0.9\n",
         "line 4: unknown destination type \"escops\" (this system has spool, escpos"},
        {"[Printers]\nReceipt=Receipts\n[Destination Receipts]\nType=escpos\nHots=10.0.0.9\n",
         "line 4: destination Receipts: neither Host nor Device is set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> problems;
        const RuntimeSettings settings = RuntimeSettings::read(c.text, problems);
        const Destination& receipts = settings.destination_for_printer("RECEIPT");
        EXPECT_EQ(receipts.name, "Receipts");
        EXPECT_EQ(receipts.problem.rfind(std::string("POCKET.WDL ") + c.problem, 0), 0u) << receipts.problem;
        EXPECT_NE(std::find(problems.begin(), problems.end(), receipts.problem), problems.end());
        EXPECT_EQ(settings.destination_for_printer("Bar").problem, "") << "other printers print as before";
    }
}

// Receipts on the default printer are printed on "D", kitchen orders on
// "DEFAULT": one printer, one route.
TEST(RuntimeSettings, DAndDefaultAreOnePrinter) {
    for (const char* key : {"D", "DEFAULT", "default"}) {
        SCOPED_TRACE(key);
        std::vector<std::string> problems;
        const RuntimeSettings settings = RuntimeSettings::read(
            std::string("[Printers]\n") + key + "=Counter\n[Destination Counter]\nFolder=Counter\n", problems);
        EXPECT_TRUE(problems.empty()) << problems.front();
        EXPECT_EQ(settings.destination_for_printer("D").name, "Counter");
        EXPECT_EQ(settings.destination_for_printer("DEFAULT").name, "Counter");
        EXPECT_EQ(settings.destination_for_printer("Dessert").name, "Spool");
    }
}

TEST(RuntimeSettings, TheCodePageOfTheTextsIsTheSystemsUnlessSet) {
    std::vector<std::string> problems;
#ifdef _WIN32
    EXPECT_EQ(RuntimeSettings().code_page(), static_cast<int>(::GetACP()));
#else
    EXPECT_EQ(RuntimeSettings().code_page(), 1252);
#endif
    const RuntimeSettings czech = RuntimeSettings::read("[Runtime]\nCodePage=1250\n", problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(czech.code_page(), 1250);
    EXPECT_EQ(czech.destination_for_printer("Kitchen").code_page, 1250) << "every destination prints in it";
}

}  // namespace
}  // namespace pocket::runtime
