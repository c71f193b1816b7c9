// The real server with the runtime it ships with, pocket-runtime, as a
// service manager or an operator at a terminal runs it.
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/server_harness.h"
#include "support/escpos_printer.h"
#include "support/loopback_printer.h"

namespace pocket::e2e {
namespace {

using testing::read_file;
using testing::write_file;

bool ready(const ServerProcess& server) { return server.output().find("CONNECTE: Connected 0\n") != std::string::npos; }

// Whether a print job waits in Spool for its destination.
bool spool_holds_jobs(const fs::path& server_folder) {
    return std::ranges::any_of(fs::directory_iterator(server_folder / "Spool"),
                               [](const fs::directory_entry& entry) { return entry.path().extension() == ".job"; });
}

// A service manager stops the server with SIGTERM (SIGINT, Ctrl+C, takes
// the same way through the runtime).
TEST(ShippedRuntime, TerminationSignalEndsTheServerNormally) {
    TestInstallation installation;
    ServerProcess server(installation.server(), shipped_runtime);
    server.start();
    ASSERT_TRUE(ServerProcess::eventually([&] { return ready(server) || !server.running(); }));
    ASSERT_TRUE(server.running()) << server.output();
    write_file(installation.exchange() / "during.PING", "");

    ::kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.wait(), 0) << server.output();
    EXPECT_FALSE(fs::exists(installation.exchange() / "during.PING")) << "the exchange folder was not cleaned";
    EXPECT_NE(server.output().find("VERSION: Version US.lgn 7.24  build 001\n"), std::string::npos) << server.output();
}

std::size_t files_in(const fs::path& folder) {
    std::error_code ignored;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder, ignored), fs::directory_iterator()));
}

// The quantity of each stock record (at offset 147 of 234 bytes).
std::vector<int> stock_quantities(const fs::path& stock) {
    const std::string bytes = read_file(stock);
    std::vector<int> quantities;
    for (std::size_t at = 0; at + 234 <= bytes.size(); at += 234) {
        quantities.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at + 147]) |
                                                      static_cast<std::uint8_t>(bytes[at + 148]) << 8));
    }
    return quantities;
}

// What a newcomer runs: the demo installation, the server with its shipped
// runtime and the dining room's handhelds.
TEST(ShippedRuntime, DemoInstallationServesTheDiningRoom) {
    testing::TempFolder folder;
    const ToolRun made = run_tool("pocket-demo", "make " + quoted(folder.path() / "demo"));
    ASSERT_EQ(made.status, 0) << made.output;
    const fs::path server_folder = folder.path() / "demo" / "server";
    const fs::path data = folder.path() / "demo" / "data";
    const std::vector<int> stock_before = stock_quantities(data / "STOCK" / "STOCKS.DAT");

    ServerProcess server(server_folder, shipped_runtime);
    server.start();
    // The dining room waits for the server's exchange folder by itself.
    const ToolRun room = run_tool("pocket-sim", "dining-room " + quoted(data) + " --every 0 --transfers 9 --seed 1");
    ASSERT_EQ(room.status, 0) << room.output << server.output();
    EXPECT_NE(room.output.find("00D0C9A1B203  connected"), std::string::npos) << room.output;
    // The handhelds leave after their last transfer has been taken.
    ASSERT_TRUE(ServerProcess::eventually([&] {
        const std::string output = server.output();
        const std::size_t last = output.rfind("CONNECTE: ");
        return output.find("Handhelds connected: 3") != std::string::npos &&
               output.compare(last, std::string::npos, "CONNECTE: Handhelds connected: 0\n") == 0;
    })) << server.output();

    // Orders printed in the kitchen (a port) and at the bar (a system
    // printer, with the station's fonts), each where POCKET.WDL sends them.
    // Each job is kept in Spool until its destination has it, then in
    // Spool/done.
    EXPECT_TRUE(ServerProcess::eventually([&] { return !spool_holds_jobs(server_folder); }));
    EXPECT_GT(files_in(server_folder / "Spool" / "done"), 0u);
    EXPECT_GT(files_in(server_folder / "Spool" / "Kitchen"), 0u) << server.output();
    const std::string bar_job = read_file(server_folder / "Spool" / "Bar" / "job-000001.txt");
    EXPECT_EQ(bar_job.rfind("# Impwin2: Bar\n# font 2: Arial 14, style 1, colour 0\n", 0), 0u) << bar_job;
    EXPECT_NE(server.output().find(" sent to Bar\n"), std::string::npos) << server.output();
    // Tables and stock changed; nothing waits in the exchange folder.
    EXPECT_EQ(fs::file_size(data / "TBL" / "PLAN7.INF"), 20u * 619);
    EXPECT_NE(stock_quantities(data / "STOCK" / "STOCKS.DAT"), stock_before);
    for (const auto& entry : fs::directory_iterator(data / "_Receive_Pocket")) {
        EXPECT_NE(entry.path().extension(), ".TRF") << entry.path();
    }
    EXPECT_FALSE(fs::exists(server_folder / "pocket-runtime.log")) << read_file(server_folder / "pocket-runtime.log");
    // Each handheld connected by its request, not only by its transfers.
    const ToolRun stations = run_tool("pocket-sim", "stations " + quoted(data));
    EXPECT_EQ(stations.output.substr(stations.output.find('\n') + 1),
              "Handheld      Station\n00D0C9A1B201        1\n00D0C9A1B202        2\n00D0C9A1B203        3\n"
              "the next new handheld gets station 4\n");

    ::kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.wait(), 0) << server.output();
}

