// Handhelds connecting, leaving and transferring, seen from outside: request
// files dropped into the exchange folder while the server runs.
#include <algorithm>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "e2e/server_harness.h"

namespace pocket::e2e {
namespace {

using testing::read_file;
using testing::write_file;

std::string number_bytes(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

long times_sent(const ServerProcess& server, const std::string& command) {
    const auto commands = server.commands();
    return std::count(commands.begin(), commands.end(), command);
}

std::string connected(int count) { return "AFFICHE,CONNECTE=" + std::string(connected_label) + " " + std::to_string(count); }

class HandheldLink : public ::testing::Test {
protected:
    HandheldLink() : server_(installation_.server()) {}

    void SetUp() override {
        server_.start();
        ASSERT_TRUE(server_.wait_for_command(ServerProcess::ready_command));
    }
    void TearDown() override {
        server_.press_escape();
        EXPECT_EQ(server_.wait(), 0);
    }

    // Drops a file into the exchange folder and waits until the server has
    // taken it away.
    void handled(const std::string& name, const std::string& content = "") {
        write_file(installation_.exchange() / name, content);
        EXPECT_TRUE(ServerProcess::eventually([&] { return !fs::exists(installation_.exchange() / name); })) << name;
    }

    TestInstallation installation_;
    ServerProcess server_;
};

TEST_F(HandheldLink, ConnectionsGiveStationNumbersAndShowTheCount) {
    handled("0012AB.CXN");
    ASSERT_TRUE(server_.wait_for_command(connected(1)));
    handled("0034CD.CXN");
    ASSERT_TRUE(server_.wait_for_command(connected(2)));
    EXPECT_EQ(read_file(installation_.data() / "0012AB.pkt"), number_bytes(1));
    EXPECT_EQ(read_file(installation_.data() / "0034CD.pkt"), number_bytes(2));
    EXPECT_EQ(read_file(find_named(installation_.data(), "Num_Poste.pkt")), number_bytes(3));
    EXPECT_TRUE(fs::is_directory(installation_.exchange() / "0012AB"));

    // A second request from a connected handheld is only removed.
    handled("0012AB.CXN");
    // A request without a handheld name is refused.
    handled(".CXN");
    EXPECT_EQ(read_file(installation_.exchange() / ".NOC"), "JETON");

    handled("0012AB.DXN");
    EXPECT_TRUE(ServerProcess::eventually([&] { return times_sent(server_, connected(1)) == 2; }));
    EXPECT_EQ(times_sent(server_, connected(2)), 1);
    EXPECT_EQ(read_file(find_named(installation_.data(), "Num_Poste.pkt")), number_bytes(3));
    EXPECT_FALSE(fs::exists(installation_.data() / ".pkt"));
}

TEST_F(HandheldLink, RequestThatCannotBeDeletedHoldsUpNoOther) {
    fs::create_directory(installation_.exchange() / "X.CXN");
    handled("B.CXN");
    EXPECT_TRUE(ServerProcess::eventually([&] { return fs::exists(installation_.data() / "B.pkt"); }));
    EXPECT_TRUE(server_.wait_for_command(connected(2)));
}

// The server's own changes (a handheld's marker made again after the handheld
// took it away) never end the idle pause: an idle server passes at most once
// every 500 milliseconds.
TEST_F(HandheldLink, IdleServerPassesAtMostTwiceASecond) {
    handled("0012AB.CXN");
    const fs::path marker = installation_.exchange() / "0012AB.NO";
    ASSERT_TRUE(ServerProcess::eventually([&] { return fs::exists(marker); }));
    const auto passes = [&] { return times_sent(server_, "ECRAN,SAISIE,/CR,/NONBLOCANTE"); };
    const long before = passes();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        fs::remove(marker);  // the handheld takes it; the server makes it again
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_LE(passes() - before, 7);
    EXPECT_TRUE(ServerProcess::eventually([&] { return fs::exists(marker); }));
}

TEST_F(HandheldLink, TransferFromAnUnknownHandheldRegistersItAndMakesItsFolder) {
    // One packed entry: name, length and content.
    const char archive[] = "0056EF.TXT\0" "5\0" "hello";
    write_file(installation_.exchange() / "0056EF.TRF", std::string(archive, sizeof archive - 1));
    EXPECT_TRUE(server_.wait_for_command(connected(1)));
    EXPECT_TRUE(fs::is_directory(installation_.exchange() / "0056EF"));
    // Registered by its transfer alone, it has no station number yet.
    EXPECT_FALSE(fs::exists(installation_.data() / "0056EF.pkt"));
}

}  // namespace
}  // namespace pocket::e2e
