// ESC/POS, the command language of receipt and kitchen printers: a print job
// as the bytes such a printer takes on its port.
#pragma once

#include <string>
#include <string_view>

#include "print_job.h"

namespace pocket::runtime {

// A system-printer job with its fonts: initialise, code page 858, each line
// in its font's emphasis, underline, narrow face and size, then feed and cut.
// A port job is the bytes the server sent, as they are.
std::string escpos_bytes(const PrintJob& job);

// Windows-1252 text in code page 858 (850 with the euro sign). Characters
// the code page lacks become their nearest plain letter or sign, or "?".
std::string cp858_from_cp1252(std::string_view text);

}  // namespace pocket::runtime
