// Every consumer of received files against the files of another program as
// Windows and SMB hold them: nothing lost, nothing applied twice, the
// tokens released and the work kept back for a later pass instead of
// waited on; once the files are free, each change is made once.
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "journals/journal_merge.h"
#include "journals/stock.h"
#include "shared/file_utils.h"
#include "support/file_faults.h"
#include "support/received_files.h"
#include "support/table_records.h"
#include "support/windows_files.h"
#include "tables/table_files.h"
#include "tables/table_updates.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::journal_record;
using testing::lgn_layout;
using testing::plan_bytes;
using testing::read_file;
using testing::stock_record;
using testing::table;
using testing::WindowsFiles;
using testing::write_file;
using Sharing = WindowsFiles::Sharing;

// One consumer: its received file, the file it changes, before and after.
struct Consumer {
    // Heads every failure message, joined with the fault's own text, so a failing pair can be told
    // apart from the others.
    const char* what;
    std::string received_name;
    std::string received_bytes;
    // Relative path with backslashes. It goes unchanged to WindowsFiles, while target_of() splits
    // it into a path the test itself can open.
    std::string target;  // under the data directory
    std::string before;  // "": none
    std::string after;   // "": none
    std::function<void()> run;
};

// What another program does to a file while the consumer runs.
struct Fault {
    // Second half of the failure message, after the consumer's name.
    const char* what;
    // Picks which path of the consumer apply receives: target when true, received_name when false.
    bool on_target;  // else on the received file
    std::function<void(WindowsFiles&, const std::string&)> apply;
};

// A record whose Statut is -1 asks for the table to be taken out: the "table removal" case sends
// one for T1 and expects a plan of T2 alone.
Table removal(const std::string& name) {
    Table record = table(name);
    record.set_number(Table::Statut, -1);
    return record;
}

// Differs from table(name) in its Etat text alone, so the "table update" case can tell the new T2
// from the old one while T1 must stay as it was.
Table paid(const std::string& name) {
    Table record = table(name);
    record.set_text(Table::Etat, "Paid");
    return record;
}

// Crosses each consumer with each fault. The checks compare whole files byte for byte, so a
// partial write or a second application shows up as a difference from both before and after.
class BusyFiles : public testing::ReceivedFiles {
protected:
    // The run functions capture this and use files_, so the list must not outlive the fixture. The
    // last argument of Consolide_Stock goes with the kind of file: with 0 a .STO quantity is taken
    // off the stock (A: 10 - 3 = 7, B stays 10), with 1 the .CTRL bytes are appended to the
    // control file.
    std::vector<Consumer> consumers() const {
        // Two records in one received file: the day's journal must gain both or neither, so a
        // result holding T7 without T8 fails expect_nothing_lost().
        const std::string lgn = journal_record(lgn_layout, 7, "T7") + journal_record(lgn_layout, 8, "T8");
        const std::string day = journal_record(lgn_layout, 1, "T1");
        const std::string control(300, 'c');
        return {
            {"table update", "T.INF", plan_bytes({paid("T2")}), "TBL\\PLAN7.INF", plan_bytes({table("T1"), table("T2")}),
             plan_bytes({table("T1"), paid("T2")}), [this] { Maj_Plan7(files_, "*.INF"); }},
            {"table removal", "T.INF", plan_bytes({removal("T1")}), "TBL\\PLAN7.INF",
             plan_bytes({table("T1"), table("T2")}), plan_bytes({table("T2")}), [this] { Maj_Plan7(files_, "*.INF"); }},
            {"table file", "3-1-12.TAB", "new 12", "TBL\\PT3-1\\12.TAB", "old 12", "new 12", [this] { Maj_Table(files_, "*.TAB"); }},
            {"table reset", "3-1-12.RAZ", "", "TBL\\PT3-1\\12.TAB", "old 12", "", [this] { RAZ_Table(files_, "*.RAZ"); }},
            {"journal", "1-14-12-26-1.LGN", lgn, "RESULT\\26\\12\\14-12-26.LGN", day, day + lgn,
             [this] { Add_Journaux(files_, "*.LGN"); }},
            {"stock", "1.STO", stock_record("A", 3), "STOCK\\STOCKS.DAT", stock_record("A", 10) + stock_record("B", 10),
             stock_record("A", 7) + stock_record("B", 10), [this] { Consolide_Stock(files_, "*.STO", 0); }},
            {"control", "1.CTRL", control, "Control\\STOCKS.DAT", "before", "before" + control,
             [this] { Consolide_Stock(files_, "*.CTRL", 1); }},
        };
    }

    // Each fault is tried on its own. They differ in what still works: a file held without sharing
    // cannot be opened by others, one shared for reading and writing can be opened but not deleted
    // or replaced, and a locked range lets the open succeed and the read fail.
    static std::vector<Fault> faults() {
        return {
            {"held without sharing", true, [](WindowsFiles& f, const std::string& p) { f.hold(p, Sharing::none); }},
            {"held sharing reads and writes", true,
             [](WindowsFiles& f, const std::string& p) { f.hold(p, Sharing::read_write); }},
            {"a read fails half way", true, [](WindowsFiles& f, const std::string& p) { f.lock_range(p, 100); }},
            {"received file held without sharing", false,
             [](WindowsFiles& f, const std::string& p) { f.hold(p, Sharing::none); }},
            {"received file's delete pending", false,
             [](WindowsFiles& f, const std::string& p) { f.hold(p, Sharing::all); }},
            {"received file's read fails half way", false,
             [](WindowsFiles& f, const std::string& p) { f.lock_range(p, 100); }},
            {"the share goes away under it", true, [](WindowsFiles& f, const std::string& p) { f.cut_off(p); }},
            {"the share goes away under the received file", false,
             [](WindowsFiles& f, const std::string& p) { f.cut_off(p); }},
        };
    }

