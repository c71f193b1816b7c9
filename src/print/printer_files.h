// The printer files of the point-of-sale program. The server keeps no printer
// settings of its own: it reads IMPRIM5.DAT (the printers and how each is
// reached), Check6.dat and Kitchen6.dat (the ticket layouts, of which it uses
// the four fonts) and the kitchen printers' names of Param.dat, all in its
// current directory, and never writes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pocket {

inline constexpr const char* printer_file_name = "IMPRIM5.DAT";
inline constexpr const char* receipt_layout_file_name = "Check6.dat";
inline constexpr const char* kitchen_layout_file_name = "Kitchen6.dat";

// Printer record: one per printer in IMPRIM5.DAT. After the flags come five
// 16-bit values (43 to 51) and three 22-byte texts (53, 75, 97), which only
// the default record fills.
inline constexpr std::size_t printer_record_size = 119;
inline constexpr std::size_t printer_name_offset = 0;
inline constexpr std::size_t printer_name_width = 41;
inline constexpr std::size_t printer_flags_offset = 41;
inline constexpr std::size_t printer_values_offset = 43;
inline constexpr std::size_t printer_texts_offset = 53;
inline constexpr std::size_t printer_text_width = 22;
static_assert(printer_texts_offset + 3 * printer_text_width == printer_record_size);

// Flags: one bit per port, and the system-printer bit.
inline constexpr std::uint16_t printer_com1 = 1u << 0;
inline constexpr std::uint16_t printer_com2 = 1u << 1;
inline constexpr std::uint16_t printer_com3 = 1u << 2;
inline constexpr std::uint16_t printer_com4 = 1u << 3;
inline constexpr std::uint16_t printer_lpt1 = 1u << 4;
inline constexpr std::uint16_t printer_lpt2 = 1u << 5;
inline constexpr std::uint16_t printer_windows = 1u << 7;

using PrinterRecord = std::array<std::uint8_t, printer_record_size>;

std::string printer_name(const PrinterRecord& record);
std::uint16_t printer_flags(const PrinterRecord& record);

// The default printer, built in memory and never written: a system printer
// named "DEFAULT".
inline constexpr const char* default_printer_name = "DEFAULT";
void fill_default_printer(PrinterRecord& record);

// Ticket layout record: one per place in Check6.dat, one per kitchen station
// in Kitchen6.dat. Only the four fonts are read; an empty layout (all zero)
// has no face, no style, no colour and size 0.
inline constexpr std::size_t layout_record_size = 1077;
using TicketLayout = std::array<std::uint8_t, layout_record_size>;

// Font n (1 to 4) as the layout defines it. Font 2 is `Police_Article`, the
// article font.
struct LayoutFont {
    std::string face;
    std::string colour;
    std::string style;
    std::int16_t size = 0;
};
LayoutFont layout_font(const TicketLayout& layout, int font);

// Finds a printer by its number, the decimal text `printer` (a text without
// leading digits reads as 0); on success `printer` becomes the printer's
// name. 0 found, 1 not found. Without IMPRIM5.DAT, `record` becomes the
// default printer and the answer is 1.
int _Charge_Imp(std::string& printer, PrinterRecord& record);
// Finds the printer of kitchen station 1 to 6: `name` receives the name
// Param.dat gives the station. 0 when a record of that name is found, or when
// the name is "DEFAULT" (`record` then untouched); 1 otherwise.
int _Charge_Cuisine(std::string& name, int station, PrinterRecord& record);
// The receipt layout of place `Num_Lieu` (record Num_Lieu of Check6.dat,
// counting from 0); an empty layout when the file holds no such record.
void _Charge_Ticket(TicketLayout& layout, int Num_Lieu);
// The layout of kitchen station `station` (counting from 1) in Kitchen6.dat;
// a station beyond the file's records reads the last one. An empty layout
// when the file holds no record.
void _Charge_Cuis(TicketLayout& layout, int station);

}  // namespace pocket
