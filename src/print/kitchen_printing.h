// Kitchen orders, printed on the printer that Param.dat assigns to one of the
// six kitchen stations, with the station's layout.
#pragma once

#include <string>

#include "print/print_job.h"

namespace pocket {

inline constexpr int kitchen_station_count = 6;

// The printer Param.dat gives kitchen station 1 to 6. Nothing to print for a
// station out of range, or one whose printer is the "print nothing" one; no
// printer when its name is not in IMPRIM5.DAT or its record reaches no
// printer.
PrinterChoice find_kitchen_printer(int station);

// Prints an order (the bytes of its file) as one print job for kitchen
// station 1 to 6 on the printer found, with the fonts 2, 3, 6, 7 and 5 of the
// station's layout.
void _Imprime_Cuisine(const PrinterChoice& printer, const std::string& order, int station);

}  // namespace pocket
