#include "tables/table_updates.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handheld/intake.h"
#include "handheld/plan_copies.h"
#include "handheld/rejected.h"
#include "installation/message_texts.h"
#include "platform/platform.h"
#include "shared/undo_marker.h"
#include "support/file_faults.h"
#include "support/installation.h"
#include "support/table_records.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::free_slot;
using testing::names_of;
using testing::read_file;
using testing::read_plan;
using testing::table;
using testing::write_file;
using testing::write_plan;

Table removal(const std::string& name, int point = 1, int place = 1) {
    Table record = table(name, point, place);
    record.set_number(Table::Statut, -1);
    return record;
}

// Every open of the plan fails once before it succeeds, as while the
// point-of-sale program holds it.
class HeldPlan : public PlatformWrapper {
public:
    HeldPlan() : PlatformWrapper(platform()), scope_(*this) {}
    std::FILE* open_file(const std::string& path, const char* mode) override {
        if (path.ends_with("TBL\\PLAN7.INF") && (held_ = !held_)) {
            ++refused;
            return nullptr;
        }
        return PlatformWrapper::open_file(path, mode);
    }
    int refused = 0;

private:
    bool held_ = false;
    ScopedPlatform scope_;
};

// Deleting the named file fails, as while another program holds it.
class UndeletableFile : public PlatformWrapper {
public:
    explicit UndeletableFile(std::string suffix) : PlatformWrapper(platform()), suffix_(std::move(suffix)), scope_(*this) {}
    bool delete_file(const std::string& path) override {
        return !path.ends_with(suffix_) && PlatformWrapper::delete_file(path);
    }

private:
    std::string suffix_;
    ScopedPlatform scope_;
};

// The disk fills up while the plan's record is written: the undo marker
// gets through, the record only in part, and nothing after it.
class DiskFullAtThePlan : public PlatformWrapper {
public:
    DiskFullAtThePlan() : PlatformWrapper(platform()), scope_(*this) {}
    std::FILE* open_file(const std::string& path, const char* mode) override {
        std::FILE* stream = PlatformWrapper::open_file(path, mode);
        if (path.ends_with("TBL\\PLAN7.INF")) plan_ = stream;
        return stream;
    }
    bool write_file(std::FILE* stream, const void* data, std::size_t size) override {
        if (full_) return false;
        if (stream != plan_) return PlatformWrapper::write_file(stream, data, size);
        full_ = true;
        PlatformWrapper::write_file(stream, data, 100);
        return false;
    }

private:
    std::FILE* plan_ = nullptr;
    bool full_ = false;
    ScopedPlatform scope_;
};

class TableUpdates : public ::testing::Test {
protected:
    TableUpdates() {
        testing::write_language_file(installation_.server() / "Francais.lgn", {{114, "Occupied"}});
        language_number = 0;
        reset_message_texts();
        fs::create_directories(handheld());
        fs::create_directories(installation_.data() / "TBL");
    }

    fs::path exchange() const { return installation_.data() / "_Receive_Pocket"; }
    fs::path handheld() const { return exchange() / "0012AB"; }
    fs::path plan() const { return installation_.data() / "TBL" / "PLAN7.INF"; }
    fs::path marker() const { return installation_.server() / "Undo" / "CHANGE.UND"; }
    std::vector<Table> stored() const { return read_plan(plan()); }

    void receive(const std::string& file, const Table& record) const {
        write_file(handheld() / file, testing::plan_bytes({record}));
    }
    // One received record applied as a transfer's would be.
    void apply(const Table& record) const {
        receive("T.INF", record);
        Maj_Plan7(files_, "*.INF");
        EXPECT_FALSE(fs::exists(handheld() / "T.INF"));
    }
    bool received_left() const {
        for (const auto& item : fs::directory_iterator(handheld())) {
            if (item.path().extension() == ".INF") return true;
        }
        return false;
    }

    HandheldFiles files_{"0012AB", ""};
    testing::Installation installation_;
};

