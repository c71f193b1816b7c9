#include "print/receipt_printing.h"

#include "frame/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"

namespace pocket {

PrintOutcome _Imprime_Ticket(std::string& printer, const std::string& path, int layout_number, int layout_source) {
    TRACE(BUG, "@@@_Imprime_Ticket(%s,%s,%d,%d)", printer.c_str(), path.c_str(), layout_number, layout_source);
    if (names_no_printing(printer)) return PrintOutcome::nothing_to_print;

    PrinterRecord record;
    const bool default_printer = equal_fold_case(printer, default_printer_text);
    if (default_printer) {
        fill_default_printer(record);
    } else if (_Charge_Imp(printer, record) == 1) {
        TRACE(BUG, "  printer %s not found", printer.c_str());
        return PrintOutcome::no_printer;
    }
    if (!reaches_a_printer(record)) {
        TRACE(BUG, "  printer %s is neither a system printer nor on a port", printer.c_str());
        return PrintOutcome::no_printer;
    }

    if ((printer_flags(record) & printer_windows) != 0) {
        TicketLayout layout;
        if (layout_source == receipt_layouts) {
            _Charge_Ticket(layout, layout_number);
        } else {
            _Charge_Cuis(layout, layout_number);
        }
        print_on_system_printer(printer, default_printer, layout, {1, 2, 3, 4, 5}, path);
        return PrintOutcome::printed;
    }
    print_on_port(record, path);
    if (FIL_Des(last_table_file_name) == 1) TRACE(BUG, "  %s cannot be deleted", last_table_file_name);
    return PrintOutcome::printed;
}

}  // namespace pocket
