#include "tables/table_files.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "handheld/intake.h"
#include "support/file_faults.h"
#include "support/installation.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(IsDirect, DirectBeginsAtTheFirstUpperCaseDOrEndsTheName) {
    const std::pair<const char*, int> names[] = {
        {"1-1-DIRECT.TAB", 1},   {"1-1-Direct.RAZ", 1},  {"DIRECT", 1},         {"1-1-direct.TAB", 0},
        {"1-1-TD-DIRECT.TAB", 0}, {"3-1-12.TAB", 0},     {"xxdirect", 1},       {"Dx", 0},
        {"", 0},                  {"1-1-DIRECTE.TAB", 1}, {"D-1-DIRECT.TAB", 0},
    };
    for (const auto& [name, direct] : names) EXPECT_EQ(_IsDirect(name), direct) << name;
}

class TableFiles : public ::testing::Test {
protected:
    TableFiles() {
        fs::create_directories(handheld());
    }

    fs::path handheld() const { return installation_.data() / "_Receive_Pocket" / "0012AB"; }
    fs::path tbl() const { return installation_.data() / "TBL"; }
    fs::path rejected(const std::string& name) const { return installation_.server() / "Rejected" / "0012AB" / name; }
    void receive(const std::string& name, const std::string& content = "table") const {
        write_file(handheld() / name, content);
    }

    HandheldFiles files_{"0012AB", ""};
    testing::Installation installation_;
};

TEST_F(TableFiles, ReceivedTableFilesAreStoredPerPointAndPlace) {
    const std::pair<const char*, const char*> stored[] = {
        {"3-1-12.TAB", "PT3-1/12.TAB"},
        {"1-1-direct.TAB", "PT1-1/direct.TAB"},
        {"1-1-TD-DIRECT.TAB", "PT1-1/TD-DIRECT.TAB"},
        {"2-4-A-B.TAB", "PT2-4/A-B.TAB"},
        {"5-6-7.x.TAB", "PT5-6/7.TAB"},
    };
    for (const auto& [name, _] : stored) receive(name, name);
    Maj_Table(files_, "*.TAB");
    for (const auto& [name, path] : stored) EXPECT_EQ(read_file(tbl() / path), name) << name;
    EXPECT_TRUE(fs::is_empty(handheld()));

    // A direct table's file is only deleted (Windows takes direct.TAB and
    // DIRECT.TAB for one file: they are received apart).
    receive("1-1-DIRECT.TAB");
    Maj_Table(files_, "*.TAB");
    EXPECT_EQ(read_file(tbl() / "PT1-1" / "direct.TAB"), "1-1-direct.TAB");
    EXPECT_TRUE(fs::is_empty(handheld()));

    // A later transfer replaces the stored file.
    receive("3-1-12.TAB", "second");
    Maj_Table(files_, "*.TAB");
    EXPECT_EQ(read_file(tbl() / "PT3-1" / "12.TAB"), "second");
}

TEST_F(TableFiles, NamesThatNameNoStoredFileAreRejected) {
    const char* const names[] = {"12.TAB", "1-12.TAB", "1-1-.TAB", "-1-5.TAB", "1--5.TAB",
                                 "1-1-CON.TAB", "1-1-com1.TAB", "1-1 -5.TAB"};
    for (const char* name : names) receive(name);
    receive("1-1-CON.RAZ");
    Maj_Table(files_, "*.TAB");
    RAZ_Table(files_, "*.RAZ");
    for (const char* name : names) EXPECT_EQ(read_file(rejected(name)), "table") << name;
    EXPECT_TRUE(fs::exists(rejected("1-1-CON.RAZ")));
    EXPECT_TRUE(fs::is_empty(handheld()));
    EXPECT_FALSE(fs::exists(tbl() / "PT1-1"));
}

TEST_F(TableFiles, AResetDeletesTheStoredFileAndTheOneStillWaiting) {
    write_file(tbl() / "PT3-1" / "12.TAB", "stored");
    write_file(tbl() / "PT3-1" / "13.TAB", "other");
    receive("3-1-12.TAB");
    receive("3-1-12.RAZ");
    receive("1-1-Direct.RAZ");
    receive("4-4-9.RAZ");  // nothing stored: not an error
    RAZ_Table(files_, "*.RAZ");
    EXPECT_FALSE(fs::exists(tbl() / "PT3-1" / "12.TAB"));
    EXPECT_TRUE(fs::exists(tbl() / "PT3-1" / "13.TAB"));
    EXPECT_TRUE(fs::is_directory(tbl() / "PT4-4"));
    EXPECT_TRUE(fs::is_empty(handheld()));
}

TEST_F(TableFiles, ATableFileThatCannotBeCopiedStaysForALaterPass) {
    receive("3-1-12.TAB", std::string(5000, 't'));
    {
        testing::FullDisk disk(1000);
        Maj_Table(files_, "*.TAB");
    }
    EXPECT_TRUE(fs::exists(handheld() / "3-1-12.TAB"));
    Maj_Table(files_, "*.TAB");
    EXPECT_EQ(read_file(tbl() / "PT3-1" / "12.TAB"), std::string(5000, 't'));
    EXPECT_FALSE(fs::exists(handheld() / "3-1-12.TAB"));

    // An empty table file is stored empty, and not kept for ever.
    receive("3-1-14.TAB", "");
    Maj_Table(files_, "*.TAB");
    EXPECT_TRUE(fs::exists(tbl() / "PT3-1" / "14.TAB"));
    EXPECT_FALSE(fs::exists(handheld() / "3-1-14.TAB"));
}

TEST_F(TableFiles, AKillAtAnyChangeLosesNoTableFileAfterARestart) {
    const auto set_up = [&] {
        fs::remove_all(tbl());
        fs::remove_all(handheld());
        fs::create_directories(handheld());
        write_file(tbl() / "PT3-1" / "13.TAB", "old 13");
        receive("3-1-12.TAB", "new 12");
        receive("3-1-13.RAZ");
        receive("1-1-DIRECT.TAB");
    };
    const auto run = [this] {
        Maj_Table(files_, "*.TAB");
        RAZ_Table(files_, "*.RAZ");
    };
    for (int k = 1;; ++k) {
        set_up();
        bool finished = false;
        {
            testing::KillAfterChanges kill(k);
            try {
                run();
                finished = true;
            } catch (const testing::SimulatedKill&) {
            }
        }
        run();
        ASSERT_EQ(read_file(tbl() / "PT3-1" / "12.TAB"), "new 12") << "killed at change " << k;
        ASSERT_FALSE(fs::exists(tbl() / "PT3-1" / "13.TAB")) << "killed at change " << k;
        ASSERT_TRUE(fs::is_empty(handheld())) << "killed at change " << k;
        if (finished) break;
    }
}

}  // namespace
}  // namespace pocket
