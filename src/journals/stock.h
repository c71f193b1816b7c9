// Received stock movements (.STO) subtracted from the stock file
// STOCK\STOCKS.DAT, and stock control records (.CTRL) appended to the control
// file Control\STOCKS.DAT, each received file taken once.
#pragma once

#include <cstddef>
#include <string>

#include "handheld/intake.h"
namespace pocket {

// A stock record, in the stock file and in a .STO file alike. The server
// reads the key and the quantity; every other byte belongs to the
// point-of-sale program and is carried unchanged.
inline constexpr std::size_t stock_record_size = 234;
inline constexpr std::size_t stock_key_offset = 85;       // NUL-terminated, case of A to Z ignored
inline constexpr std::size_t stock_quantity_offset = 147;  // signed 16-bit
// The key runs at most up to the quantity.
inline constexpr std::size_t stock_key_width = stock_quantity_offset - stock_key_offset;
static_assert(stock_quantity_offset + 2 <= stock_record_size);

// Mode 0 with "*.STO", mode 1 with "*.CTRL": every such file of the handheld
// folder whose name was not taken before in this run is applied; each is
// deleted once handled. A file that could not be applied whole is kept in its
// folder, nothing of it applied, and taken the next time it is found.
void Consolide_Stock(const HandheldFiles& files, const std::string& pattern, int control);

// Subtracts a .STO file from the stock file (created with the quantities
// negated when missing). A quantity that would leave the signed 16-bit range
// stops at -32768 or 32767.
void _Ajoute_Stock(const HandheldFiles& files, const std::string& path);
// Appends a .CTRL file whole to the control file.
void _Ajoute_Control(const HandheldFiles& files, const std::string& path);

}  // namespace pocket