// The demo's kitchen printer (COM1) on the network: the server is killed
// while the printer has read an order but has not yet said it took it. After
// the restart the order is printed again, and every order after it.
TEST(ShippedRuntime, KitchenOrderCutOffByAKillIsPrintedAfterTheRestart) {
    testing::TempFolder folder;
    testing::EscposPrinter printer;
    printer.set(testing::EscposPrinter::State::stalled);
    const auto [server_folder, data] = make_demo_with_kitchen_printer(folder.path(), printer.port());

    ServerProcess first(server_folder, shipped_runtime);
    first.start();
    auto room = std::async(std::launch::async, [&] {
        return run_tool("pocket-sim", "dining-room " + quoted(data) + " --every 0 --transfers 9 --seed 1");
    });
    ASSERT_TRUE(ServerProcess::eventually([&] { return printer.reading() > 0; })) << first.output();
    ::kill(first.pid(), SIGKILL);
    first.wait();
    ASSERT_TRUE(ServerProcess::eventually([&] { return printer.printed().size() == 1; }));
    const std::string cut_off = printer.printed().front();
    ASSERT_TRUE(spool_holds_jobs(server_folder));

    printer.set(testing::EscposPrinter::State::ready);
    ServerProcess second(server_folder, shipped_runtime);
    second.start();
    const ToolRun room_run = room.get();
    EXPECT_EQ(room_run.status, 0) << room_run.output;
    EXPECT_TRUE(ServerProcess::eventually([&] { return !spool_holds_jobs(server_folder); })) << second.output();
    const std::vector<std::string> printed = printer.printed();
    ASSERT_GE(printed.size(), 2u);
    EXPECT_EQ(printed[1], cut_off) << "the order the kill cut off comes first";

    ::kill(second.pid(), SIGTERM);
    EXPECT_EQ(second.wait(), 0) << second.output();
}

// A second server started by mistake in the folder of one whose kitchen
// printer is out of paper: it ends at once, as a second server does, and its
// runtime neither takes up nor prints the first one's waiting order, which
// prints once when the paper is in.
TEST(ShippedRuntime, ASecondServerInTheSameFolderPrintsNoWaitingOrderAgain) {
    testing::TempFolder folder;
    testing::EscposPrinter printer;
    printer.set(testing::EscposPrinter::State::paper_out);
    const auto [server_folder, data] = make_demo_with_kitchen_printer(folder.path(), printer.port());
    write_file(folder.path() / "1-T4-0.CUI", "Soup\r\n");

    ServerProcess first(server_folder, shipped_runtime);
    first.start();
    ASSERT_TRUE(ServerProcess::eventually([&] { return first.output().find("CONNECTE: ") != std::string::npos; }))
        << first.output();
    ASSERT_EQ(run_tool("pocket-sim", "send " + quoted(data) + " 00AA01 " + quoted(folder.path() / "1-T4-0.CUI")).status,
              0);
    ASSERT_TRUE(ServerProcess::eventually([&] { return spool_holds_jobs(server_folder); }));

    ServerProcess second(server_folder, shipped_runtime);
    second.start();
    // Its runtime is loaded long before it finds the first server and ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    printer.set(testing::EscposPrinter::State::ready);
    EXPECT_EQ(second.wait(), 1) << second.output();
    EXPECT_TRUE(ServerProcess::eventually([&] { return !spool_holds_jobs(server_folder); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(printer.printed(), std::vector<std::string>{"Soup\r\n"});
    EXPECT_NE(read_file(server_folder / "pocket-runtime.log").find("is held by another pocket-server"),
              std::string::npos);

    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait(), 0) << first.output();
}

// The kitchen printer is off all service long: the server takes every
// transfer all the same, ends at once when asked, and keeps the orders for
// its next start.
TEST(ShippedRuntime, PrinterOffHoldsUpNeitherTheServiceNorTheEnd) {
    testing::TempFolder folder;
    ASSERT_EQ(run_tool("pocket-demo", "make " + quoted(folder.path() / "demo")).status, 0);
    const fs::path server_folder = folder.path() / "demo" / "server";
    testing::LoopbackPrinter printer;  // never listens: refuses every connection
    write_file(server_folder / "POCKET.WDL", "[Ports]\nCOM1=Kitchen\n[Destination Kitchen]\nType=escpos\n"
                                             "Host=127.0.0.1\nPort=" + printer.port() + "\n");

    ServerProcess server(server_folder, shipped_runtime);
    server.start();
    const fs::path data = folder.path() / "demo" / "data";
    const ToolRun room = run_tool("pocket-sim", "dining-room " + quoted(data) + " --every 0 --transfers 9 --seed 1");
    EXPECT_EQ(room.status, 0) << room.output << server.output();
    EXPECT_TRUE(spool_holds_jobs(server_folder));

    ::kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.wait(), 0) << server.output();
    EXPECT_TRUE(spool_holds_jobs(server_folder)) << "kept for the next start";
}

}  // namespace
}  // namespace pocket::e2e
