/*
 * These tests find a printer, print one fixed ticket on it and compare the commands recorded in
 * runtime_.commands with an expected job. Receipts are looked up by a printer choice given as
 * text, kitchen orders by station number, and both lookups return an outcome that decides whether
 * printing is attempted. Expected jobs come in two shapes, one for system printers and one for
 * ports. Layout records carry distinct tags, so the fonts in a job reveal which layout was used.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "print/kitchen_printing.h"
#include "print/receipt_printing.h"
#include "support/expected_print.h"
#include "support/print_fixture.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::com1;
using testing::com2;
using testing::Commands;
using testing::lpt1;
using testing::printer_record;
using testing::tagged_fonts;
using testing::tagged_layout;
using testing::windows_printer;

// The backslash and digit before the text are a prefix, not content: the system printer line is
// expected as "Steak" with the number 2, and the port line as "Steak\r\n" without the prefix.
const char* const ticket_bytes = "\\2Steak\r\n";
const Commands steak_on_system_printer = testing::system_line("Steak", 2);
const Commands steak_on_port = testing::port_line("Steak\r\n");

Commands system_job(const std::string& printer, bool configure, const Commands& fonts) {
    return testing::system_job(printer, configure, fonts, steak_on_system_printer);
}

Commands port_job(const std::string& window) { return testing::port_job(window, steak_on_port); }

class TicketPrinting : public testing::PrintFixture {
protected:
    // LAST.TAB is created up front so that a test can tell whether printing deleted it. The tags
    // count from 0 for receipts and from 1 for the kitchen, matching the place or station that
    // selects them.
    TicketPrinting() {
        testing::write_file(server_file("LAST.TAB"), "last table");
        write_layouts("Check6.dat", {tagged_layout("P0-"), tagged_layout("P1-"), tagged_layout("P2-")});
        write_layouts("Kitchen6.dat", {tagged_layout("K1-"), tagged_layout("K2-"), tagged_layout("K3-")});
    }

    // The printer found, and the ticket printed on it when there is one.
    PrintOutcome receipt(const std::string& printer, int place, int source = receipt_layouts) {
        // Clearing first lets a test call this helper several times and compare just the last job;
        // it also makes an empty list prove that a failed lookup sent nothing.
        runtime_.commands.clear();
        const PrinterChoice choice = find_receipt_printer(printer);
        if (choice.outcome == PrintOutcome::printed) _Imprime_Ticket(choice, ticket_bytes, place, source);
        return choice.outcome;
    }

    PrintOutcome kitchen(int station) {
        runtime_.commands.clear();
        const PrinterChoice choice = find_kitchen_printer(station);
        if (choice.outcome == PrintOutcome::printed) _Imprime_Cuisine(choice, ticket_bytes, station);
        return choice.outcome;
    }

    bool last_table_kept() const { return fs::exists(server_file("LAST.TAB")); }
};

TEST_F(TicketPrinting, ReceiptOnASystemPrinter) {
    write_printers({printer_record("Caisse", lpt1), printer_record("Salle", windows_printer)});
    // The printer choice is a zero-based index into the printer records, so "1" is the second one,
    // "Salle".
    EXPECT_EQ(find_receipt_printer("1").name, "Salle");
    EXPECT_EQ(receipt("1", 2), PrintOutcome::printed);
    EXPECT_EQ(runtime_.commands, system_job("Salle", true, tagged_fonts("P2-", {1, 2, 3, 4, 5})));
    EXPECT_TRUE(last_table_kept());

    // The same place number counts differently by source: among the receipt layouts place 2 is the
    // third record, "P2-", while among the kitchen layouts place 1 is the first, "K1-".
    EXPECT_EQ(receipt("1", 1, kitchen_layouts), PrintOutcome::printed);
    EXPECT_EQ(runtime_.commands, system_job("Salle", true, tagged_fonts("K1-", {1, 2, 3, 4, 5})));
}

TEST_F(TicketPrinting, ReceiptOnTheDefaultPrinterIsNotConfigured) {
    for (const char* d : {"D", "d"}) {
        SCOPED_TRACE(d);
        // No printer records are written here, yet "D" and "d" both print. The job carries the
        // letter as it was typed, and its configure flag is false.
        EXPECT_EQ(receipt(d, 0), PrintOutcome::printed);
        EXPECT_EQ(runtime_.commands, system_job(d, false, tagged_fonts("P0-", {1, 2, 3, 4, 5})));
    }
}

TEST_F(TicketPrinting, ReceiptOnAPortDeletesLastTable) {
    write_printers({printer_record("Caisse", lpt1)});
    EXPECT_EQ(receipt("0", 0), PrintOutcome::printed);
    EXPECT_EQ(runtime_.commands, port_job("Implpt1"));
    EXPECT_FALSE(last_table_kept());
}

TEST_F(TicketPrinting, ReceiptThatFindsNoPrinterSendsNothing) {
    std::vector<std::string> seven;
    for (int i = 0; i < 7; ++i) seven.push_back(printer_record("P" + std::to_string(i), windows_printer));
    // The eighth record, index 7, exists but has no port or system printer flag. It must give
    // no_printer just like index 9, which is past the end, whereas "aucune" is a deliberate choice
    // of no printing.
    seven.push_back(printer_record("Nowhere", 0));
    write_printers(seven);
    struct Case {
        const char* printer;
        PrintOutcome outcome;
    };
    for (const Case& c : {Case{"9", PrintOutcome::no_printer}, Case{"7", PrintOutcome::no_printer},
                          Case{"aucune", PrintOutcome::nothing_to_print}}) {
        SCOPED_TRACE(c.printer);
        EXPECT_EQ(receipt(c.printer, 0), c.outcome);
        EXPECT_TRUE(runtime_.commands.empty());
    }
    EXPECT_TRUE(last_table_kept());

    // Index 0 was a usable printer until now, so no_printer here comes from the missing printer
    // file alone.
    fs::remove(server_file("IMPRIM5.DAT"));
    EXPECT_EQ(receipt("0", 0), PrintOutcome::no_printer);
    EXPECT_TRUE(runtime_.commands.empty());
}

TEST_F(TicketPrinting, SeveralPortsPrintOnTheLastWithoutLeavingWindowsOpen) {
    // With two port flags set, one job on the later port is expected: lpt1 with com2 and com1 with
    // com2 both end on "Impcom2", for receipts and kitchen orders alike.
    write_printers({printer_record("Both", lpt1 | com2), printer_record("Coms", com1 | com2)});
    EXPECT_EQ(receipt("0", 0), PrintOutcome::printed);
    EXPECT_EQ(runtime_.commands, port_job("Impcom2"));
    set_kitchen(1, "Coms");
    EXPECT_EQ(kitchen(1), PrintOutcome::printed);
    EXPECT_EQ(runtime_.commands, port_job("Impcom2"));
}

TEST_F(TicketPrinting, KitchenOrderOnAConfiguredSystemPrinter) {
    write_printers({printer_record("Caisse", lpt1), printer_record("Cuisine", windows_printer)});
    // The name matches "Cuisine" whatever its case, and the job keeps the spelling of the kitchen
    // setting. Kitchen orders take fonts 2, 3, 6, 7, 5 of the layout where receipts take 1 to 5.
    set_kitchen(2, "cuisine");
    EXPECT_EQ(kitchen(2), PrintOutcome::printed);
    EXPECT_EQ(runtime_.commands, system_job("cuisine", true, tagged_fonts("K2-", {2, 3, 6, 7, 5})));
}

TEST_F(TicketPrinting, KitchenOrderOnTheDefaultPrinter) {
    // Station 5 is beyond the three kitchen layouts and is expected to use the third, "K3-".
    set_kitchen(5, "DEFAULT");
    EXPECT_EQ(kitchen(5), PrintOutcome::printed);
    EXPECT_EQ(runtime_.commands, system_job("DEFAULT", false, tagged_fonts("K3-", {2, 3, 6, 7, 5})));
}

TEST_F(TicketPrinting, KitchenOrderOnAPort) {
    write_printers({printer_record("Bar", com2)});
    set_kitchen(4, "BAR");
    EXPECT_EQ(kitchen(4), PrintOutcome::printed);
    EXPECT_EQ(runtime_.commands, port_job("Impcom2"));
    // Unlike a receipt on a port, a kitchen order on a port leaves LAST.TAB in place.
    EXPECT_TRUE(last_table_kept());
}

TEST_F(TicketPrinting, KitchenOrderThatPrintsNothing) {
    write_printers({printer_record("Bar", com2), printer_record("Nowhere", 0)});
    set_kitchen(1, "Grill");
    set_kitchen(2, "Nowhere");
    set_kitchen(3, "Aucune");
    struct Case {
        int station;
        PrintOutcome outcome;
    };
    // Stations 0 and 7 and the name "Aucune" count as nothing to print. Station 1 names a printer
    // with no record, station 2 one whose record has no flags, and station 6 was given no name
    // here; these three report no_printer.
    for (const Case& c : {Case{7, PrintOutcome::nothing_to_print}, Case{0, PrintOutcome::nothing_to_print},
                          Case{1, PrintOutcome::no_printer}, Case{2, PrintOutcome::no_printer},
                          Case{3, PrintOutcome::nothing_to_print}, Case{6, PrintOutcome::no_printer}}) {
        SCOPED_TRACE(c.station);
        EXPECT_EQ(kitchen(c.station), c.outcome);
        EXPECT_TRUE(runtime_.commands.empty());
    }
}

}  // namespace
}  // namespace pocket
