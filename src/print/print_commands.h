// Fonts and lines of print. Every ticket reaches its printer through the
// print procedures of the window library: the server never opens a printer
// or a port itself. These operations expect the caller to have opened the
// print window and prepared the printer (see print_job.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "print/printer_files.h"

namespace pocket {

// How a printer is driven: a system printer takes lines with a font, a port
// takes plain text.
inline constexpr int system_printer_mode = 1;
inline constexpr int port_mode = 0;

// A ticket file is printed in lines of at most this many characters.
inline constexpr std::size_t print_line_limit = 254;
// The font of the lines before a ticket's first font marker.
inline constexpr int first_font = 1;

// Codes of the style and colour names of a layout, compared without regard
// to case; a name not in the tables gives 0.
std::int32_t _Style_Police(const std::string& name);
std::int32_t _Code_Couleur(const std::string& name);

// Creates font 1 to 7 in the open print window: fonts 1 to 4 as the layout
// defines them, 5 the "control" face in font 4's size, style and colour, 6
// and 7 the article face in font 2's size, bold black and plain dark red.
void CreePolice(const TicketLayout& layout, int font);

// Prints one line: with the font in system-printer mode (an empty line
// printing as a single line feed), as plain text in any other mode. A line
// longer than the print window's field takes is sent in pieces that fit, so
// that no character of an order is cut off.
void Print_To_Imprimante(const std::string& line, int mode, int font);

// Prints a ticket (the bytes of its file) line by line. A backslash and the
// character after it are a font marker, not printed: the digit is the font of
// the lines that follow (another character gives font 0). A line ends with
// its line feed or at print_line_limit characters; in system-printer mode a
// line loses its line end. Bytes after the last line feed that do not fill a
// line are not printed. A zero byte is dropped: no window command can carry
// one, and the rest of its line would be lost with it.
void _Imprime_Direct(const std::string& ticket, int mode);

}  // namespace pocket
