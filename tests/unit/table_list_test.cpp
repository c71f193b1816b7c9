#include "tables/table_list.h"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/installation.h"
#include "support/table_records.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::free_slot;
using testing::names_of;
using testing::read_plan;
using testing::table;
using testing::write_plan;

struct NameOrder {
    const char* a;
    const char* b;
    int order;
};

TEST(CompTable, OrdersNamesAsTheHandheldsListThem) {
    const NameOrder cases[] = {
        {"2", "10", -1},           // both begin with a digit: numbers
        {"10", "9", 1},            {"9", "100", -1},
        {"12-1", "12-2", -1},      // read as 12.1 and 12.2
        {"12-10", "12-1", 0},      // 12.10 and 12.1: one number, different texts
        {"12-1", "12-10", 0},      {"TABLE0001", "TABLE0002", 0},  // only 8 characters count
        {"BAR", "TERRASSE", -1},   {"9", "A", -1},  // a digit against a letter: bytes
        {"A", "a", -1},            {"T5", "t5", -1},
        {"1E2", "99", 1},          // an exponent belongs to the number
        {"1e", "1E", 0},           // an exponent without digits does not
        {"12A", "12a", 0},         // equal numbers, equal without case
        {"12A", "12B", 0},         // equal numbers, different texts
        {"0x1A", "0x1B", 0},       // no hexadecimal: both read as 0
        {"1.5", "1-5", 0},         {"5", "5", 0},
        {"\xE9t\xE9", "z", 1},     // bytes compare unsigned
        {"", "A", -1},             {"1e99999", "9", 1},
    };
    for (const NameOrder& c : cases) {
        EXPECT_EQ(Comp_Table(c.a, c.b), c.order) << c.a << " vs " << c.b;
    }
}

TEST(CompTable, EntriesOrderByPlaceFirstWhateverThePoint) {
    SortEntry a{0, 1, "Z"};
    SortEntry b{1, 2, "A"};
    EXPECT_EQ(compare_entries(a, b), -1);
    EXPECT_EQ(compare_entries(b, a), 1);
    b.Num_Lieu = 1;
    EXPECT_EQ(compare_entries(a, b), 1);
}

class TriTable : public ::testing::Test {
protected:
    fs::path source() const { return folder_.path() / "PLAN.INF"; }
    fs::path output() const { return folder_.path() / "PLAN.TMP"; }
    int sort() const { return _Tri_Table(source().string(), output().string()); }

    testing::TempFolder folder_;
};

TEST_F(TriTable, SortsByPlaceThenName) {
    write_plan(source(), {table("B", 1, 2), table("Z", 1, 1), table("A", 2, 2)});
    ASSERT_EQ(sort(), 1);
    const auto sorted = read_plan(output());
    EXPECT_EQ(names_of(sorted), (std::vector<std::string>{"Z", "A", "B"}));
    // Whole records, byte for byte.
    EXPECT_EQ(sorted[0].bytes, table("Z", 1, 1).bytes);
}

TEST_F(TriTable, ReadsNamesThatBeginWithADigitAsNumbers) {
    write_plan(source(), {table("10"), table("9"), table("100")});
    ASSERT_EQ(sort(), 1);
    EXPECT_EQ(names_of(read_plan(output())), (std::vector<std::string>{"9", "10", "100"}));
}

TEST_F(TriTable, LeavesOutFreeSlotsAndDirectTables) {
    write_plan(source(), {table("DIRECT 1"), free_slot(), table("T1"), table("direct"), table("Directeur"),
                          table("DIREC")});
    ASSERT_EQ(sort(), 1);
    EXPECT_EQ(names_of(read_plan(output())), (std::vector<std::string>{"DIREC", "T1"}));
}

TEST_F(TriTable, WritesNothingWhenNothingIsListed) {
    // 1,238 bytes: two free slots.
    write_plan(source(), {free_slot(), free_slot()});
    EXPECT_EQ(sort(), 0);
    EXPECT_FALSE(fs::exists(output()));

    testing::write_file(source(), "");
    EXPECT_EQ(sort(), 0);
    fs::remove(source());
    EXPECT_EQ(sort(), 0);
    EXPECT_FALSE(fs::exists(output()));
}

