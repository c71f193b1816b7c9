// The real server with its shipped runtime and an ESC/POS kitchen printer on
// the network, killed with SIGKILL at random moments while orders come in
// and print, then started again. No order may be lost, and an order may print
// twice only in the two windows the README names: a kill while the printer
// has the job and the spool has not yet moved it to Spool/done (the job is
// delivered again), and a kill between the job's rename into Spool and the
// server's deletion of its ticket (the ticket is printed again).
//
// POCKET_RANDOM_KILLS sets the number of kills of each run (4 by default),
// and the orders grow with it; each run prints its seed, its orders and its
// duplicates by window.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "e2e/server_harness.h"
#include "support/escpos_printer.h"

namespace pocket::e2e {
namespace {

using testing::read_file;
using testing::write_file;

constexpr const char* handheld = "00AA01";

// Each order carries its number: "ORDER 17".
int order_in(const std::string& bytes) {
    static const std::regex order("ORDER ([0-9]+)\r\n");
    std::smatch found;
    return std::regex_search(bytes, found, order) ? std::stoi(found[1]) : 0;
}

using Counts = std::map<int, int>;

// What the printer, the spool and the handheld's folder hold.
struct Snapshot {
    Counts printed;  // times the printer printed an order
    Counts done;     // spool jobs of an order delivered and moved to done
    Counts queued;   // spool jobs of an order waiting in Spool
    std::set<int> tickets;

    // Deliveries of an order beyond its spool jobs: each one a spool job
    // delivered twice.
    int delivered_again(int order) const {
        const auto value = [](const Counts& counts, int key) {
            const auto found = counts.find(key);
            return found == counts.end() ? 0 : found->second;
        };
        return value(printed, order) - value(done, order);
    }
};

Counts orders_in_jobs(const fs::path& folder) {
    Counts counts;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.path().extension() == ".job") ++counts[order_in(read_file(entry.path()))];
    }
    return counts;
}

Snapshot look(const testing::EscposPrinter& printer, const fs::path& server_folder, const fs::path& handheld_folder) {
    Snapshot snapshot;
    for (const std::string& job : printer.printed()) ++snapshot.printed[order_in(job)];
    snapshot.done = orders_in_jobs(server_folder / "Spool" / "done");
    snapshot.queued = orders_in_jobs(server_folder / "Spool");
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(handheld_folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".CUI")) snapshot.tickets.insert(std::stoi(name.substr(name.find('T') + 1)));
    }
    return snapshot;
}

bool spool_holds_jobs(const fs::path& server_folder) { return !orders_in_jobs(server_folder / "Spool").empty(); }

struct KillRun {
    int orders_per_kill;
    std::chrono::milliseconds read_pause;  // 0: a fast printer
    int orders = 0;
};

