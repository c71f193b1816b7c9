// Journals, stock and control records carried by transfers, the archives
// made for the handhelds at start, and a start after a run killed in the
// middle of an append: seen from outside, through the files.
#include <string>

#include <gtest/gtest.h>

#include "e2e/server_harness.h"
#include "shared/undo_marker.h"
#include "support/received_records.h"

namespace pocket::e2e {
namespace {

using testing::journal_record;
using testing::lgn_layout;
using testing::read_file;
using testing::stock_record;
using testing::write_file;

std::string entry(const std::string& name, const std::string& content) {
    return name + '\0' + std::to_string(content.size()) + '\0' + content;
}

class JournalsAndStock : public ::testing::Test {
protected:
    JournalsAndStock() : server_(installation_.server()) {}

    void start() {
        server_.start();
        ASSERT_TRUE(server_.wait_for_command(ServerProcess::ready_command));
    }
    void TearDown() override {
        server_.press_escape();
        EXPECT_EQ(server_.wait(), 0);
    }
    // Drops a transfer and waits until its files are handled.
    void send(const std::string& archive) {
        write_file(installation_.exchange() / "0012AB.TRF", archive);
        EXPECT_TRUE(ServerProcess::eventually([&] {
            return !fs::exists(installation_.exchange() / "0012AB.TRF") &&
                   (!fs::exists(handheld()) || fs::is_empty(handheld()));
        }));
    }
    fs::path handheld() const { return installation_.exchange() / "0012AB"; }
    fs::path day_journal() const { return installation_.data() / "RESULT" / "26" / "12" / "14-12-26.LGN"; }

    TestInstallation installation_;
    ServerProcess server_;
};

TEST_F(JournalsAndStock, ATransferIsMergedSubtractedAndAppendedOnce) {
    write_file(installation_.data() / "STOCK" / "STOCKS.DAT", stock_record("ABC", 10) + stock_record("DEF", 4));
    start();
    const std::string lgn = journal_record(lgn_layout, 7, "T7");
    const std::string transfer = entry("1-14-12-26-1.LGN", lgn) + entry("1.STO", stock_record("abc", 3)) +
                                 entry("1.CTRL", "control");
    send(transfer);
    send(transfer);
    EXPECT_EQ(read_file(day_journal()), lgn);
    EXPECT_EQ(read_file(installation_.data() / "STOCK" / "STOCKS.DAT"), stock_record("ABC", 7) + stock_record("DEF", 4));
    EXPECT_EQ(read_file(installation_.data() / "Control" / "STOCKS.DAT"), "control");
}

TEST_F(JournalsAndStock, DataFilesAndMenusArePackedAtStart) {
    write_file(installation_.data() / "ARTICLE.DAT", "articles");
    write_file(installation_.data() / "Param.dat", "parameters");
    write_file(installation_.data() / "A.car", "menu");
    write_file(installation_.data() / "Pocket" / "A.car", "menu for the handhelds");
    start();
    // The parameter file, which the start copies into the data directory,
    // stays out (the establishment file the start made goes in as well).
    const std::string data_files = read_file(installation_.exchange() / "DAT.SND");
    EXPECT_NE(data_files.find(entry("ARTICLE.DAT", "articles")), std::string::npos);
    EXPECT_EQ(data_files.find("Param.dat"), std::string::npos);
    EXPECT_EQ(read_file(installation_.exchange() / "CARTES.SND"), entry("A.car", "menu for the handhelds"));
}

// What a kill in the middle of an append leaves: the marker, part of the
// received file at the end of the day journal, and the received file. The
// start cuts the journal back, then merges the file whole, once.
TEST_F(JournalsAndStock, AStartAfterAKillInTheMiddleOfAnAppendTakesItBack) {
    const std::string journal = journal_record(lgn_layout, 1, "T1") + journal_record(lgn_layout, 2, "T2");
    const std::string lgn = journal_record(lgn_layout, 7, "T7") + journal_record(lgn_layout, 8, "T8");
    write_file(day_journal(), journal + lgn.substr(0, 700));
    write_file(handheld() / "1-14-12-26-1.LGN", lgn);
    PendingChange change = append_change(installation_.data_directory() + "_Receive_Pocket\\0012AB\\1-14-12-26-1.LGN",
                                         "0012AB", installation_.data_directory() + "RESULT\\26\\12\\14-12-26.LGN",
                                         static_cast<std::int32_t>(journal.size()), {});
    change.length_after = static_cast<std::int32_t>(journal.size() + lgn.size());
    change.added_is_received = true;
    ASSERT_TRUE(write_undo_marker(change));

    start();
    EXPECT_TRUE(ServerProcess::eventually([&] { return !fs::exists(handheld() / "1-14-12-26-1.LGN"); }));
    EXPECT_EQ(read_file(day_journal()), journal + lgn);
    // The marker goes last, once the file's deletion is on the disk.
    EXPECT_TRUE(ServerProcess::eventually([&] { return !fs::exists(installation_.server() / "Undo" / "CHANGE.UND"); }));
}

}  // namespace
}  // namespace pocket::e2e
