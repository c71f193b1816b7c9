/*
 * Checks how journals received from handhelds are added to the journal of their day, kept by year
 * and month under RESULT. The day comes from the file's name, and the first record decides whether
 * the file was already merged. Each test puts files in a handheld's folder, runs Add_Journaux for
 * a pattern and then looks in three places: the day journal, the handheld's folder and the
 * rejected files. A merged or duplicate file is deleted, while one that has no usable day or ends
 * in a partial record is kept aside.
 */
#include "journals/journal_merge.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/received_files.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::cor_layout;
using testing::jdc_layout;
using testing::journal_record;
using testing::JournalLayout;
using testing::lgn_layout;
using testing::read_file;
using testing::voi_layout;

class JournalMerge : public testing::ReceivedFiles {
protected:
    // The tests use days of December 2026, written day-month-year, so the year folder is the last
    // part of the name and the month folder the middle one.
    fs::path day_journal(const std::string& name) const { return data() / "RESULT" / "26" / "12" / name; }
    void merge_all() const {
        for (const char* pattern : {"*.JDC", "*.LGN", "*.COR", "*.VOI"}) Add_Journaux(files_, pattern);
    }
    // No 999.JTN may be left behind in either folder once the merge is over.
    void expect_no_server_token() const {
        EXPECT_FALSE(fs::exists(data() / "TBL" / "999.JTN"));
        EXPECT_FALSE(fs::exists(exchange() / "999.JTN"));
    }
};

TEST(DayName, IsTheTextBetweenTheFirstDashAndTheThirdAfterIt) {
    // The text starts after the dash that follows 7 and stops at the third dash after that one,
    // just before the 3. A further "-9" changes nothing.
    EXPECT_EQ(day_name_of("7-14-12-26-3.JDC"), "14-12-26");
    EXPECT_EQ(day_name_of("7-14-12-26-3-9.LGN"), "14-12-26");
    EXPECT_EQ(day_name_of("7-14-12-26.JDC"), "14-12-26.JD");  // fewer dashes: the name less its last character
    EXPECT_EQ(day_name_of("71412263.JDC"), "");
    EXPECT_TRUE(is_day_name("14-12-26"));
    // Two digits are needed in all three places with dashes between them, so dots, letters, a
    // short year and slashes are all refused.
    for (const char* day : {"14-12-26.JD", "..-..-..", "1a-12-26", "14-12-2", "14/12/26", ""}) {
        EXPECT_FALSE(is_day_name(day)) << day;
    }
}

TEST_F(JournalMerge, GoesUnderTheYearAndMonthOfItsDayWithTheFoldersMade) {
    // Two records, so the test also shows that the whole file is copied and not just the first
    // record, which is the one compared.
    const std::string records = journal_record(jdc_layout, 1, "T1") + journal_record(jdc_layout, 2, "T2");
    receive("7-14-12-26-3.JDC", records);
    Add_Journaux(files_, "*.JDC");
    EXPECT_EQ(read_file(day_journal("14-12-26.JDC")), records);
    EXPECT_FALSE(fs::exists(received("7-14-12-26-3.JDC")));
    expect_no_server_token();
}

TEST_F(JournalMerge, TheFourKindsOfOneDayGoSideBySide) {
    const std::string jdc = journal_record(jdc_layout, 1, "J");
    const std::string lgn = journal_record(lgn_layout, 2, "L");
    const std::string cor = journal_record(cor_layout, 3);
    const std::string voi = journal_record(voi_layout, 4);
    receive("1-14-12-26-1.JDC", jdc);
    receive("1-14-12-26-1.LGN", lgn);
    receive("1-14-12-26-1.COR", cor);
    // The lower-case extension must still match "*.VOI", and the records go to the same day
    // journal as an upper-case file's.
    receive("1-14-12-26-1.voi", voi);
    merge_all();
    EXPECT_EQ(read_file(day_journal("14-12-26.JDC")), jdc);
    EXPECT_EQ(read_file(day_journal("14-12-26.LGN")), lgn);
    EXPECT_EQ(read_file(day_journal("14-12-26.COR")), cor);
    EXPECT_EQ(read_file(day_journal("14-12-26.VOI")), voi);
    EXPECT_TRUE(fs::is_empty(handheld_path()));
}

TEST_F(JournalMerge, TwoHandheldsFilesOfOneDayAreBothAppended) {
    const std::string first = journal_record(lgn_layout, 10, "A") + journal_record(lgn_layout, 11, "A");
    const std::string second = journal_record(lgn_layout, 20, "B");
    receive("1-14-12-26-1.LGN", first);
    Add_Journaux(files_, "*.LGN");
    // From here on, receive and files_ stand for the second handheld, whose file has the same day
    // but a different first record.
    receive_from("0034CD");
    receive("2-14-12-26-1.LGN", second);
    Add_Journaux(files_, "*.LGN");
    EXPECT_EQ(read_file(day_journal("14-12-26.LGN")), first + second);
}

TEST_F(JournalMerge, TheSameLgnReceivedTwiceIsRefusedTheSecondTimeAndDeleted) {
    const std::string lgn = journal_record(lgn_layout, 7, "Table 5") + journal_record(lgn_layout, 8, "Table 5");
    receive("1-14-12-26-1.LGN", lgn);
    Add_Journaux(files_, "*.LGN");
    receive("1-14-12-26-1.LGN", lgn);
    Add_Journaux(files_, "*.LGN");
    // The journal holds the two records once: the second file was refused whole, then deleted as
    // if merged.
    EXPECT_EQ(read_file(day_journal("14-12-26.LGN")), lgn);
    EXPECT_FALSE(fs::exists(received("1-14-12-26-1.LGN")));
    expect_no_server_token();
}

