// Tickets and kitchen orders sent by a handheld inside its transfers, seen
// from outside: the printer files in the server's folder, the print jobs in
// the recording runtime's log, the files left behind.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/server_harness.h"
#include "support/expected_print.h"
#include "support/printer_bytes.h"

namespace pocket::e2e {
namespace {

using testing::Commands;
using testing::port_job;
using testing::port_line;
using testing::printer_record;
using testing::read_file;
using testing::system_job;
using testing::system_line;
using testing::tagged_fonts;
using testing::tagged_layout;
using testing::write_file;

using Entries = std::vector<std::pair<std::string, std::string>>;

// A ticket whose one line, in font 2, is `text`.
std::string ticket(const std::string& text) { return "\\2" + text + "\r\n"; }

bool holds_in_order(const std::vector<std::string>& sent, const Commands& job) {
    return std::search(sent.begin(), sent.end(), job.begin(), job.end()) != sent.end();
}

class Printing : public ::testing::Test {
protected:
    Printing() : server_(installation_.server()) {
        write_file(installation_.server() / "IMPRIM5.DAT", printer_record("Salle", testing::windows_printer) +
                                                              printer_record("Caisse", testing::lpt1) +
                                                              printer_record("Bar", testing::com2));
        write_file(installation_.server() / "Check6.dat",
                   tagged_layout("P0-") + tagged_layout("P1-") + tagged_layout("P2-"));
        write_file(installation_.server() / "Kitchen6.dat", tagged_layout("K1-") + tagged_layout("K2-"));
        std::string parameters = read_file(installation_.server() / "Param.dat");
        testing::set_kitchen_printer(parameters, 1, "DEFAULT");
        testing::set_kitchen_printer(parameters, 2, "bar");
        write_file(installation_.server() / "Param.dat", parameters);
        write_file(installation_.server() / "LAST.TAB", "last table");
    }

    void SetUp() override {
        server_.start();
        ASSERT_TRUE(server_.wait_for_command(ServerProcess::ready_command));
    }
    void TearDown() override {
        server_.press_escape();
        EXPECT_EQ(server_.wait(), 0);
    }

    fs::path handheld() const { return installation_.exchange() / "0012AB"; }

    // Sends a transfer of these files from handheld 0012AB and waits until
    // the server has printed and removed them.
    void send(const Entries& entries) {
        std::string archive;
        for (const auto& [name, content] : entries) {
            archive += name + '\0' + std::to_string(content.size()) + '\0' + content;
        }
        // Written aside and renamed, as a handheld finishes a transfer.
        write_file(installation_.exchange() / "0012AB.part", archive);
        fs::rename(installation_.exchange() / "0012AB.part", installation_.exchange() / "0012AB.TRF");
        ASSERT_TRUE(ServerProcess::eventually([&] {
            if (fs::exists(installation_.exchange() / "0012AB.TRF")) return false;
            for (const auto& [name, content] : entries) {
                if (fs::exists(handheld() / name)) return false;
            }
            return true;
        }));
    }

    long times_sent(const std::string& command) const {
        const auto sent = server_.commands();
        return std::count(sent.begin(), sent.end(), command);
    }

