#include "print/receipt_printing.h"

#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"

namespace pocket {

PrinterChoice find_receipt_printer(const std::string& printer) {
    TRACE(BUG, "@@@find_receipt_printer(%s)", printer.c_str());
    PrinterChoice choice;
    choice.name = printer;
    if (names_no_printing(printer)) {
        choice.outcome = PrintOutcome::nothing_to_print;
        return choice;
    }
    choice.default_printer = equal_fold_case(printer, default_printer_text);
    if (choice.default_printer) {
        fill_default_printer(choice.record);
    } else if (_Charge_Imp(choice.name, choice.record) == 1) {
        TRACE(BUG, "  printer %s not found", printer.c_str());
        return choice;
    }
    if (!reaches_a_printer(choice.record)) {
        TRACE(BUG, "  printer %s is neither a system printer nor on a port", printer.c_str());
        return choice;
    }
    choice.outcome = PrintOutcome::printed;
    return choice;
}

void _Imprime_Ticket(const PrinterChoice& printer, const std::string& ticket, int layout_number, int layout_source) {
    TRACE(BUG, "@@@_Imprime_Ticket(%s,%d,%d)", printer.name.c_str(), layout_number, layout_source);
    if ((printer_flags(printer.record) & printer_windows) != 0) {
        TicketLayout layout;
        if (layout_source == receipt_layouts) {
            _Charge_Ticket(layout, layout_number);
        } else {
            _Charge_Cuis(layout, layout_number);
        }
        print_on_system_printer(printer, layout, {1, 2, 3, 4, 5}, ticket);
        return;
    }
    print_on_port(printer.record, ticket);
    if (FIL_Des(last_table_file_name) == 1) TRACE(BUG, "  %s cannot be deleted", last_table_file_name);
}

}  // namespace pocket
