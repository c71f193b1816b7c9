/*
 * Runs a whole print job inside one call: open the window, send the ticket through
 * _Imprime_Direct, end the job, close the window. Callers test the record with reaches_a_printer,
 * then choose the sequence by its printer_windows flag. The fields and procedures name no window,
 * so they rely on the one just opened.
 */
#include "print/print_job.h"

#include "installation/message_texts.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "print/print_commands.h"
#include "window/window_commands.h"

namespace pocket {

namespace {

struct PortWindow {
    std::uint16_t flag;
    const char* window;
};

// In the order the ports are looked at.
constexpr PortWindow port_windows[] = {
    {printer_lpt1, "Implpt1"}, {printer_lpt2, "Implpt2"}, {printer_com1, "Impcom1"},
    {printer_com2, "Impcom2"}, {printer_com3, "Impcom3"}, {printer_com4, "Impcom4"},
};

// The window of the port the record prints on, nullptr when it names none.
const char* port_window(const PrinterRecord& record) {
    const char* window = nullptr;
    for (const PortWindow& port : port_windows) {
        // The loop goes on after a match and a later port replaces an earlier one: LPT1 and COM2
        // together give "Impcom2".
        if ((printer_flags(record) & port.flag) != 0) window = port.window;
    }
    return window;
}

}  // namespace

bool names_no_printing(const std::string& name) { return equal_fold_case(name, _Texte(print_nothing_message)); }

bool reaches_a_printer(const PrinterRecord& record) {
    return (printer_flags(record) & printer_windows) != 0 || port_window(record) != nullptr;
}

void print_on_system_printer(const PrinterChoice& printer, const TicketLayout& layout, std::initializer_list<int> fonts,
                             const std::string& ticket) {
    TRACE(BUG, "  system printer %s%s", printer.name.c_str(), printer.default_printer ? " (default)" : "");
    _Ouvre("Impwin2", 0, 0);
    _Affiche_Chaine("Nom_Imp", "%s", printer.name);
    if (!printer.default_printer) _Execute("PRO", "CONFIGURE");
    // Created before any line is sent, since the lines refer to fonts by number only.
    for (int font : fonts) CreePolice(layout, font);
    _Imprime_Direct(ticket, system_printer_mode);
    _Execute("PRO", "FINIMPRIME");
    Ferme();
}

void print_on_port(const PrinterRecord& record, const std::string& ticket) {
    // The record must name a port, which reaches_a_printer establishes for one without the
    // printer_windows flag.
    const char* window = port_window(record);
    TRACE(BUG, "  port window %s", window);
    _Ouvre(window, 0, 0);
    _Execute("PRO", "OUVRE");
    _Imprime_Direct(ticket, port_mode);
    _Execute("PRO", "FERME");
    Ferme();
}

}  // namespace pocket