void run_with_kills(KillRun run) {
    const int kills = std::getenv("POCKET_RANDOM_KILLS") ? std::atoi(std::getenv("POCKET_RANDOM_KILLS")) : 4;
    run.orders = run.orders_per_kill * std::max(kills, 1);
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::cout << "seed " << seed << ", " << run.orders << " orders, " << kills << " kills\n";

    testing::TempFolder folder;
    testing::EscposPrinter printer;
    printer.read_slowly(run.read_pause);
    const auto [server_folder, data] = make_demo_with_kitchen_printer(folder.path(), printer.port());
    const fs::path handheld_folder = data / "_Receive_Pocket" / handheld;
    // Kitchen station 1 prints on the demo's COM1.
    for (int order = 1; order <= run.orders; ++order) {
        write_file(folder.path() / "orders" / ("1-T" + std::to_string(order) + "-0.CUI"),
                   "ORDER " + std::to_string(order) + "\r\n");
    }
    // Orders come in from the moment the first server is up.
    std::future<std::string> feeding;
    const auto feed = [&] {
        for (int order = 1; order <= run.orders; ++order) {
            const fs::path ticket = folder.path() / "orders" / ("1-T" + std::to_string(order) + "-0.CUI");
            const ToolRun sent = run_tool("pocket-sim", "send " + quoted(data) + " " + handheld + " " + quoted(ticket));
            if (sent.status != 0) return sent.output;
        }
        return std::string();
    };

    Snapshot before;
    Counts ticket_windows;
    int delivery_windows = 0;
    for (int kill = 0; kill < kills; ++kill) {
        ServerProcess server(server_folder, shipped_runtime);
        server.start();
        ASSERT_TRUE(ServerProcess::eventually([&] { return server.output().find("CONNECTE: ") != std::string::npos; }))
            << server.output();
        if (!feeding.valid()) feeding = std::async(std::launch::async, feed);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
        ::kill(server.pid(), SIGKILL);
        server.wait();
        // The printer ends the connection the kill cut.
        std::this_thread::sleep_for(run.read_pause * 2 + std::chrono::milliseconds(200));

        const Snapshot after = look(printer, server_folder, handheld_folder);
        // One destination delivers one job at a time: a kill finds at most
        // one job the printer had, still queued.
        int again = 0;
        for (const auto& [order, times] : after.printed) {
            const int more = after.delivered_again(order) - before.delivered_again(order);
            if (more <= 0) continue;
            again += more;
            EXPECT_TRUE(after.queued.contains(order)) << "order " << order << " printed twice, not by this kill";
        }
        EXPECT_LE(again, 1) << "kill " << kill;
        delivery_windows += again;
        // A ticket whose job the spool kept, still in the handheld's folder.
        int reprinted = 0;
        for (const int order : after.tickets) {
            if (!after.queued.contains(order) && !after.done.contains(order)) continue;
            ++ticket_windows[order];
            ++reprinted;
        }
        EXPECT_LE(reprinted, 1) << "kill " << kill;
        before = after;
    }

    ServerProcess last(server_folder, shipped_runtime);
    last.start();
    ASSERT_EQ(feeding.wait_for(std::chrono::minutes(5)), std::future_status::ready);
    EXPECT_EQ(feeding.get(), "");
    EXPECT_TRUE(ServerProcess::eventually([&] {
        return !spool_holds_jobs(server_folder) && look(printer, server_folder, handheld_folder).tickets.empty();
    }, std::chrono::minutes(2))) << last.output();
    std::this_thread::sleep_for(run.read_pause * 2 + std::chrono::milliseconds(300));
    ::kill(last.pid(), SIGTERM);
    EXPECT_EQ(last.wait(), 0) << last.output();

    Snapshot end = look(printer, server_folder, handheld_folder);
    int duplicates_of_tickets = 0;
    int duplicates_of_deliveries = 0;
    for (int order = 1; order <= run.orders; ++order) {
        SCOPED_TRACE("order " + std::to_string(order));
        EXPECT_GE(end.printed[order], 1) << "lost";
        EXPECT_EQ(end.delivered_again(order), before.delivered_again(order)) << "printed twice with no kill";
        EXPECT_LE(end.done[order] - 1, ticket_windows[order]) << "spooled twice with no kill between";
        duplicates_of_tickets += end.done[order] - 1;
        duplicates_of_deliveries += end.delivered_again(order);
    }
    std::cout << run.orders << " orders printed " << end.printed.size() << " ways, with " << kills << " kills: "
              << duplicates_of_deliveries << " delivered again (kill while the printer had the job), "
              << duplicates_of_tickets << " ticket printed again (kill between the job kept and the ticket deleted)\n";
    EXPECT_EQ(duplicates_of_deliveries, delivery_windows);
}

TEST(RandomKills, FastPrinterNothingLostDuplicatesOnlyInTheDocumentedWindows) {
    run_with_kills({15, std::chrono::milliseconds(0)});
}

TEST(RandomKills, SlowPrinterNothingLostDuplicatesOnlyInTheDocumentedWindows) {
    run_with_kills({10, std::chrono::milliseconds(150)});
}

}  // namespace
}  // namespace pocket::e2e
