// Received tickets and kitchen orders, printed once each and removed.
//
// A handheld names each file it sends for printing in three parts cut by
// hyphens: the printer (for a .TIC the receipt printer's number in
// IMPRIM5.DAT, or "D"; for a .CUI the kitchen station, one digit 1 to 6),
// the table (not used for printing) and, for a .TIC, the place whose receipt
// layout is used (its leading digits; none read as place 0).
#pragma once

#include <string>

#include "handheld/intake.h"
namespace pocket {

// Prints the files of the handheld's folder that match the
// pattern, "*.TIC" or "*.CUI", in the order of the directory search, holding
// the exchange-folder token over the whole batch. Each file is printed
// unless its name was handled before in this run, then deleted; a .CUI file
// of no kitchen station is deleted unprinted. A file that finds no printer
// record, that another program holds open past a short wait, or that cannot
// be read whole is kept in Rejected with its reason instead, its name not
// recorded as handled.
void Imprime_Fichier(const HandheldFiles& files, const std::string& pattern);

}  // namespace pocket