// The day journal holds three records; the received file's first record is
// compared with each of them on the kind's key alone.
TEST_F(JournalMerge, ADuplicateIsTheFirstRecordsKeyAnywhereInTheDayJournal) {
    struct Case {
        const char* why;
        JournalLayout layout;
        std::string first_received;
        bool merged;
    };
    // The expected duplicates are filled with 'y', unlike the journal's records, so a comparison
    // of whole records would miss them. Text "CC" against "C" shows that the text must match to
    // its end. The VOI case repeats number 2, so the search has to look past the first record and
    // not just at the last.
    const Case cases[] = {
        {"LGN: number and text", lgn_layout, journal_record(lgn_layout, 3, "C", true, 'y'), false},
        {"LGN: same number, other text", lgn_layout, journal_record(lgn_layout, 3, "Z"), true},
        {"LGN: other number, same text", lgn_layout, journal_record(lgn_layout, 4, "C"), true},
        {"JDC: number and text", jdc_layout, journal_record(jdc_layout, 3, "C", true, 'y'), false},
        {"JDC: same number, text longer", jdc_layout, journal_record(jdc_layout, 3, "CC"), true},
        {"COR: the number at 43 alone", cor_layout, journal_record(cor_layout, 3, "", true, 'y'), false},
        {"COR: other number", cor_layout, journal_record(cor_layout, 4), true},
        {"VOI: the number at 43 alone", voi_layout, journal_record(voi_layout, 2, "", true, 'y'), false},
    };
    int day = 10;
    for (const Case& c : cases) {
        // Each case gets its own day, from 11-12-26 to 18-12-26, so no case finds the journal of
        // another.
        const std::string stem = std::to_string(++day) + "-12-26";
        const std::string journal = journal_record(c.layout, 1, "A") + journal_record(c.layout, 2, "B") +
                                    journal_record(c.layout, 3, "C");
        testing::write_file(day_journal(stem + "." + c.layout.extension), journal);
        // Record 99 is new to the journal, but it is refused along with a duplicate first record:
        // a file is merged whole or not at all.
        const std::string received_bytes = c.first_received + journal_record(c.layout, 99, "N");
        receive("1-" + stem + "-1." + c.layout.extension, received_bytes);
        Add_Journaux(files_, std::string("*.") + c.layout.extension);
        EXPECT_EQ(read_file(day_journal(stem + "." + c.layout.extension)),
                  c.merged ? journal + received_bytes : journal)
            << c.why;
        EXPECT_TRUE(fs::is_empty(handheld_path())) << c.why;
    }
}

TEST_F(JournalMerge, AnInvalidFirstRecordIsRefusedOnlyWhenTheDayJournalExists) {
    // The last argument makes the record invalid. With no day journal yet there is nothing to
    // compare it with, so the file is merged as it is.
    const std::string first = journal_record(cor_layout, 5, "", false);
    receive("1-14-12-26-1.COR", first);
    Add_Journaux(files_, "*.COR");
    EXPECT_EQ(read_file(day_journal("14-12-26.COR")), first);

    // Number 6 is not in the journal, so this refusal comes from the invalid record and not from a
    // duplicate.
    receive("1-14-12-26-2.COR", journal_record(cor_layout, 6, "", false));
    Add_Journaux(files_, "*.COR");
    EXPECT_EQ(read_file(day_journal("14-12-26.COR")), first);
    EXPECT_FALSE(fs::exists(received("1-14-12-26-2.COR")));
}

TEST_F(JournalMerge, ANameThatGivesNoDayIsKeptInRejectedAndMakesNoFolder) {
    const std::string lgn = journal_record(lgn_layout, 1, "A");
    // Dots used as year and month folders would lead up out of RESULT. The second name has one
    // dash too few, the third a letter in the day, and the last no dash at all.
    for (const char* name : {"7-..-..-..-3.LGN", "7-14-12-26.LGN", "7-1a-12-26-3.LGN", "71412263.LGN"}) {
        receive(name, lgn);
        Add_Journaux(files_, "*.LGN");
        EXPECT_FALSE(fs::exists(received(name))) << name;
        EXPECT_EQ(read_file(rejected(name)), lgn) << name;
    }
    // Nothing was made in the data directory, under RESULT or beside it.
    for (const auto& item : fs::directory_iterator(data())) EXPECT_EQ(item.path().filename(), "_Receive_Pocket");
}

TEST_F(JournalMerge, AFileOfPartRecordsIsKeptInRejected) {
    // One whole record and 13 more bytes. The good record is not merged on its own; the file is
    // kept complete and no day journal is made.
    const std::string torn = journal_record(lgn_layout, 1, "A") + "half a record";
    receive("1-14-12-26-1.LGN", torn);
    Add_Journaux(files_, "*.LGN");
    EXPECT_EQ(read_file(rejected("1-14-12-26-1.LGN")), torn);
    EXPECT_FALSE(fs::exists(day_journal("14-12-26.LGN")));
}

}  // namespace
}  // namespace pocket
