#include "print/print_dispatch.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handheld/intake.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "support/file_faults.h"
#include "support/print_fixture.h"
#include "support/windows_files.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::KillAfterChanges;
using testing::lpt1;
using testing::printer_record;
using testing::read_file;
using testing::SimulatedKill;
using testing::tagged_layout;
using testing::windows_printer;
using testing::write_file;

// Notes, each time a ticket is opened for printing, whether the server's
// exchange-folder token is there; counts every token written.
class TokenWatch : public PlatformWrapper {
public:
    explicit TokenWatch(std::string token) : PlatformWrapper(platform()), token_(std::move(token)), scope_(*this) {}
    std::FILE* open_file(const std::string& path, const char* mode) override {
        if (path.ends_with(".JTN")) ++tokens_written;
        if (path.ends_with(".TIC") || path.ends_with(".CUI")) held_while_printing.push_back(fs::exists(token_));
        return PlatformWrapper::open_file(path, mode);
    }
    int tokens_written = 0;
    std::vector<bool> held_while_printing;

private:
    std::string token_;
    ScopedPlatform scope_;
};

class PrintDispatch : public testing::PrintFixture {
protected:
    PrintDispatch() {
        fs::create_directories(handheld());
        write_printers({printer_record("P0", windows_printer), printer_record("P1", windows_printer),
                        printer_record("P2", windows_printer), printer_record("P3", windows_printer),
                        printer_record("Caisse", lpt1)});
        std::vector<std::string> places;
        for (int place = 0; place < 5; ++place) places.push_back(tagged_layout("P" + std::to_string(place) + "-"));
        write_layouts("Check6.dat", places);
        write_layouts("Kitchen6.dat", {tagged_layout("K1-"), tagged_layout("K2-"), tagged_layout("K3-")});
        set_kitchen(3, "P3");
    }

    fs::path exchange() const { return installation_.data() / "_Receive_Pocket"; }
    fs::path handheld() const { return exchange() / "0012AB"; }

    HandheldFiles files_{"0012AB", ""};
    fs::path rejected(const std::string& name) const { return installation_.server() / "Rejected" / "0012AB" / name; }

    // A ticket whose one line, in font 2, is its own name.
    void drop(const std::string& name) const { write_file(handheld() / name, "\\2" + name + "\r\n"); }

    // How many times the ticket's line was printed, on a system printer or a port.
    long times_printed(const std::string& name) const {
        const auto& sent = runtime_.commands;
        return std::count(sent.begin(), sent.end(), "AFFICHE,Tic=" + name) +
               std::count(sent.begin(), sent.end(), "AFFICHE,A_Imprimer=" + name + "\r\n");
    }

    bool printed_on(const std::string& printer) const {
        const auto& sent = runtime_.commands;
        return std::find(sent.begin(), sent.end(), "AFFICHE,Nom_Imp=" + printer) != sent.end();
    }

    // Whether a font was made from the layout tagged so (font 2, the
    // article font, is made for receipts and kitchen orders alike).
    bool used_layout(const std::string& tag) const {
        const auto& sent = runtime_.commands;
        return std::find(sent.begin(), sent.end(), "AFFICHE,Nom_Pol=" + tag + "2") != sent.end();
    }

    std::string processed_log() const { return read_file(exchange() / "Log_Pocket.log"); }
    bool logged(const std::string& name) const { return processed_log().find(name) != std::string::npos; }
    bool token_left() const { return fs::exists(exchange() / "999.JTN"); }
};

TEST_F(PrintDispatch, NothingToPrintTakesNoToken) {
    drop("3-T12-0.CUI");
    TokenWatch watch((exchange() / "999.JTN").string());
    Imprime_Fichier(files_, "*.TIC");
    EXPECT_EQ(watch.tokens_written, 0);
    EXPECT_TRUE(runtime_.commands.empty());
    EXPECT_TRUE(fs::exists(handheld() / "3-T12-0.CUI"));
}

TEST_F(PrintDispatch, TicketPrintsOnItsPrinterWithItsPlaceLayoutUnderTheToken) {
    drop("2-T12-4.TIC");
    drop("3.TIC");
    TokenWatch watch((exchange() / "999.JTN").string());
    Imprime_Fichier(files_, "*.TIC");

    EXPECT_EQ(watch.held_while_printing, (std::vector<bool>{true, true}));
    EXPECT_FALSE(token_left());
    EXPECT_EQ(times_printed("2-T12-4.TIC"), 1);
    EXPECT_EQ(times_printed("3.TIC"), 1);
    EXPECT_TRUE(printed_on("P2"));
    EXPECT_TRUE(used_layout("P4-"));
    EXPECT_TRUE(printed_on("P3"));
    EXPECT_TRUE(used_layout("P0-")) << "a name without hyphens prints with the layout of place 0";
    EXPECT_FALSE(fs::exists(handheld() / "2-T12-4.TIC"));
    EXPECT_FALSE(fs::exists(handheld() / "3.TIC"));
    EXPECT_TRUE(logged("2-T12-4.TIC"));
    EXPECT_TRUE(logged("3.TIC"));
}

