// The table plan seen from outside: handhelds connect, read their copies of
// the published plan, send table records and table files in transfers, and a
// start after a run killed in the middle of a table update.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/server_harness.h"
#include "shared/undo_marker.h"

namespace pocket::e2e {
namespace {

using testing::read_file;
using testing::write_file;

constexpr std::size_t record_size = 619;

// A table record as a handheld sends it: name, Statut, Num_Point, Num_Lieu.
std::string record(const std::string& name, int statut = 0, int point = 1, int place = 1) {
    std::string bytes(record_size, '\0');
    bytes.replace(0, name.size(), name);
    const auto put16 = [&](std::size_t offset, int value) {
        bytes[offset] = static_cast<char>(value & 0xFF);
        bytes[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
    };
    put16(199, statut);
    put16(372, point);
    put16(395, place);
    return bytes;
}

std::string entry(const std::string& name, const std::string& content) {
    return name + '\0' + std::to_string(content.size()) + '\0' + content;
}

class TablePlan : public ::testing::Test {
protected:
    TablePlan() : server_(installation_.server()) {}

    void start() {
        server_.start();
        ASSERT_TRUE(server_.wait_for_command(ServerProcess::ready_command));
    }
    void TearDown() override {
        server_.press_escape();
        EXPECT_EQ(server_.wait(), 0);
    }

    fs::path exchange(const std::string& name) const { return installation_.exchange() / name; }
    fs::path plan() const { return installation_.data() / "TBL" / "PLAN7.INF"; }

    void connect(const std::string& handheld) const {
        write_file(exchange(handheld + ".CXN"), "");
        EXPECT_TRUE(ServerProcess::eventually([&] { return !fs::exists(exchange(handheld + ".CXN")); }));
    }
    // Drops a transfer whole, as a handheld does, and waits until it is taken.
    void send(const std::string& handheld, const std::string& archive) const {
        write_file(exchange(handheld + ".part"), archive);
        fs::rename(exchange(handheld + ".part"), exchange(handheld + ".TRF"));
        EXPECT_TRUE(ServerProcess::eventually([&] { return !fs::exists(exchange(handheld + ".TRF")); }));
    }
    bool holds_copies(const std::string& handheld, const std::string& plan_bytes) const {
        return read_file(exchange(handheld + ".INF")) == plan_bytes && fs::exists(exchange(handheld + ".SORT")) &&
               !fs::exists(exchange(handheld + ".NO"));
    }
    bool holds_marker(const std::string& handheld) const {
        return read_file(exchange(handheld + ".NO")) == "JETON" && !fs::exists(exchange(handheld + ".INF")) &&
               !fs::exists(exchange(handheld + ".SORT"));
    }
    template <typename Condition>
    void eventually(Condition condition, const char* what) const {
        EXPECT_TRUE(ServerProcess::eventually(condition)) << what;
    }

    TestInstallation installation_;
    ServerProcess server_;
};

TEST_F(TablePlan, HandheldsFollowThePlanThroughTheirCopies) {
    write_file(plan(), record("T2") + record("T1"));
    start();
    // The plan is published right after the status window is minimised.
    eventually([&] { return read_file(exchange("PLAN7.SORT")) == record("T1") + record("T2"); }, "sorted list");
    EXPECT_EQ(read_file(exchange("PLAN7.INF")), record("T2") + record("T1"));

    connect("0012AB");
    eventually([&] { return holds_copies("0012AB", record("T2") + record("T1")); }, "copies at connection");
    EXPECT_EQ(read_file(exchange("0012AB.SORT")), record("T1") + record("T2"));

    // A handheld that takes its copy away gets it again.
    fs::remove(exchange("0012AB.INF"));
    eventually([&] { return holds_copies("0012AB", record("T2") + record("T1")); }, "copy restored");

    // A table opened on the handheld reaches the plan and every copy; its
    // table file is stored for the point-of-sale program.
    send("0012AB", entry("T3.INF", record("T3")) + entry("3-1-12.TAB", "table 12"));
    eventually([&] { return holds_copies("0012AB", record("T2") + record("T1") + record("T3")); }, "copies replaced");
    EXPECT_EQ(read_file(plan()), record("T2") + record("T1") + record("T3"));
    EXPECT_EQ(read_file(exchange("0012AB.SORT")), record("T1") + record("T2") + record("T3"));
    EXPECT_EQ(read_file(installation_.data() / "TBL" / "PT3-1" / "12.TAB"), "table 12");

    // Every table closed: the plan is empty and the handheld gets the marker.
    send("0012AB", entry("A.INF", record("T1", -1)) + entry("B.INF", record("T2", -1)) + entry("C.INF", record("T3", -1)));
    eventually([&] { return holds_marker("0012AB"); }, "no-plan marker");
    EXPECT_EQ(read_file(exchange("NOPLAN.INF")), "JETON");
    EXPECT_FALSE(fs::exists(exchange("PLAN7.INF")));
    EXPECT_EQ(read_file(plan()), "");
}

TEST_F(TablePlan, WithoutAPlanAConnectingHandheldGetsTheMarker) {
    start();
    eventually([&] { return read_file(exchange("NOPLAN.INF")) == "JETON"; }, "no-plan marker");
    connect("0012AB");
    eventually([&] { return holds_marker("0012AB"); }, "marker at connection");

    // The first table opened publishes a plan.
    send("0012AB", entry("T1.INF", record("T1")));
    eventually([&] { return holds_copies("0012AB", record("T1")); }, "copies of the first plan");
    EXPECT_FALSE(fs::exists(exchange("NOPLAN.INF")));
}

TEST_F(TablePlan, NoCopiesForAHandheldBeyondTheTenSlots) {
    write_file(plan(), record("T1"));
    start();
    for (int i = 0; i < 11; ++i) connect("H" + std::to_string(i));
    eventually([&] { return holds_copies("H9", record("T1")); }, "tenth handheld");
    send("H0", entry("T2.INF", record("T2")));
    eventually([&] { return holds_copies("H9", record("T1") + record("T2")); }, "tenth handheld renewed");
    for (const char* suffix : {".INF", ".SORT", ".NO"}) EXPECT_FALSE(fs::exists(exchange(std::string("H10") + suffix)));
}

// What a kill in the middle of a table update leaves: the marker, the
// plan's record half written, and the received record. The start puts the
// record back, applies the received one once and publishes the plan.
TEST_F(TablePlan, AStartAfterAKillInTheMiddleOfAnUpdateAppliesItOnce) {
    std::string open = record("T2"), paid = record("T2");
    open.replace(21, 4, "Open");
    paid.replace(21, 4, "Paid");
    write_file(plan(), record("T1") + paid.substr(0, 23) + open.substr(23));
    write_file(installation_.exchange() / "0012AB" / "T.INF", paid);
    PendingChange change = records_change(installation_.data_directory() + "_Receive_Pocket\\0012AB\\T.INF", "0012AB",
                                          installation_.data_directory() + "TBL\\PLAN7.INF",
                                          static_cast<std::int32_t>(2 * record_size), static_cast<std::int32_t>(record_size));
    change.records.push_back({1, {open.begin(), open.end()}, {paid.begin(), paid.end()}});
    ASSERT_TRUE(write_undo_marker(change));

    start();
    eventually([&] { return !fs::exists(installation_.exchange() / "0012AB" / "T.INF"); }, "record applied");
    EXPECT_EQ(read_file(plan()), record("T1") + paid);
    eventually([&] { return read_file(exchange("PLAN7.INF")) == record("T1") + paid; }, "plan published");
    EXPECT_FALSE(fs::exists(installation_.server() / "Undo" / "CHANGE.UND"));
}

}  // namespace
}  // namespace pocket::e2e
