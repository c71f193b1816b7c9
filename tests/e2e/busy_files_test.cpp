// The point-of-sale program holds the table plan and the stock (made
// read-only here, which the server cannot open to write): what a handheld
// sends for them is kept back, the other handhelds are served meanwhile,
// the escape key is answered, and the kept-back work is made once, soon
// after the files are free, without waiting for that handheld's next
// transfer.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "e2e/server_harness.h"
#include "support/received_records.h"
#include "support/table_records.h"

namespace pocket::e2e {
namespace {

using namespace std::chrono_literals;
using testing::journal_record;
using testing::lgn_layout;
using testing::plan_bytes;
using testing::quantity_in;
using testing::read_file;
using testing::stock_record;
using testing::table;
using testing::write_file;

std::string entry(const std::string& name, const std::string& content) {
    return name + '\0' + std::to_string(content.size()) + '\0' + content;
}

class BusyFiles : public ::testing::Test {
protected:
    BusyFiles() : server_(installation_.server()) {
        write_file(plan(), plan_bytes({table("T1")}));
        write_file(stock(), stock_record("A", 10));
    }
    void TearDown() override {
        if (server_.running()) {
            server_.press_escape();
            EXPECT_EQ(server_.wait(), 0);
        }
    }

    fs::path plan() const { return installation_.data() / "TBL" / "PLAN7.INF"; }
    fs::path stock() const { return installation_.data() / "STOCK" / "STOCKS.DAT"; }
    fs::path folder_of(const std::string& handheld) const { return installation_.exchange() / handheld; }
    void hold(bool held) const {
        const auto permissions = held ? fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write
                                      : fs::perms::owner_write;
        for (const fs::path& file : {plan(), stock()}) {
            fs::permissions(file, permissions, held ? fs::perm_options::remove : fs::perm_options::add);
        }
    }
    // The first handheld sends an update of T1 and a stock movement.
    void send_held_work() const {
        Table paid = table("T1");
        paid.set_text(Table::Etat, "Paid");
        write_file(installation_.exchange() / "0012AB.TRF",
                   entry("T1.INF", plan_bytes({paid})) + entry("1.STO", stock_record("A", 3)));
    }
    bool held_work_applied() const {
        return fs::exists(plan()) && testing::read_plan(plan()).at(0).text(Table::Etat) == "Paid" &&
               quantity_in(read_file(stock()), 0) == 7;
    }

    TestInstallation installation_;
    ServerProcess server_;
};

TEST_F(BusyFiles, HeldFilesHoldUpNoOtherHandheldNorTheEscapeKey) {
    hold(true);
    server_.start();
    ASSERT_TRUE(server_.wait_for_command(ServerProcess::ready_command));
    send_held_work();
    ASSERT_TRUE(ServerProcess::eventually([&] { return fs::exists(folder_of("0012AB") / "1.STO"); }));

    const std::string lgn = journal_record(lgn_layout, 7, "T7");
    write_file(installation_.exchange() / "0034CD.TRF", entry("1-14-12-26-1.LGN", lgn));
    EXPECT_TRUE(ServerProcess::eventually(
        [&] { return fs::exists(installation_.data() / "RESULT" / "26" / "12" / "14-12-26.LGN"); }, 5s));

    server_.press_escape();
    EXPECT_EQ(server_.wait(3s), 0);
    EXPECT_FALSE(held_work_applied());
    EXPECT_TRUE(fs::exists(folder_of("0012AB") / "T1.INF"));
    EXPECT_TRUE(fs::exists(folder_of("0012AB") / "1.STO"));
    for (const fs::path& folder : {installation_.data() / "TBL", installation_.exchange()}) {
        for (const auto& file : fs::directory_iterator(folder)) EXPECT_NE(file.path().extension(), ".JTN");
    }
    hold(false);
}

TEST_F(BusyFiles, WorkKeptBackIsMadeOnceSoonAfterTheFilesAreFree) {
    hold(true);
    server_.start();
    ASSERT_TRUE(server_.wait_for_command(ServerProcess::ready_command));
    send_held_work();
    ASSERT_TRUE(ServerProcess::eventually([&] { return fs::exists(folder_of("0012AB") / "1.STO"); }));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(held_work_applied());

    hold(false);
    EXPECT_TRUE(ServerProcess::eventually([&] { return held_work_applied(); }, 10s));
    EXPECT_TRUE(ServerProcess::eventually([&] { return fs::is_empty(folder_of("0012AB")); }));
    // A few retries later, nothing was made twice.
    std::this_thread::sleep_for(4s);
    EXPECT_TRUE(held_work_applied());
    EXPECT_EQ(testing::read_plan(plan()).size(), 1u);
}

}  // namespace
}  // namespace pocket::e2e
