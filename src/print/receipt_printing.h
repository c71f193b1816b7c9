// Customer tickets, printed on the receipt printer a handheld addresses by
// its number in IMPRIM5.DAT, or on the default printer ("D").
#pragma once

#include <string>

#include "print/print_job.h"

namespace pocket {

// The printer text of the default printer.
inline constexpr const char* default_printer_text = "D";
// Deleted from the current directory after a ticket has printed on a port.
inline constexpr const char* last_table_file_name = "LAST.TAB";

// Layout sources: the receipt layout of a place, or a kitchen station's.
inline constexpr int receipt_layouts = 0;
inline constexpr int kitchen_layouts = 1;

// The receipt printer `printer` names: its number in IMPRIM5.DAT in decimal,
// or "D" for the default printer. Nothing to print for the "print nothing"
// printer; no printer when the number is not in IMPRIM5.DAT (or there is no
// IMPRIM5.DAT) or its record reaches no printer.
PrinterChoice find_receipt_printer(const std::string& printer);

// Prints a ticket (the bytes of its file) as one print job on the printer
// found, with the fonts 1 to 5 of layout `layout_number` of
// `layout_source`. A job on a port deletes LAST.TAB after it.
void _Imprime_Ticket(const PrinterChoice& printer, const std::string& ticket, int layout_number, int layout_source);

}  // namespace pocket