// A plain binary heap, counted from 0: the order in which it gives back
// records that compare equal is the one the handhelds have always shown.
std::vector<int> reference_heap_order(const std::vector<Table>& records) {
    std::vector<SortEntry> heap;
    for (int position = 0; position < static_cast<int>(records.size()); ++position) {
        const Table& record = records[position];
        const std::string name = record.text(Table::Nom_Table);
        if (name.empty() || equal_fold_case(name.substr(0, 6), "DIRECT")) continue;
        SortEntry entry{position, record.number(Table::Num_Lieu), {}};
        name.copy(entry.name, sizeof entry.name - 1);
        heap.push_back(entry);
        for (std::size_t i = heap.size() - 1; i > 0 && compare_entries(heap[(i - 1) / 2], heap[i]) > 0; i = (i - 1) / 2) {
            std::swap(heap[(i - 1) / 2], heap[i]);
        }
    }
    std::vector<int> order;
    while (!heap.empty()) {
        order.push_back(heap.front().position);
        heap.front() = heap.back();
        heap.pop_back();
        std::size_t i = 0;
        for (;;) {
            const std::size_t left = 2 * i + 1;
            const std::size_t right = left + 1;
            if (left >= heap.size()) break;
            const std::size_t child =
                right < heap.size() && compare_entries(heap[right], heap[left]) < 0 ? right : left;
            if (compare_entries(heap[i], heap[child]) <= 0) break;
            std::swap(heap[i], heap[child]);
            i = child;
        }
    }
    return order;
}

TEST_F(TriTable, LargeRandomPlanComesOutAsTheReferenceHeapGivesIt) {
    // Few places and names, many of them equal to the list: the order of
    // equal records is what this checks.
    const char* const names[] = {"1",    "2",  "10",    "12-1",      "12-10",     "12.1", "A",      "a",
                                 "B",    "b",  "T5",    "TABLE0001", "TABLE0002", "9",    "DIRECT", "direct 2",
                                 "1e1",  "",   "Bar 3", "BAR",       "100",       "0x1",  "A-1",    "A.1"};
    std::mt19937 random(20240611);
    std::vector<Table> records;
    for (int i = 0; i < 3000; ++i) {
        const char* name = names[random() % std::size(names)];
        records.push_back(table(name, static_cast<int>(random() % 3), static_cast<int>(random() % 4) - 1));
        records.back().set_number(Table::NbCouv, static_cast<std::int16_t>(i));  // tells equal records apart
    }
    write_plan(source(), records);
    ASSERT_EQ(sort(), 1);

    const auto sorted = read_plan(output());
    const std::vector<int> expected = reference_heap_order(records);
    ASSERT_EQ(sorted.size(), expected.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        ASSERT_EQ(sorted[i].bytes, records[expected[i]].bytes) << "at " << i;
    }
}

class ListeTable : public ::testing::Test {
protected:
    fs::path exchange() const { return installation_.data() / "_Receive_Pocket"; }

    testing::Installation installation_;
};

TEST_F(ListeTable, BuildsTheListFromThePublishedPlanAndLeavesNoHalfList) {
    write_plan(exchange() / "PLAN7.INF", {table("B"), table("A")});
    testing::write_file(exchange() / "Tmp" / "PLAN.TMP", "left by an earlier run");
    EXPECT_EQ(_Liste_Table(), 1);
    EXPECT_EQ(names_of(read_plan(exchange() / "PLAN7.SORT")), (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(fs::exists(exchange() / "Tmp" / "PLAN.TMP"));

    // A plan that lists nothing removes the old list.
    write_plan(exchange() / "PLAN7.INF", {free_slot(), free_slot()});
    EXPECT_EQ(_Liste_Table(), 1);
    EXPECT_FALSE(fs::exists(exchange() / "PLAN7.SORT"));
}

}  // namespace
}  // namespace pocket
