#include "print/kitchen_printing.h"

#include "frame/trace.h"
#include "platform/platform.h"

namespace pocket {

PrintOutcome _Imprime_Cuisine(const std::string& path, int station) {
    TRACE(BUG, "@@@_Imprime_Cuisine(%s,%d)", path.c_str(), station);
    if (station < 1 || station > kitchen_station_count) return PrintOutcome::nothing_to_print;

    std::string printer;
    PrinterRecord record;
    const int found = _Charge_Cuisine(printer, station, record);
    // A station the point-of-sale program set to print nothing has no
    // printer record by that name: it is told apart from a missing printer.
    if (names_no_printing(printer)) return PrintOutcome::nothing_to_print;
    if (found == 1) {
        TRACE(BUG, "  no printer for station %d (name=%s)", station, printer.c_str());
        return PrintOutcome::no_printer;
    }
    const bool default_printer = equal_fold_case(printer, default_printer_name);
    if (default_printer) fill_default_printer(record);
    if (!reaches_a_printer(record)) {
        TRACE(BUG, "  printer %s is neither a system printer nor on a port", printer.c_str());
        return PrintOutcome::no_printer;
    }

    if ((printer_flags(record) & printer_windows) != 0) {
        TicketLayout layout;
        _Charge_Cuis(layout, station);
        print_on_system_printer(printer, default_printer, layout, {2, 3, 6, 7, 5}, path);
    } else {
        print_on_port(record, path);
    }
    return PrintOutcome::printed;
}

}  // namespace pocket
