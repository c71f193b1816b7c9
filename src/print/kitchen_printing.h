// Kitchen orders, printed on the printer that Param.dat assigns to one of the
// six kitchen stations, with the station's layout.
#pragma once

#include <string>

#include "print/print_job.h"

namespace pocket {

inline constexpr int kitchen_station_count = 6;

// Prints the order file at `path` as one print job for kitchen station 1 to
// 6, with the fonts 2, 3, 6, 7 and 5 of the station's layout. Nothing is
// printed for a station out of range (nothing_to_print), nor for a station
// whose printer is the "print nothing" one (nothing_to_print) or cannot be
// found (no_printer). The order file is left where it is.
PrintOutcome _Imprime_Cuisine(const std::string& path, int station);

}  // namespace pocket