TEST_F(TableUpdates, UpdateInPlaceKeepsTheStoredIdentAndTakesEverythingElse) {
    Table stored_t5 = table("T5", 1, 2);
    stored_t5.set_text(Table::Ident, "A");
    write_plan(plan(), {table("T1"), stored_t5});

    Table received = table("T5", 1, 2);
    received.set_text(Table::Ident, "B");
    received.set_text(Table::Etat, "Paid");
    received.set_number(Table::NbCouv, 4);
    received.bytes[44] = 0xAA;  // an unnamed field
    apply(received);

    Table expected = received;
    expected.set_text(Table::Ident, "A");
    ASSERT_EQ(stored().size(), 2u);
    EXPECT_EQ(stored()[0].bytes, table("T1").bytes);
    EXPECT_EQ(stored()[1].bytes, expected.bytes);
    // The change is staged for the handhelds.
    EXPECT_EQ(read_file(exchange() / "PLAN7.pkt"), read_file(plan()));
    EXPECT_EQ(read_file(exchange() / "999.new"), std::string("JETON\0", 6));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(TableUpdates, ATableNotHeldExactlyIsAdded) {
    // t5 is not T5 to the exact look-up; T5 at another place is another table.
    write_plan(plan(), {table("T5", 1, 2)});
    apply(table("t5", 1, 2));
    apply(table("T5", 1, 3));
    EXPECT_EQ(names_of(stored()), (std::vector<std::string>{"T5", "t5", "T5"}));
    EXPECT_EQ(stored()[0].bytes, table("T5", 1, 2).bytes);
    EXPECT_EQ(stored()[2].number(Table::Num_Lieu), 3);
}

TEST_F(TableUpdates, AnAddTakesTheFirstFreeSlotElseGoesAtTheEnd) {
    write_plan(plan(), {table("T1"), free_slot(), table("T2"), free_slot()});
    apply(table("T3"));
    apply(table("T4"));
    apply(table("T6"));
    EXPECT_EQ(names_of(stored()), (std::vector<std::string>{"T1", "T3", "T2", "T4", "T6"}));
    // An added record keeps the handheld's own Ident, whatever the plan holds.
    EXPECT_EQ(stored()[1].bytes, table("T3").bytes);
}

TEST_F(TableUpdates, AnAddAfterAPartialRecordStaysOnTheRecordBoundary) {
    write_file(plan(), testing::plan_bytes({table("T1")}) + "partial");
    apply(table("T2"));
    EXPECT_EQ(read_file(plan()), testing::plan_bytes({table("T1"), table("T2")}));
}

TEST_F(TableUpdates, AMissingPlanIsCreatedByAnAdd) {
    fs::remove_all(installation_.data() / "TBL");
    fs::create_directories(installation_.data() / "TBL");
    apply(table("T1"));
    EXPECT_EQ(read_file(plan()), testing::plan_bytes({table("T1")}));
}

TEST_F(TableUpdates, RemovalDropsEveryRecordOfTheTable) {
    write_plan(plan(), {table("T5", 1, 2), table("T1"), table("t5", 1, 2), table("T5", 1, 3), table("T5", 2, 2)});
    apply(removal("T5", 1, 2));
    EXPECT_EQ(read_plan(plan()).size(), 3u);
    EXPECT_EQ(read_file(plan()), testing::plan_bytes({table("T1"), table("T5", 1, 3), table("T5", 2, 2)}));

    // A table the plan does not hold: the plan stays as it was.
    const std::string before = read_file(plan());
    apply(removal("T9"));
    EXPECT_EQ(read_file(plan()), before);
    EXPECT_EQ(read_file(exchange() / "PLAN7.pkt"), before);
}

TEST_F(TableUpdates, RemovalWithoutAPlanStagesAnEmptyPlan) {
    apply(removal("T1"));
    EXPECT_FALSE(fs::exists(plan()));
    EXPECT_EQ(read_file(exchange() / "PLAN7.pkt"), "");
    EXPECT_TRUE(fs::exists(exchange() / "999.new"));
}

TEST_F(TableUpdates, OnlyTheExactStateXXTakesTheLanguagesText) {
    const std::pair<const char*, const char*> states[] = {{"XX", "Occupied"}, {"xx", "xx"}, {"XX ", "XX "}, {"XXX", "XXX"}};
    for (const auto& [received, kept] : states) {
        write_plan(plan(), {table("T1")});
        Table record = table("T1");
        record.set_text(Table::Etat, received);
        apply(record);
        EXPECT_EQ(stored()[0].text(Table::Etat), kept) << received;
    }
}

TEST_F(TableUpdates, AFileShorterThanARecordIsRejectedAndChangesNothing) {
    write_plan(plan(), {table("T1")});
    write_file(handheld() / "SHORT.INF", std::string(Table::size - 1, 'x'));
    Maj_Plan7(files_, "*.INF");
    EXPECT_EQ(read_file(plan()), testing::plan_bytes({table("T1")}));
    EXPECT_FALSE(fs::exists(handheld() / "SHORT.INF"));
    EXPECT_EQ(read_file(installation_.server() / "Rejected" / "0012AB" / "SHORT.INF"), std::string(Table::size - 1, 'x'));
    EXPECT_FALSE(fs::exists(exchange() / "999.new"));
}

TEST_F(TableUpdates, WithoutReceivedRecordsNoTokenIsTaken) {
    fs::remove_all(installation_.data() / "TBL");
    Maj_Plan7(files_, "*.INF");
    // The table-folder token would have created the folder.
    EXPECT_FALSE(fs::exists(installation_.data() / "TBL"));
    EXPECT_TRUE(fs::is_empty(exchange() / "0012AB"));
}

TEST_F(TableUpdates, EveryOpenOfAHeldPlanIsWaitedFor) {
    write_plan(plan(), {table("T1"), free_slot(), table("T2"), table("T3")});
    HeldPlan held;
    apply(table("T1"));    // look-up and update
    apply(table("T4"));    // look-up, free slot and add
    apply(removal("T2"));  // removal
    EXPECT_GT(held.refused, 0);
    EXPECT_EQ(names_of(stored()), (std::vector<std::string>{"T1", "T4", "T3"}));
    EXPECT_FALSE(received_left());
}

// The add stands once committed; the file that could not be deleted is
// deleted by the committed marker later, never applied a second time, and
// the marker holds every other change until then.
TEST_F(TableUpdates, ARecordWhoseFileCannotBeDeletedIsNotAppliedTwice) {
    write_plan(plan(), {table("T5")});
    receive("T.INF", table("t5"));
    {
        UndeletableFile held("0012AB\\T.INF");
        Maj_Plan7(files_, "*.INF");
    }
    EXPECT_EQ(read_file(plan()), testing::plan_bytes({table("T5"), table("t5")}));
    EXPECT_TRUE(fs::exists(handheld() / "T.INF"));
    EXPECT_TRUE(fs::exists(marker()));
    receive("U.INF", table("T6"));
    {
        UndeletableFile held("0012AB\\T.INF");
        Maj_Plan7(files_, "*.INF");
    }
    EXPECT_EQ(read_file(plan()), testing::plan_bytes({table("T5"), table("t5")}));
    EXPECT_TRUE(fs::exists(handheld() / "U.INF"));
    Maj_Plan7(files_, "*.INF");
    EXPECT_EQ(read_file(plan()), testing::plan_bytes({table("T5"), table("t5"), table("T6")}));
    EXPECT_FALSE(received_left());
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(TableUpdates, AFullDiskLeavesTheRecordForALaterPassAndThePlanWhole) {
    write_plan(plan(), {table("T1"), table("T2")});
    Table record = table("T2");
    record.set_text(Table::Etat, "Paid");
    receive("T.INF", record);
    {
        DiskFullAtThePlan disk;
        Maj_Plan7(files_, "*.INF");
    }
    // Nor could the torn record be put back: the marker holds every change
    // until it is.
    EXPECT_TRUE(fs::exists(handheld() / "T.INF"));
    EXPECT_TRUE(fs::exists(marker()));
    Maj_Plan7(files_, "*.INF");
    EXPECT_EQ(read_file(plan()), testing::plan_bytes({table("T1"), record}));
    EXPECT_FALSE(received_left());
    EXPECT_FALSE(fs::exists(marker()));
}

// Batches whose result does not depend on the order the directory search
// gives their files in.
struct Batch {
    const char* name;
    std::vector<Table> plan;
    std::vector<Table> received;
};

std::vector<Batch> batches() {
    Table paid = table("T1");
    paid.set_text(Table::Etat, "Paid");
    Table busy = table("T6");
    busy.set_text(Table::Etat, "XX");
    return {
        {"update, add into a free slot, removal", {table("T1"), free_slot(), table("T2"), table("T6")},
         {paid, table("T3"), removal("T2")}},
        {"add at the end, update", {table("T1"), table("T6")}, {table("T9"), busy}},
        {"add to a missing plan", {}, {table("T1")}},
    };
}

TEST_F(TableUpdates, AKillAtAnyChangeLeavesEveryRecordAppliedOnceAfterARestart) {
    for (const Batch& batch : batches()) {
        const auto set_up = [&] {
            fs::remove_all(installation_.data() / "TBL");
            fs::remove_all(exchange());
            fs::create_directories(handheld());
            fs::create_directories(installation_.data() / "TBL");
            if (!batch.plan.empty()) write_plan(plan(), batch.plan);
            for (std::size_t i = 0; i < batch.received.size(); ++i) {
                receive("R" + std::to_string(i) + ".INF", batch.received[i]);
            }
        };
        set_up();
        Maj_Plan7(files_, "*.INF");
        const std::string expected = read_file(plan());

        for (int k = 1;; ++k) {
            set_up();
            bool finished = false;
            {
                testing::KillAfterChanges kill(k);
                try {
                    Maj_Plan7(files_, "*.INF");
                    finished = true;
                } catch (const testing::SimulatedKill&) {
                }
            }
            // The restart: start-up takes back what was cut short and
            // publishes the plan as it stands, and the handheld's next
            // transfer has the rest applied.
            recover_interrupted_change(reject_file);
            publish_plan_at_start();
            Maj_Plan7(files_, "*.INF");
            ASSERT_EQ(read_file(plan()), expected) << batch.name << ", killed at change " << k;
            ASSERT_FALSE(received_left()) << batch.name << ", killed at change " << k;
            ASSERT_EQ(read_file(exchange() / "PLAN7.pkt"), expected) << batch.name << ", killed at change " << k;
            ASSERT_FALSE(fs::exists(marker()));
            if (finished) break;
        }
    }
}

}  // namespace
}  // namespace pocket
