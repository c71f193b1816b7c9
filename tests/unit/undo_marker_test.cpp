#include "shared/undo_marker.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "handheld/rejected.h"
#include "journals/journal_merge.h"
#include "journals/stock.h"
#include "platform/platform.h"
#include "support/file_faults.h"
#include "support/received_files.h"
#include "support/table_records.h"
#include "tables/table_updates.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::free_slot;
using testing::journal_record;
using testing::KillAfterChanges;
using testing::lgn_layout;
using testing::plan_bytes;
using testing::read_file;
using testing::SimulatedKill;
using testing::stock_record;
using testing::table;
using testing::write_file;

// One piece of work a kill can cut off: the files before it, the work, the
// file it changes and what that file holds after it.
struct Work {
    const char* what;
    std::string received_name;
    std::string received_bytes;
    fs::path target;
    std::string target_before;  // "" : no target before the work
    std::string target_after;
    std::function<void()> run;
};

class CrashRecovery : public testing::ReceivedFiles {
protected:
    fs::path marker() const { return installation_.server() / "Undo" / "CHANGE.UND"; }
    fs::path day_journal() const { return data() / "RESULT" / "26" / "12" / "14-12-26.LGN"; }
    fs::path plan() const { return data() / "TBL" / "PLAN7.INF"; }

    void lay_out(const Work& work) const {
        for (const char* folder : {"RESULT", "STOCK", "Control", "TBL"}) fs::remove_all(data() / folder);
        fs::remove_all(handheld_path());
        fs::remove_all(marker().parent_path());
        fs::remove(exchange() / "Log_Pocket.log");
        if (!work.target_before.empty()) write_file(work.target, work.target_before);
        receive(work.received_name, work.received_bytes);
    }

    // Runs the work, killed at its k-th change: true when it finished first.
    static bool run_killed(const Work& work, int k) {
        KillAfterChanges kill(k);
        try {
            work.run();
            return true;
        } catch (const SimulatedKill&) {
            return false;
        }
    }

    // Starting again: the processed-files log is deleted, then the marker is
    // settled. Every received file is then either untouched with its change
    // taken back, or gone with its change whole.
    void restart(const Work& work, const std::string& when) const {
        fs::remove(exchange() / "Log_Pocket.log");
        recover_interrupted_change(reject_file);
        EXPECT_FALSE(fs::exists(marker())) << when;
        if (fs::exists(received(work.received_name))) {
            EXPECT_EQ(read_file(received(work.received_name)), work.received_bytes) << when;
            if (work.target_before.empty()) {
                EXPECT_TRUE(!fs::exists(work.target) || fs::is_empty(work.target)) << when;
            } else {
                EXPECT_EQ(read_file(work.target), work.target_before) << when;
            }
        } else {
            EXPECT_EQ(read_file(work.target), work.target_after) << when;
        }
    }

    // The work and the pass after a restart leave what the work alone leaves.
    void expect_as_without_kill(const Work& work, const std::string& when) const {
        work.run();
        EXPECT_EQ(read_file(work.target), work.target_after) << when;
        EXPECT_FALSE(fs::exists(received(work.received_name))) << when;
        EXPECT_FALSE(fs::exists(marker())) << when;
    }

    void expect_survives_every_kill(const Work& work, bool kill_recovery_too = false) const {
        for (int k = 1;; ++k) {
            lay_out(work);
            const bool finished = run_killed(work, k);
            const std::string when = std::string(work.what) + ", killed at change " + std::to_string(k);
            for (int j = 1; kill_recovery_too && !finished; ++j) {
                // The recovery itself is killed at its j-th change.
                lay_out(work);
                run_killed(work, k);
                bool recovered = false;
                {
                    KillAfterChanges kill(j);
                    try {
                        recover_interrupted_change(reject_file);
                        recovered = true;
                    } catch (const SimulatedKill&) {
                    }
                }
                const std::string again = when + ", recovery killed at change " + std::to_string(j);
                restart(work, again);
                expect_as_without_kill(work, again);
                if (recovered) break;
            }
            if (kill_recovery_too && !finished) continue;
            restart(work, when);
            expect_as_without_kill(work, when);
            if (finished) break;
        }
    }

