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

// Prints the ticket file at `path` as one print job on the printer `printer`
// (its number in decimal, or "D"), with the fonts 1 to 5 of layout
// `layout_number` of `layout_source`. `printer` becomes the printer's name
// when the printer is found. The ticket file is left where it is.
PrintOutcome _Imprime_Ticket(std::string& printer, const std::string& path, int layout_number, int layout_source);

}  // namespace pocket