    // Gives the target below the data directory with the separators of the platform:
    // "TBL\\PT3-1\\12.TAB" becomes data() / "TBL" / "PT3-1" / "12.TAB".
    fs::path target_of(const Consumer& consumer) const {
        fs::path path = data();
        std::string part;
        // The added backslash ends the last part too; without it the file name would stay in part
        // and the folder would be returned.
        for (char c : consumer.target + "\\") {
            if (c != '\\') {
                part += c;
                continue;
            }
            path /= part;
            part.clear();
        }
        return path;
    }

    // Puts back the same start for each pair. All pairs run in one test and so share one
    // installation, where a target, undo file or rejected file left by the previous pair would be
    // taken for the work of this one.
    void lay_out(const Consumer& consumer) const {
        for (const char* folder : {"RESULT", "STOCK", "Control", "TBL"}) fs::remove_all(data() / folder);
        fs::remove_all(handheld_path());
        fs::create_directories(handheld_path());
        fs::remove_all(installation_.server() / "Undo");
        fs::remove_all(installation_.server() / "Rejected");
        fs::remove(exchange() / "Log_Pocket.log");
        // An empty before means no file at all, not an empty one.
        if (!consumer.before.empty()) write_file(target_of(consumer), consumer.before);
        receive(consumer.received_name, consumer.received_bytes);
    }

    // The target holds what it held before or what the consumer leaves, and
    // the received file is there as long as its change is not made.
    void expect_nothing_lost(const Consumer& consumer, const std::string& when) const {
        const fs::path target = target_of(consumer);
        // A missing target counts as "", which matches the after of a consumer that deletes its
        // target, such as the table reset.
        const std::string now = fs::exists(target) ? read_file(target) : "";
        EXPECT_TRUE(now == consumer.before || now == consumer.after) << when;
        // Once the change is made, the received file may be gone or still there, since a fault can
        // stop its deletion; the later runs must then cope with it. Before that it is the one copy
        // of the work.
        if (now != consumer.after) {
            EXPECT_TRUE(fs::exists(received(consumer.received_name))) << when;
        }
        // A busy file is no reason to reject: the content is good and must stay where the next
        // pass looks for it.
        EXPECT_FALSE(fs::exists(rejected(consumer.received_name))) << when;
    }

    // A .JTN file left behind in either folder counts as a token that was not released.
    void expect_tokens_released(const std::string& when) const {
        for (const fs::path& folder : {data() / "TBL", exchange()}) {
            // lay_out() removes TBL, and consumers with their target elsewhere need not create it
            // again; directory_iterator would throw on a missing folder.
            if (!fs::exists(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder)) {
                EXPECT_NE(entry.path().extension(), ".JTN") << entry.path() << ", " << when;
            }
        }
    }

    // The exact bytes prove the single application: a journal added twice would end in lgn + lgn,
    // and a stock file taken twice would leave A at 4 instead of 7.
    void expect_applied_once(const Consumer& consumer, const std::string& when) const {
        const fs::path target = target_of(consumer);
        if (consumer.after.empty()) {
            EXPECT_FALSE(fs::exists(target)) << when;
        } else {
            EXPECT_EQ(read_file(target), consumer.after) << when;
        }
        EXPECT_FALSE(fs::exists(received(consumer.received_name))) << when;
        // An undo file still here would mean that a change was left open.
        EXPECT_FALSE(fs::exists(installation_.server() / "Undo" / "CHANGE.UND")) << when;
    }
};

TEST_F(BusyFiles, EveryConsumerKeepsItsWorkBackAndMakesItOnceTheFileIsFree) {
    for (const Consumer& consumer : consumers()) {
        for (const Fault& fault : faults()) {
            const std::string when = std::string(consumer.what) + ", " + fault.what;
            lay_out(consumer);
            {
                // Declared after lay_out(), so the preparation runs without faults, and in a block
                // of its own, so the final check reads the files after it is gone.
                WindowsFiles files;
                fault.apply(files, fault.on_target ? consumer.target : consumer.received_name);
                consumer.run();
                expect_nothing_lost(consumer, when);
                expect_tokens_released(when);
                // The second pass meets the same fault with whatever the first one left behind, so
                // the retry path is covered as well as the first failure.
                consumer.run();
                expect_nothing_lost(consumer, when + ", tried again");
                // Lifts the three kinds of fault whichever was applied, so the loop need not know
                // which one it was.
                files.release_all();
                files.unlock_ranges();
                files.reconnect();
                // The first run after the release has to make the change if it is still due; the
                // next must find nothing to do, or additions would be made twice.
                consumer.run();
                consumer.run();
            }
            expect_applied_once(consumer, when);
        }
    }
}

// Some SMB servers give every file the index 0: two different files must
// not be taken for one, or a copy would be skipped.
TEST_F(BusyFiles, AFileIndexOfZeroNeverMakesTwoFilesOne) {
    // The contents differ so that a skipped copy is seen: B.DAT would still hold "old".
    write_file(data() / "A.DAT", "source");
    write_file(data() / "B.DAT", "old");
    WindowsFiles files;
    // From here both files report the same index, so the index alone cannot tell them apart.
    files.zero_file_index = true;
    // 0 is the result of a successful copy, but the bytes are checked too, as a skipped copy could
    // also report success.
    EXPECT_EQ(FIL_Cpy1(installation_.data_prefix() + "A.DAT", installation_.data_prefix() + "B.DAT"), 0);
    EXPECT_EQ(read_file(data() / "B.DAT"), "source");
}

}  // namespace
}  // namespace pocket
