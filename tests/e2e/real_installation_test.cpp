// What a real installation does to the server, through the real binary: a
// handheld that writes its transfer in parts, a share lost in the middle of
// an unpacking, a service that nobody watches, the leftovers of a kill.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/server_harness.h"

namespace pocket::e2e {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

std::string entry(const std::string& name, const std::string& content) {
    return name + '\0' + std::to_string(content.size()) + '\0' + content;
}

void append(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::app);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The lines of the runtime's log, which a service's installer reads.
std::string runtime_log(const TestInstallation& installation) {
    return read_file(installation.server() / "pocket-runtime.log");
}

// A handheld writes its transfer in place, in six parts a second apart, each
// part but the last cut inside an entry: the server takes it whole within a
// second of the last write, not thirty seconds after.
TEST(RealInstallation, TransferWrittenInPartsIsTakenWithinASecondOfItsLastWrite) {
    TestInstallation installation;
    ServerProcess server(installation.server());
    server.start();
    ASSERT_TRUE(server.wait_for_command(ServerProcess::ready_command));

    std::string whole;
    for (int i = 1; i <= 6; ++i) whole += entry("P" + std::to_string(i) + ".TXT", std::string(2000, 'a' + i));
    const std::size_t entry_size = whole.size() / 6;
    const fs::path transfer = installation.exchange() / "0012AB.TRF";
    std::size_t written = 0;
    for (int part = 1; part <= 6; ++part) {
        const std::size_t end = part == 6 ? whole.size() : part * entry_size - 500;
        append(transfer, whole.substr(written, end - written));
        written = end;
        if (part < 6) std::this_thread::sleep_for(1s);
    }
    const auto last_write = std::chrono::steady_clock::now();
    ASSERT_TRUE(ServerProcess::eventually([&] { return !fs::exists(transfer); }, 40s));
    EXPECT_LT(std::chrono::steady_clock::now() - last_write, 1s);
    for (int i = 1; i <= 6; ++i) {
        EXPECT_EQ(read_file(installation.exchange() / "0012AB" / ("P" + std::to_string(i) + ".TXT")),
                  std::string(2000, 'a' + i));
    }
    server.press_escape();
    EXPECT_EQ(server.wait(), 0);
}

// The data directory goes away while a large transfer is unpacked: the
// network-loss window shows while it is away, and the transfer is unpacked
// whole soon after it returns. Nobody is at the station: the window waits
// for the data directory alone, and the runtime's log tells of it.
TEST(RealInstallation, DataDirectoryLostInTheMiddleOfAnUnpacking) {
    TestInstallation installation;
    ServerProcess server(installation.server(), shipped_runtime);
    server.start();
    ASSERT_TRUE(ServerProcess::eventually([&] { return server.output().find("CONNECTE: ") != std::string::npos; }));

    const std::string big(48 << 20, 'b');
    write_file(installation.exchange() / "0012AB.part", entry("A.TXT", "first") + entry("BIG.TXT", big) +
                                                            entry("C.TXT", "last"));
    fs::rename(installation.exchange() / "0012AB.part", installation.exchange() / "0012AB.TRF");
    const fs::path staging = installation.exchange() / "Tmp" / "Unpack";
    ASSERT_TRUE(ServerProcess::eventually([&] { return fs::exists(staging / "1"); }, 30s));
    const fs::path away = installation.data().string() + ".away";
    fs::rename(installation.data(), away);

    const bool shown = ServerProcess::eventually(
        [&] { return runtime_log(installation).find("NETOUT shown") != std::string::npos; }, 30s);
    fs::rename(away, installation.data());
    ASSERT_TRUE(shown) << server.output();
    ASSERT_TRUE(ServerProcess::eventually([&] { return !fs::exists(installation.exchange() / "0012AB.TRF"); }, 30s));
    EXPECT_EQ(read_file(installation.exchange() / "0012AB" / "A.TXT"), "first");
    EXPECT_TRUE(read_file(installation.exchange() / "0012AB" / "BIG.TXT") == big);
    EXPECT_EQ(read_file(installation.exchange() / "0012AB" / "C.TXT"), "last");
    EXPECT_NE(runtime_log(installation).find("NETOUT closed"), std::string::npos) << runtime_log(installation);

    ::kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.wait(), 0) << server.output();
}

// Nobody at the station: the start-up message for a missing data directory
// is answered at once, and the runtime's log says what it said.
TEST(RealInstallation, StartUpMessageNobodyCanSeeIsAnsweredAndLogged) {
    TestInstallation installation;
    installation.write_parameter_file(installation.data_directory() + "Missing/");
    ServerProcess server(installation.server(), shipped_runtime);
    server.start();
    EXPECT_EQ(server.wait(), 1);
    const std::string log = runtime_log(installation);
    EXPECT_NE(log.find(std::string("DANGER shown, nobody at this station: ") + missing_data_text), std::string::npos)
        << log;
    EXPECT_NE(log.find("DANGER answered Enter by default, nobody at this station"), std::string::npos) << log;
}

// Files a kill left half written under their pending name go at the next
// start, wherever the server writes; files of other names stay.
TEST(RealInstallation, PendingFilesLeftByAKillAreRemovedAtStart) {
    TestInstallation installation;
    const fs::path data = installation.data();
    const fs::path left[] = {
        data / "Num_Poste.pkt.~new",
        data / "Pocket" / "___COM.CAR.~new",
        data / "TBL" / "PLAN7.INF.~new",
        data / "TBL" / "PT1-2" / "T5.TAB.~new",
        installation.exchange() / "PLAN7.INF.~new",
        installation.exchange() / "Data" / "STOCKS.DAT.~new",
        installation.exchange() / "MNU" / "A.car.~new",
        installation.exchange() / "Tmp" / "PLAN.TMP.~new",
        installation.server() / "LOG_POCKET.LOG.~new",
        installation.server() / "Rejected" / "0012AB" / "1.TIC.~new",
    };
    for (const fs::path& path : left) write_file(path, "half");
    write_file(data / "TBL" / "PT1-2" / "T5.TAB", "a table");
    write_file(installation.server() / "Rejected" / "0012AB" / "2.TIC", "a rejected ticket");

    ServerProcess server(installation.server());
    EXPECT_EQ(server.run_until_escape(), 0);
    for (const fs::path& path : left) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_EQ(read_file(data / "TBL" / "PT1-2" / "T5.TAB"), "a table");
    EXPECT_EQ(read_file(installation.server() / "Rejected" / "0012AB" / "2.TIC"), "a rejected ticket");
}

}  // namespace
}  // namespace pocket::e2e
