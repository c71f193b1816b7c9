// The runtime's settings in POCKET.WDL: the INI text, and where each
// printer's and each port's jobs go.
#include "runtime_settings.h"

#include <gtest/gtest.h>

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

TEST(RuntimeSettings, KeepsTheDefaultForEachSettingItCannotTake) {
    struct Case {
        const char* text;
        const char* problem;
    };
    const Case cases[] = {
        {"[Printers]\nReceipt=Nowhere\n", "line 2: no destination \"Nowhere\", jobs go to Spool"},
        {"[Ports]\nCOM9=Spool\n", "line 2: \"COM9\" is no port (LPT1, LPT2, COM1 to COM4, *)"},
        {"[Destination Pdf]\nType=pdf\n", "line 2: unknown destination type \"pdf\", spool taken"},
        {"[Destination Pdf]\nColour=red\n", "line 2: unknown setting \"Colour\""},
        {"[Screen]\nColour=red\n", "line 2: unknown setting \"Colour\" in [Screen]"},
        {"a line\n", "line 1: not a section, a setting or a comment"},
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

}  // namespace
}  // namespace pocket::runtime