    Work lgn_work(const std::string& journal_before) const {
        const std::string lgn = journal_record(lgn_layout, 7, "T7") + journal_record(lgn_layout, 8, "T8");
        return {"LGN", "1-14-12-26-1.LGN", lgn, day_journal(), journal_before, journal_before + lgn,
                [this] { Add_Journaux(files_, "*.LGN"); }};
    }
};

TEST_F(CrashRecovery, AJournalAppendCutOffAnywhereEndsAsIfNeverCut) {
    expect_survives_every_kill(lgn_work(journal_record(lgn_layout, 1, "T1") + journal_record(lgn_layout, 2, "T2")),
                               true);
    expect_survives_every_kill(lgn_work(""));
}

TEST_F(CrashRecovery, AControlAppendCutOffAnywhereIsMadeOnce) {
    // Longer than one copy chunk: the append takes two writes.
    std::string control(70000, 'c');
    control[0] = '\0';
    expect_survives_every_kill({"CTRL", "1.CTRL", control, control_file(), "before", "before" + control,
                                [this] { Consolide_Stock(files_, "*.CTRL", 1); }});
}

TEST_F(CrashRecovery, AStockUpdateCutOffAnywhereIsSubtractedOnce) {
    const std::string before = stock_record("A", 10) + stock_record("B", 10) + stock_record("C", 10) + stock_record("a", 1);
    const std::string after = stock_record("A", 7) + stock_record("B", 10) + stock_record("C", 5) + stock_record("a", -2);
    const std::string movements = stock_record("A", 3) + stock_record("C", 5) + stock_record("X", 1);
    expect_survives_every_kill({"STO", "1.STO", movements, stock_file(), before, after,
                                [this] { Consolide_Stock(files_, "*.STO", 0); }},
                               true);
    expect_survives_every_kill({"new STO", "1.STO", movements, stock_file(), "",
                                stock_record("A", -3) + stock_record("C", -5) + stock_record("X", -1),
                                [this] { Consolide_Stock(files_, "*.STO", 0); }});
}

// An append that fails half way on a share that then refuses to cut the day
// journal back: the marker stays, and the file is kept.
class StuckAppend : public PlatformWrapper {
public:
    StuckAppend() : PlatformWrapper(platform()), scope_(*this) {}
    std::FILE* open_file(const std::string& path, const char* mode) override {
        std::FILE* stream = PlatformWrapper::open_file(path, mode);
        if (path.ends_with("14-12-26.LGN") && std::string(mode) == "ab") journal_ = stream;
        return stream;
    }
    bool write_file(std::FILE* stream, const void* data, std::size_t size) override {
        if (stream == journal_ && ++journal_writes_ == 2) return false;
        return PlatformWrapper::write_file(stream, data, size);
    }
    bool truncate_file(const std::string&, std::int64_t) override { return false; }

private:
    std::FILE* journal_ = nullptr;
    int journal_writes_ = 0;
    ScopedPlatform scope_;
};