    TestInstallation installation_;
    ServerProcess server_;
};

TEST_F(Printing, ReceiptsOnASystemPrinterTheDefaultPrinterAndAPort) {
    send({{"0-T1-1.TIC", ticket("Salle 1")}});
    EXPECT_TRUE(fs::exists(installation_.server() / "LAST.TAB"));
    send({{"D-T2-2.TIC", ticket("Defaut 2")}, {"1-T3-0.TIC", ticket("Caisse 3")}});

    const auto sent = server_.commands();
    EXPECT_TRUE(holds_in_order(sent, system_job("Salle", true, tagged_fonts("P1-", {1, 2, 3, 4, 5}),
                                                system_line("Salle 1", 2))));
    EXPECT_TRUE(holds_in_order(sent, system_job("D", false, tagged_fonts("P2-", {1, 2, 3, 4, 5}),
                                                system_line("Defaut 2", 2))));
    EXPECT_TRUE(holds_in_order(sent, port_job("Implpt1", port_line("Caisse 3\r\n"))));
    EXPECT_FALSE(fs::exists(installation_.server() / "LAST.TAB"));
}

TEST_F(Printing, KitchenOrdersGoToTheirStationsAndOthersAreDeletedUnprinted) {
    send({{"1-T1-0.CUI", ticket("Chaud")},
          {"2-T1-0.CUI", ticket("Boissons")},
          {"7-T1-0.CUI", ticket("Sept")},
          {"X-T1-0.CUI", ticket("Ixe")}});

    const auto sent = server_.commands();
    EXPECT_TRUE(holds_in_order(sent, system_job("DEFAULT", false, tagged_fonts("K1-", {2, 3, 6, 7, 5}),
                                                system_line("Chaud", 2))));
    EXPECT_TRUE(holds_in_order(sent, port_job("Impcom2", port_line("Boissons\r\n"))));
    for (const char* text : {"Sept", "Ixe"}) {
        EXPECT_EQ(times_sent("AFFICHE,Tic=" + std::string(text)), 0) << text;
        EXPECT_EQ(times_sent("AFFICHE,A_Imprimer=" + std::string(text) + "\r\n"), 0) << text;
    }
    const std::string log = read_file(find_named(installation_.exchange(), "Log_Pocket.log"));
    EXPECT_NE(log.find("1-T1-0.CUI"), std::string::npos);
    EXPECT_NE(log.find("2-T1-0.CUI"), std::string::npos);
    EXPECT_EQ(log.find("7-T1-0.CUI"), std::string::npos);
    EXPECT_EQ(log.find("X-T1-0.CUI"), std::string::npos);
}

TEST_F(Printing, SameTicketNameTwicePrintsOnce) {
    send({{"0-T5-0.TIC", ticket("Addition 5")}});
    send({{"0-T5-0.TIC", ticket("Addition 5")}});
    EXPECT_EQ(times_sent("AFFICHE,Tic=Addition 5"), 1);
}

TEST_F(Printing, TicketForAnUnknownPrinterIsKeptInRejected) {
    send({{"9-T6-0.TIC", ticket("Perdu?")}});
    EXPECT_EQ(read_file(installation_.server() / "Rejected" / "0012AB" / "9-T6-0.TIC"), ticket("Perdu?"));
    // The reason is written once the ticket is in its place.
    const fs::path reasons = installation_.server() / "Rejected" / "REASONS.TXT";
    EXPECT_TRUE(ServerProcess::eventually([&] {
        return read_file(reasons).find("0012AB\\9-T6-0.TIC\treceipt printer 9") != std::string::npos;
    })) << read_file(reasons);
    EXPECT_FALSE(server_.wait_for_command("OUVRE,Impwin2.WDW,0,0", std::chrono::milliseconds(0)));
}

// As the README tells an installer: once the printer is added, the ticket
// moved back into its handheld's folder under its own name prints with that
// handheld's next transfer, once, in the same run that set it aside.
TEST_F(Printing, RejectedTicketPutBackAfterItsPrinterIsAddedPrintsOnce) {
    send({{"9-T6-0.TIC", ticket("Terrasse 6")}});
    const fs::path kept = installation_.server() / "Rejected" / "0012AB" / "9-T6-0.TIC";
    ASSERT_TRUE(fs::exists(kept));

    std::string printers = read_file(installation_.server() / "IMPRIM5.DAT");
    for (int number = 3; number < 9; ++number) printers += printer_record("P" + std::to_string(number), 0);
    write_file(installation_.server() / "IMPRIM5.DAT", printers + printer_record("Terrasse", testing::windows_printer));
    fs::rename(kept, handheld() / "9-T6-0.TIC");
    send({{"0-T1-0.TIC", ticket("Salle 1")}});

    // The transfer's own ticket may be handed on before the one put back.
    EXPECT_TRUE(ServerProcess::eventually([&] { return !fs::exists(handheld() / "9-T6-0.TIC"); }));
    EXPECT_TRUE(holds_in_order(server_.commands(), system_job("Terrasse", true, tagged_fonts("P0-", {1, 2, 3, 4, 5}),
                                                             system_line("Terrasse 6", 2))));
    EXPECT_EQ(times_sent("AFFICHE,Tic=Terrasse 6"), 1);
    EXPECT_EQ(times_sent("AFFICHE,Tic=Salle 1"), 1);
}

// A server killed after unpacking a transfer, before printing it, left a
// kitchen order in the handheld's folder: the next start prints it at once,
// without waiting for that handheld's next transfer.
class PrintingAfterAKill : public Printing {
protected:
    void SetUp() override {
        write_file(handheld() / "2-T8-0.CUI", ticket("Left behind"));
        Printing::SetUp();
    }
};

TEST_F(PrintingAfterAKill, OrderLeftInAHandheldFolderIsPrintedAtTheStart) {
    EXPECT_TRUE(ServerProcess::eventually([&] { return !fs::exists(handheld() / "2-T8-0.CUI"); }));
    EXPECT_TRUE(holds_in_order(server_.commands(), port_job("Impcom2", port_line("Left behind\r\n"))));
}

}  // namespace
}  // namespace pocket::e2e
