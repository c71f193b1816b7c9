// pocket-sim, run as an installer or a test would: a transfer sent into the
// exchange folder is a well-formed archive that list and unpack read back.
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/server_harness.h"

namespace pocket::e2e {
namespace {

using testing::read_file;
using testing::write_file;

ToolRun run_sim(const std::string& arguments) { return run_tool("pocket-sim", arguments); }

std::string entry(const std::string& name, const std::string& content) {
    return name + '\0' + std::to_string(content.size()) + '\0' + content;
}

TEST(PocketSim, SendDropsAWellFormedTransferThatListAndUnpackReadBack) {
    TestInstallation installation;
    fs::create_directories(installation.exchange());
    const fs::path files = installation.server() / "to send";
    const std::string big(2500, 'k');
    write_file(files / "A.TIC", "abc");
    write_file(files / "Big.CUI", big);
    write_file(files / "Empty.INF", "");
    const std::string sent = quoted(files / "A.TIC") + " " + quoted(files / "Big.CUI") + " " + quoted(files / "Empty.INF");

    const ToolRun send = run_sim("send " + quoted(installation.data()) + " 0012AB " + sent);
    ASSERT_EQ(send.status, 0) << send.output;
    // Only the transfer is left: the temporary archive was renamed into place.
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(installation.exchange())) names.insert(item.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"0012AB.TRF"});
    const fs::path transfer = installation.exchange() / "0012AB.TRF";
    EXPECT_TRUE(read_file(transfer) == entry("A.TIC", "abc") + entry("Big.CUI", big) + entry("Empty.INF", ""));

    const ToolRun list = run_sim("list " + quoted(transfer));
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.output, "         3  A.TIC\n      2500  Big.CUI\n         0  Empty.INF\ncomplete: 3 entries\n");

    const fs::path out = installation.server() / "out";
    const ToolRun unpack = run_sim("unpack " + quoted(transfer) + " " + quoted(out));
    EXPECT_EQ(unpack.status, 0) << unpack.output;
    EXPECT_EQ(read_file(out / "A.TIC"), "abc");
    EXPECT_TRUE(read_file(out / "Big.CUI") == big);
    EXPECT_TRUE(fs::exists(out / "Empty.INF"));

    // A second transfer waits until the first has been taken.
    std::thread server([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        fs::remove(transfer);
    });
    const ToolRun second = run_sim("send " + quoted(installation.data()) + " 0012AB " + quoted(files / "Big.CUI"));
    server.join();
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_TRUE(read_file(transfer) == entry("Big.CUI", big));
}

TEST(PocketSim, DamagedArchivesAndWrongArgumentsFail) {
    TestInstallation installation;
    const fs::path archive = installation.server() / "cut.TRF";
    write_file(archive, entry("A.TIC", "abc") + entry("..\\B.TIC", "x") + "C.TIC");
    const fs::path out = installation.server() / "out";

    const ToolRun list = run_sim("list " + quoted(archive));
    EXPECT_NE(list.status, 0);
    EXPECT_NE(list.output.find("(unsafe name: not unpacked)"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("truncated after 2 entries"), std::string::npos) << list.output;

    const ToolRun unpack = run_sim("unpack " + quoted(archive) + " " + quoted(out));
    EXPECT_NE(unpack.status, 0);
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(out)) names.insert(item.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"A.TIC"});
    EXPECT_FALSE(fs::exists(installation.server() / "B.TIC"));

    // An entry that cannot take its place is reported, and only whole
    // entries are left behind.
    const fs::path whole = installation.server() / "whole.TRF";
    write_file(whole, entry("A.TIC", "new") + entry("Z.TIC", "z"));
    const fs::path held = installation.server() / "held";
    fs::create_directories(held / "A.TIC");  // a folder in the way
    const ToolRun refused = run_sim("unpack " + quoted(whole) + " " + quoted(held));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("cannot write the entry A.TIC"), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(held / "Z.TIC"));
    EXPECT_FALSE(fs::exists(installation.server() / "held.unpacking"));

    EXPECT_EQ(run_sim("connect").status, 2);
    EXPECT_EQ(run_sim("send " + quoted(installation.data()) + " 0012AB").status, 2);
    // No exchange folder yet: the server never ran on this data directory.
    EXPECT_EQ(run_sim("connect " + quoted(installation.data()) + " 0012AB").status, 1);
    fs::create_directories(installation.exchange());
    EXPECT_EQ(run_sim("connect " + quoted(installation.data()) + " ../0012AB").status, 1);
    EXPECT_EQ(run_sim("disconnect " + quoted(installation.data()) + " 0012AB").status, 0);
    EXPECT_TRUE(fs::exists(installation.exchange() / "0012AB.DXN"));
}

TEST(PocketSim, RunningServerUnpacksWhatIsSentAndKeepsADamagedTransferAside) {
    TestInstallation installation;
    const std::string damaged = entry("A.TXT", "before the damage") + std::string("B.TXT\0-1\0", 10);
    write_file(installation.exchange() / "BAD.TRF", damaged);
    write_file(installation.server() / "NOTE.TXT", "sent by pocket-sim");

    ServerProcess server(installation.server());
    server.start();
    ASSERT_TRUE(server.wait_for_command(ServerProcess::ready_command));
    const ToolRun send =
        run_sim("send " + quoted(installation.data()) + " 0012AB " + quoted(installation.server() / "NOTE.TXT"));
    EXPECT_EQ(send.status, 0) << send.output;

    const fs::path received = installation.exchange() / "0012AB" / "NOTE.TXT";
    EXPECT_TRUE(ServerProcess::eventually([&] { return fs::exists(received); }));
    const fs::path kept = installation.server() / "Rejected" / "BAD" / "BAD.TRF";
    EXPECT_TRUE(ServerProcess::eventually([&] { return fs::exists(kept); }));
    server.press_escape();
    EXPECT_EQ(server.wait(), 0);

    EXPECT_EQ(read_file(received), "sent by pocket-sim");
    EXPECT_FALSE(fs::exists(installation.exchange() / "0012AB.TRF"));
    EXPECT_TRUE(read_file(kept) == damaged);
    EXPECT_FALSE(fs::exists(installation.exchange() / "BAD.TRF"));
    EXPECT_EQ(read_file(installation.exchange() / "BAD" / "A.TXT"), "before the damage");
}

}  // namespace
}  // namespace pocket::e2e
