// One print job in a print window of the window library, opened and closed
// within the call: the system-printer and the port sequences that customer
// tickets and kitchen orders share.
#pragma once

#include <initializer_list>
#include <string>

#include "print/printer_files.h"

namespace pocket {

// Message text naming the printer that means: print nothing.
inline constexpr int print_nothing_message = 321;

// Where a ticket goes.
enum class PrintOutcome {
    printed,           // to a printer found in the point-of-sale program's files
    nothing_to_print,  // to the "print nothing" printer, or to no kitchen station
    no_printer,        // no printer record found, or one that reaches no printer
};

// The printer a ticket names, found before the ticket is read or its name
// recorded as handled: a ticket kept aside for want of a printer prints
// when it is put back once the printer is there.
struct PrinterChoice {
    PrintOutcome outcome = PrintOutcome::no_printer;
    // The name the print window is given: the printer's, or the default
    // printer's as the ticket wrote it ("D", "DEFAULT").
    std::string name;
    PrinterRecord record{};
    bool default_printer = false;
};

// True when the name is the "print nothing" printer (without regard to case).
bool names_no_printing(const std::string& name);

// True for a system printer or a printer on a port; false for a record that
// reaches no printer at all.
bool reaches_a_printer(const PrinterRecord& record);

// The system-printer job: window Impwin2 with the printer's name, the
// printer configured unless it is the default one, the fonts created in the
// given order, the ticket's lines with their fonts, the end of the job.
void print_on_system_printer(const PrinterChoice& printer, const TicketLayout& layout, std::initializer_list<int> fonts,
                             const std::string& ticket);

// The port job, for a record that names a port: the port's window, the port opened, the lines as plain text,
// the port closed. A record that names several ports prints on the last of
// LPT1, LPT2, COM1 to COM4, as the point-of-sale program's own sequence did;
// the other ports' windows are not opened, so none is left open.
void print_on_port(const PrinterRecord& record, const std::string& ticket);

}  // namespace pocket