TEST_F(PrintDispatch, KitchenOrdersGoToTheirStationAndOthersAreDeletedUnlogged) {
    for (const char* name : {"3-T12-0.CUI", "7-T12-0.CUI", "X-T12-0.CUI", "0-T12-0.CUI", "33-T1-0.CUI"}) drop(name);
    Imprime_Fichier(files_, "*.CUI");

    EXPECT_EQ(times_printed("3-T12-0.CUI"), 1);
    EXPECT_TRUE(printed_on("P3"));
    EXPECT_TRUE(used_layout("K3-"));
    for (const char* name : {"7-T12-0.CUI", "X-T12-0.CUI", "0-T12-0.CUI", "33-T1-0.CUI"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(times_printed(name), 0);
        EXPECT_FALSE(logged(name));
    }
    EXPECT_TRUE(fs::is_empty(handheld()));
    EXPECT_FALSE(fs::exists(installation_.server() / "Rejected"));
}

TEST_F(PrintDispatch, SameNameTwiceInOneRunPrintsOnce) {
    drop("1-T5-0.TIC");
    Imprime_Fichier(files_, "*.TIC");
    drop("1-T5-0.TIC");
    Imprime_Fichier(files_, "*.TIC");
    EXPECT_EQ(times_printed("1-T5-0.TIC"), 1);
    EXPECT_FALSE(fs::exists(handheld() / "1-T5-0.TIC"));

    // A new run starts its log afresh: the name prints again.
    fs::remove(exchange() / "Log_Pocket.log");
    drop("1-T5-0.TIC");
    Imprime_Fichier(files_, "*.TIC");
    EXPECT_EQ(times_printed("1-T5-0.TIC"), 2);
}

TEST_F(PrintDispatch, TicketWithoutPrinterIsKeptInRejected) {
    set_kitchen(2, "Grill");
    drop("9-T5-0.TIC");
    drop("2-T5-0.CUI");
    drop("aucune-T5-0.TIC");
    Imprime_Fichier(files_, "*.TIC");
    Imprime_Fichier(files_, "*.CUI");

    EXPECT_TRUE(runtime_.commands.empty());
    EXPECT_EQ(read_file(rejected("9-T5-0.TIC")), "\\29-T5-0.TIC\r\n");
    EXPECT_EQ(read_file(rejected("2-T5-0.CUI")), "\\22-T5-0.CUI\r\n");
    EXPECT_FALSE(fs::exists(rejected("aucune-T5-0.TIC"))) << "the print-nothing printer deletes it";
    EXPECT_TRUE(fs::is_empty(handheld()));
    const std::string reasons = read_file(installation_.server() / "Rejected" / "REASONS.TXT");
    EXPECT_NE(reasons.find("0012AB\\9-T5-0.TIC\treceipt printer 9 is not in IMPRIM5.DAT"), std::string::npos)
        << reasons;
    EXPECT_NE(reasons.find("0012AB\\2-T5-0.CUI\tthe printer of kitchen station 2 is not in IMPRIM5.DAT"),
              std::string::npos)
        << reasons;
}

TEST_F(PrintDispatch, TicketNameTooLongToRememberIsKeptInRejected) {
    // 255 characters, as long as a file name can be.
    const std::string name = "1-" + std::string(249, 'T') + ".TIC";
    const std::string kept = (installation_.server() / "Rejected" / "0012AB" / name).string();
    if (kept.size() > platform().longest_path()) {
        GTEST_SKIP() << "no path of this system holds such a name: the unpacking never writes one";
    }
    drop(name);
    Imprime_Fichier(files_, "*.TIC");
    EXPECT_TRUE(runtime_.commands.empty());
    EXPECT_TRUE(fs::exists(rejected(name)));
    EXPECT_FALSE(fs::exists(handheld() / name));
}

// Set aside for want of its printer, put back once the printer is added: a
// ticket whose name was not recorded as handled prints, once.
TEST_F(PrintDispatch, ARejectedTicketPutBackAfterItsPrinterIsAddedPrintsOnce) {
    drop("5-T7-0.TIC");
    Imprime_Fichier(files_, "*.TIC");
    ASSERT_TRUE(fs::exists(rejected("5-T7-0.TIC")));
    EXPECT_FALSE(logged("5-T7-0.TIC"));

    std::vector<std::string> six;
    for (int i = 0; i < 6; ++i) six.push_back(printer_record("P" + std::to_string(i), windows_printer));
    write_printers(six);
    fs::rename(rejected("5-T7-0.TIC"), handheld() / "5-T7-0.TIC");
    Imprime_Fichier(files_, "*.TIC");
    Imprime_Fichier(files_, "*.TIC");
    EXPECT_EQ(times_printed("5-T7-0.TIC"), 1);
    EXPECT_TRUE(printed_on("P5"));
    EXPECT_FALSE(fs::exists(handheld() / "5-T7-0.TIC"));
    EXPECT_TRUE(logged("5-T7-0.TIC"));
}

// A ticket another program holds open, or one that cannot be read whole, is
// not waited for without end while the exchange-folder token is held: it is
// kept back, and the others print. One held without sharing cannot even be
// moved aside: it stays, unrecorded, and prints once it is let go.
TEST_F(PrintDispatch, ATicketThatCannotBeOpenedOrReadIsKeptBackAndTheOthersPrint) {
    drop("0-T1-0.TIC");
    drop("1-T2-0.TIC");
    drop("2-T3-0.TIC");
    {
        testing::WindowsFiles files;
        files.hold("0-T1-0.TIC", testing::WindowsFiles::Sharing::none);
        files.lock_range("2-T3-0.TIC", 3);
        Imprime_Fichier(files_, "*.TIC");
        EXPECT_LE(files.pauses, 2 * busy_file_tries) << "waited without end";
    }
    EXPECT_EQ(times_printed("1-T2-0.TIC"), 1);
    EXPECT_EQ(times_printed("0-T1-0.TIC"), 0);
    EXPECT_EQ(times_printed("2-T3-0.TIC"), 0);
    EXPECT_TRUE(fs::exists(handheld() / "0-T1-0.TIC")) << "a file held without sharing is moved nowhere";
    EXPECT_TRUE(fs::exists(rejected("2-T3-0.TIC")));
    EXPECT_FALSE(logged("0-T1-0.TIC"));
    EXPECT_FALSE(logged("2-T3-0.TIC"));
    EXPECT_FALSE(token_left());
    const std::string reasons = read_file(installation_.server() / "Rejected" / "REASONS.TXT");
    EXPECT_NE(reasons.find("2-T3-0.TIC\tanother program held it open, or it could not be read whole"),
              std::string::npos)
        << reasons;

    Imprime_Fichier(files_, "*.TIC");
    EXPECT_EQ(times_printed("0-T1-0.TIC"), 1);
    EXPECT_FALSE(fs::exists(handheld() / "0-T1-0.TIC"));
}

// A kill at any change of the batch, then a restart (which starts a new
// processed-files log and clears the tokens) and the batch again: no ticket
// is lost, the unprintable one is kept once, and a ticket prints a second
// time only when the kill came after its print job ended and before the
// file was gone, the one moment a printer cannot be asked whether it
// printed.
TEST_F(PrintDispatch, KillAtAnyChangeLosesNoTicket) {
    const std::vector<std::string> printable = {"0-T1-0.TIC", "4-T2-1.TIC", "D-T3-2.TIC"};
    for (int k = 1;; ++k) {
        SCOPED_TRACE("kill at change " + std::to_string(k));
        fs::remove_all(handheld());
        fs::remove_all(installation_.server() / "Rejected");
        fs::remove(exchange() / "Log_Pocket.log");
        fs::create_directories(handheld());
        for (const std::string& name : printable) drop(name);
        drop("9-T4-0.TIC");
        write_file(server_file("LAST.TAB"), "last");
        runtime_.commands.clear();

        bool finished = false;
        std::vector<long> before_kill;
        std::vector<bool> left_after_kill;
        {
            KillAfterChanges kill(k);
            try {
                Imprime_Fichier(files_, "*.TIC");
                finished = true;
            } catch (const SimulatedKill&) {
            }
        }
        for (const std::string& name : printable) {
            before_kill.push_back(times_printed(name));
            left_after_kill.push_back(fs::exists(handheld() / name));
        }
        fs::remove(exchange() / "Log_Pocket.log");
        fs::remove(exchange() / "999.JTN");
        Imprime_Fichier(files_, "*.TIC");

        for (std::size_t i = 0; i < printable.size(); ++i) {
            SCOPED_TRACE(printable[i]);
            const long printed_again = before_kill[i] == 1 && left_after_kill[i] ? 1 : 0;
            EXPECT_EQ(times_printed(printable[i]), 1 + printed_again);
        }
        EXPECT_TRUE(fs::is_empty(handheld()));
        EXPECT_TRUE(fs::exists(rejected("9-T4-0.TIC")));
        EXPECT_FALSE(fs::exists(rejected("9-T4-0.TIC.1")));
        EXPECT_FALSE(token_left());
        if (finished) break;
    }
}

}  // namespace
}  // namespace pocket
