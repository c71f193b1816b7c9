/*
 * Pairs a kitchen station with a printer and prints an order on it, in two separate calls.
 * find_kitchen_printer settles the outcome, name and record without seeing the order.
 * _Imprime_Cuisine then takes that choice as it stands and looks only at the record's flags to
 * pick the system-printer or the port sequence.
 */
#include "print/kitchen_printing.h"

#include "installation/trace.h"
#include "platform/platform.h"

namespace pocket {

PrinterChoice find_kitchen_printer(int station) {
    TRACE(BUG, "@@@find_kitchen_printer(%d)", station);
    PrinterChoice choice;
    if (station < 1 || station > kitchen_station_count) {
        choice.outcome = PrintOutcome::nothing_to_print;
        return choice;
    }
    const int found = _Charge_Cuisine(choice.name, station, choice.record);
    // A station the point-of-sale program set to print nothing has no
    // printer record by that name: it is told apart from a missing printer.
    if (names_no_printing(choice.name)) {
        choice.outcome = PrintOutcome::nothing_to_print;
        return choice;
    }
    // The outcome starts as no_printer, so returning here and after the reach test below reports a
    // missing printer.
    if (found == 1) {
        TRACE(BUG, "  no printer for station %d (name=%s)", station, choice.name.c_str());
        return choice;
    }
    choice.default_printer = equal_fold_case(choice.name, default_printer_name);
    // For the default name _Charge_Cuisine succeeds without filling the record; left all zero, it
    // would fail the reach test below.
    if (choice.default_printer) fill_default_printer(choice.record);
    if (!reaches_a_printer(choice.record)) {
        TRACE(BUG, "  printer %s is neither a system printer nor on a port", choice.name.c_str());
        return choice;
    }
    choice.outcome = PrintOutcome::printed;
    return choice;
}

void _Imprime_Cuisine(const PrinterChoice& printer, const std::string& order, int station) {
    TRACE(BUG, "@@@_Imprime_Cuisine(%s,%d)", printer.name.c_str(), station);
    if ((printer_flags(printer.record) & printer_windows) != 0) {
        TicketLayout layout;
        _Charge_Cuis(layout, station);
        print_on_system_printer(printer, layout, {2, 3, 6, 7, 5}, order);
    } else {
        print_on_port(printer.record, order);
    }
}

}  // namespace pocket