TEST_F(CrashRecovery, AnAppendNotYetTakenBackIsTakenBackBeforeTheFileIsCheckedAgain) {
    const std::string before = journal_record(lgn_layout, 1, "T1");
    std::string lgn;
    // More than one copy chunk: the append takes two writes.
    for (std::uint32_t i = 0; i < 100; ++i) lgn += journal_record(lgn_layout, 100 + i, "T");
    write_file(day_journal(), before);
    receive("1-14-12-26-1.LGN", lgn);
    {
        StuckAppend stuck;
        Add_Journaux(files_, "*.LGN");
    }
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_EQ(read_file(received("1-14-12-26-1.LGN")), lgn);
    EXPECT_GT(fs::file_size(day_journal()), before.size());

    // Checked against the part append, the file would be refused and lost.
    Add_Journaux(files_, "*.LGN");
    EXPECT_EQ(read_file(day_journal()), before + lgn);
    EXPECT_FALSE(fs::exists(received("1-14-12-26-1.LGN")));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(CrashRecovery, ATableRecordCutOffAnywhereIsAppliedOnce) {
    Table paid = table("T2");
    paid.set_text(Table::Etat, "Paid");
    const std::string t3 = plan_bytes({table("T3")});
    const auto apply = [this] { Maj_Plan7(files_, "*.INF"); };
    expect_survives_every_kill({"update in place", "T.INF", plan_bytes({paid}), plan(),
                                plan_bytes({table("T1"), table("T2")}), plan_bytes({table("T1"), paid}), apply},
                               true);
    expect_survives_every_kill({"add into a free slot", "T.INF", t3, plan(), plan_bytes({table("T1"), free_slot()}),
                                plan_bytes({table("T1"), table("T3")}), apply},
                               true);
    expect_survives_every_kill({"add at the end", "T.INF", t3, plan(), plan_bytes({table("T1")}),
                                plan_bytes({table("T1"), table("T3")}), apply},
                               true);
    expect_survives_every_kill({"add to a missing plan", "T.INF", t3, plan(), "", t3, apply});
    Table closed = table("T1");
    closed.set_number(Table::Statut, -1);
    expect_survives_every_kill({"removal, the records after it moving up", "T.INF", plan_bytes({closed}), plan(),
                                plan_bytes({table("T1"), table("T2"), table("T3")}),
                                plan_bytes({table("T2"), table("T3")}), apply},
                               true);
}

// A process killed as it deletes the received file whose change it has
// just committed: the moment after the change is whole on the disk.
class KillAtDeleteOf : public PlatformWrapper {
public:
    explicit KillAtDeleteOf(std::string name) : PlatformWrapper(platform()), name_(std::move(name)), scope_(*this) {}
    bool delete_file(const std::string& path) override {
        if (path.ends_with(name_)) throw SimulatedKill{};
        return PlatformWrapper::delete_file(path);
    }

private:
    std::string name_;
    ScopedPlatform scope_;
};

// Killed after its change was committed, before its received file was
// deleted; the point-of-sale program then wrote the file: the restart deletes
// the received file and never makes the change again over what the till
// wrote.
TEST_F(CrashRecovery, AChangeCommittedBeforeAKillIsNeverMadeAgain) {
    Table closed = table("T2");
    closed.set_text(Table::Etat, "Closed");
    Table removal = table("T1");
    removal.set_number(Table::Statut, -1);
    Table paid = table("T2");
    paid.set_text(Table::Etat, "Paid");
    const auto apply_plan = [this] { Maj_Plan7(files_, "*.INF"); };
    const Work cases[] = {
        // The till sells one more: 10, less the 3 received, less 1.
        {"stock", "1.STO", stock_record("A", 3), stock_file(), stock_record("A", 10), stock_record("A", 6),
         [this] { Consolide_Stock(files_, "*.STO", 0); }},
        // The till closes the table the handheld had updated.
        {"table update", "T.INF", plan_bytes({paid}), plan(), plan_bytes({table("T1"), table("T2")}),
         plan_bytes({table("T1"), closed}), apply_plan},
        // The till opens again the table the handheld had closed.
        {"table removal", "T.INF", plan_bytes({removal}), plan(), plan_bytes({table("T1"), table("T2")}),
         plan_bytes({table("T2"), table("T1")}), apply_plan},
    };
    for (const Work& work : cases) {
        lay_out(work);
        fs::remove_all(installation_.server() / "Rejected");
        {
            KillAtDeleteOf kill(work.received_name);
            EXPECT_THROW(work.run(), SimulatedKill) << work.what;
        }
        EXPECT_TRUE(fs::exists(marker())) << work.what;
        write_file(work.target, work.target_after);  // the till's write
        fs::remove(exchange() / "Log_Pocket.log");
        EXPECT_TRUE(recover_interrupted_change(reject_file)) << work.what;
        work.run();
        EXPECT_EQ(read_file(work.target), work.target_after) << work.what;
        EXPECT_FALSE(fs::exists(received(work.received_name))) << work.what;
        EXPECT_FALSE(fs::exists(rejected(work.received_name))) << work.what;
        EXPECT_FALSE(fs::exists(marker())) << work.what;
    }
}

// Records what a power cut could undo: deletes, and the pushes of folders'
// entries to the disk.
class FolderSyncs : public PlatformWrapper {
public:
    FolderSyncs() : PlatformWrapper(platform()), scope_(*this) {}
    bool delete_file(const std::string& path) override {
        events.push_back("delete " + path.substr(path.find_last_of("\\/") + 1));
        return PlatformWrapper::delete_file(path);
    }
    bool sync_folder(const std::string& path) override {
        events.push_back("sync " + path.substr(path.find_last_of("\\/") + 1));
        return PlatformWrapper::sync_folder(path);
    }
    std::vector<std::string> events;

private:
    ScopedPlatform scope_;
};

// The received file's deletion is on the disk before the marker goes: after
// a power cut the file could come back without its marker, and be applied
// a second time.
TEST_F(CrashRecovery, AReceivedFileIsGoneForGoodBeforeItsMarkerGoes) {
    write_file(stock_file(), stock_record("A", 10));
    receive("1.STO", stock_record("A", 3));
    FolderSyncs syncs;
    Consolide_Stock(files_, "*.STO", 0);
    const auto at = [&](const std::string& event) {
        return std::find(syncs.events.begin(), syncs.events.end(), event) - syncs.events.begin();
    };
    ASSERT_LT(at("delete 1.STO"), static_cast<long>(syncs.events.size()));
    EXPECT_LT(at("delete 1.STO"), at("sync 0012AB"));
    EXPECT_LT(at("sync 0012AB"), at("delete CHANGE.UND"));
}

// Markers as a cut-off run leaves them, settled at start-up.
class MarkerAtStart : public CrashRecovery {
protected:
    PendingChange change_of(const std::string& received_name, const std::string& target) const {
        return records_change(installation_.data_prefix() + "_Receive_Pocket\\0012AB\\" + received_name, "0012AB",
                              installation_.data_prefix() + target, 0, 0);
    }
    PendingChange stock_change(std::vector<RecordChange> records) const {
        PendingChange change = change_of("1.STO", "STOCK\\STOCKS.DAT");
        change.record_size = 234;
        change.records = std::move(records);
        return change;
    }
    PendingChange plan_change() const { return change_of("T.INF", "TBL\\PLAN7.INF"); }
    PendingChange journal_change(std::int32_t length_before, std::size_t appended) const {
        PendingChange change = change_of("1-14-12-26-1.LGN", "RESULT\\26\\12\\14-12-26.LGN");
        change.length_before = length_before;
        change.end_from = std::max(length_before, 0);
        change.length_after = change.end_from + static_cast<std::int32_t>(appended);
        change.added_is_received = true;
        return change;
    }
    static RecordChange record_change(std::int32_t position, const std::string& before, const std::string& after) {
        return {position, {before.begin(), before.end()}, {after.begin(), after.end()}};
    }
    // A record of which a write cut off left the first `at` bytes of one
    // version and the rest of the other.
    static std::string torn(const std::string& first, const std::string& rest, std::size_t at) {
        return first.substr(0, at) + rest.substr(at);
    }
};

// A record that holds its new bytes, or bytes of its new and its old ones as
// a write or a putting back cut off leaves it, gets its old bytes back, and
// the received file is handled again. A record the point-of-sale program
// changed since keeps what it holds: its write wins, the others are put
// back, and the received file goes to Rejected, never applied over it.
TEST_F(MarkerAtStart, ARecordIsPutBackUnlessThePointOfSaleChangedItSince) {
    // 300 and 7 differ in both bytes of the quantity, at 147 and 148.
    const std::string d_old = stock_record("D", 300), d_new = stock_record("D", 7);
    const auto stock_marker = [&] {
        ASSERT_TRUE(write_undo_marker(stock_change({record_change(0, stock_record("A", 10), stock_record("A", 7)),
                                                    record_change(1, stock_record("B", 10), stock_record("B", 7)),
                                                    record_change(2, d_old, d_new), record_change(3, d_old, d_new)})));
    };
    const std::string torn_stock = torn(d_new, d_old, 148) + torn(d_old, d_new, 148);
    receive("1.STO", stock_record("A", 3));
    write_file(stock_file(), stock_record("A", 7) + stock_record("B", 7) + torn_stock);
    stock_marker();
    recover_interrupted_change(reject_file);
    EXPECT_EQ(read_file(stock_file()), stock_record("A", 10) + stock_record("B", 10) + d_old + d_old);
    EXPECT_TRUE(fs::exists(received("1.STO")));
    EXPECT_FALSE(fs::exists(marker()));

    write_file(stock_file(), stock_record("A", 7) + stock_record("B", 42) + torn_stock);
    stock_marker();
    recover_interrupted_change(reject_file);
    EXPECT_EQ(read_file(stock_file()), stock_record("A", 10) + stock_record("B", 42) + d_old + d_old);
    EXPECT_FALSE(fs::exists(received("1.STO")));
    EXPECT_EQ(read_file(rejected("1.STO")), stock_record("A", 3));
    EXPECT_FALSE(fs::exists(marker()));

    Table paid_t2 = table("T2"), paid_t5 = table("T5"), closed_t5 = table("T5");
    paid_t2.set_text(Table::Etat, "Paid");
    paid_t5.set_text(Table::Etat, "Paid");
    closed_t5.set_text(Table::Etat, "Closed");
    const std::string t2 = plan_bytes({table("T2")}), t5 = plan_bytes({table("T5")});
    receive("T.INF", plan_bytes({paid_t2}));
    // Cut off inside the state: "Pa" of the new one, "en" of the old one.
    write_file(plan(), torn(plan_bytes({paid_t2}), t2, Table::Etat.offset + 2) + plan_bytes({closed_t5}));
    PendingChange change = plan_change();
    change.record_size = static_cast<std::int32_t>(Table::size);
    change.records = {record_change(0, t2, plan_bytes({paid_t2})), record_change(1, t5, plan_bytes({paid_t5}))};
    ASSERT_TRUE(write_undo_marker(change));
    recover_interrupted_change(reject_file);
    EXPECT_EQ(read_file(plan()), t2 + plan_bytes({closed_t5}));
    EXPECT_FALSE(fs::exists(received("T.INF")));
    EXPECT_TRUE(fs::exists(rejected("T.INF")));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(MarkerAtStart, WithTheReceivedFileGoneOnlyTheMarkerGoes) {
    write_file(stock_file(), stock_record("A", 7));
    receive("1.STO", stock_record("A", 3));
    ASSERT_TRUE(write_undo_marker(stock_change({record_change(0, stock_record("A", 10), stock_record("A", 7))})));
    fs::remove(received("1.STO"));
    recover_interrupted_change(reject_file);
    EXPECT_EQ(read_file(stock_file()), stock_record("A", 7));
    EXPECT_FALSE(fs::exists(marker()));
}

// Cutting the day journal back would lose records someone else wrote: it
// grew beyond what the change could have left, or it holds other records
// where the change appended, or though the change found none (a search that
// failed hid it). Merged again, the file would be appended over what is left
// of its change.
TEST_F(MarkerAtStart, AnAppendThatCannotBeTakenBackSendsItsFileToRejected) {
    struct Case {
        const char* why;
        std::int32_t length_before;
        std::string journal;
    };
    const std::string lgn = journal_record(lgn_layout, 7, "T7") + journal_record(lgn_layout, 8, "T8");
    const Case cases[] = {{"grew beyond the change", 654, std::string(5 * 654, 'j')},
                          {"other records where it appended", 654,
                           journal_record(lgn_layout, 1, "T1") + journal_record(lgn_layout, 2, "T2")},
                          {"not made by the change", -1, journal_record(lgn_layout, 1, "T1")}};
    for (const Case& c : cases) {
        fs::remove_all(installation_.server() / "Rejected");
        receive("1-14-12-26-1.LGN", lgn);
        write_file(day_journal(), c.journal);
        ASSERT_TRUE(write_undo_marker(journal_change(c.length_before, lgn.size())));
        recover_interrupted_change(reject_file);
        EXPECT_EQ(read_file(day_journal()), c.journal) << c.why;
        EXPECT_FALSE(fs::exists(received("1-14-12-26-1.LGN"))) << c.why;
        EXPECT_EQ(read_file(rejected("1-14-12-26-1.LGN")), lgn) << c.why;
        EXPECT_FALSE(fs::exists(marker())) << c.why;
    }
}

// The point-of-sale program wrote the plan since a table was added at its
// end: cutting it back would lose what it wrote, and the record applied
// again would be applied over it. Its write stands; the record goes to
// Rejected.
TEST_F(MarkerAtStart, AnAddedTableThePointOfSaleWroteOverGoesToRejected) {
    struct Case {
        const char* why;
        std::vector<Table> held;
    };
    const Case cases[] = {
        {"another table where it was added", {table("T1"), table("T9")}},
        {"a table added after it", {table("T1"), table("T3"), table("T9")}},
    };
    const std::string t3 = plan_bytes({table("T3")});
    for (const Case& c : cases) {
        fs::remove_all(installation_.server() / "Rejected");
        receive("T.INF", t3);
        testing::write_plan(plan(), c.held);
        PendingChange change = plan_change();
        change.length_before = static_cast<std::int32_t>(Table::size);
        change.end_from = change.length_before;
        change.length_after = static_cast<std::int32_t>(2 * Table::size);
        change.added.assign(t3.begin(), t3.end());
        ASSERT_TRUE(write_undo_marker(change));
        recover_interrupted_change(reject_file);
        EXPECT_EQ(read_file(plan()), plan_bytes(c.held)) << c.why;
        EXPECT_FALSE(fs::exists(received("T.INF"))) << c.why;
        EXPECT_EQ(read_file(rejected("T.INF")), t3) << c.why;
        EXPECT_FALSE(fs::exists(marker())) << c.why;
    }
}

// A share that refuses to cut a file back.
class RefusedCut : public PlatformWrapper {
public:
    RefusedCut() : PlatformWrapper(platform()), scope_(*this) {}
    bool truncate_file(const std::string&, std::int64_t) override { return false; }

private:
    ScopedPlatform scope_;
};

// A change whose taking back fails is neither handled again nor sent away:
// its marker stays, and every further change waits for it, whatever file it
// is about to change.
TEST_F(MarkerAtStart, AChangeNotYetTakenBackHoldsEveryFurtherChange) {
    const std::string before = journal_record(lgn_layout, 1, "T1");
    const std::string lgn = journal_record(lgn_layout, 7, "T7") + journal_record(lgn_layout, 8, "T8");
    write_file(day_journal(), before + lgn.substr(0, 700));
    receive("1-14-12-26-1.LGN", lgn);
    ASSERT_TRUE(write_undo_marker(journal_change(static_cast<std::int32_t>(before.size()), lgn.size())));
    testing::write_plan(plan(), {table("T1")});
    receive("T.INF", plan_bytes({table("T3")}));
    write_file(stock_file(), stock_record("A", 10));
    receive("1.STO", stock_record("A", 3));
    {
        RefusedCut refused;
        EXPECT_FALSE(recover_interrupted_change(reject_file));
        Maj_Plan7(files_, "*.INF");
        Consolide_Stock(files_, "*.STO", 0);
        Add_Journaux(files_, "*.LGN");
    }
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_EQ(read_file(received("1-14-12-26-1.LGN")), lgn);
    EXPECT_FALSE(fs::exists(rejected("1-14-12-26-1.LGN")));
    EXPECT_EQ(read_file(day_journal()), before + lgn.substr(0, 700));
    EXPECT_EQ(read_file(plan()), plan_bytes({table("T1")}));
    EXPECT_EQ(read_file(stock_file()), stock_record("A", 10));

    Consolide_Stock(files_, "*.STO", 0);
    Maj_Plan7(files_, "*.INF");
    Add_Journaux(files_, "*.LGN");
    EXPECT_EQ(read_file(day_journal()), before + lgn);
    EXPECT_EQ(read_file(plan()), plan_bytes({table("T1"), table("T3")}));
    EXPECT_EQ(read_file(stock_file()), stock_record("A", 7));
    EXPECT_TRUE(fs::is_empty(handheld_path()));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(MarkerAtStart, AMarkerCutShortAnnouncedNothingAndGoes) {
    write_file(stock_file(), stock_record("A", 7));
    receive("1.STO", stock_record("A", 3));
    ASSERT_TRUE(write_undo_marker(stock_change({record_change(0, stock_record("A", 10), stock_record("A", 7))})));
    fs::resize_file(marker(), fs::file_size(marker()) - 1);
    recover_interrupted_change(reject_file);
    EXPECT_EQ(read_file(stock_file()), stock_record("A", 7));
    EXPECT_TRUE(fs::exists(received("1.STO")));
    EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
}  // namespace pocket
