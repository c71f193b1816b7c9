// A print job as the server hands it to a print window: the fonts it creates
// and its lines, each with the font in force when it was printed. Lines to a
// system printer come without their line end; lines to a port come as the
// bytes the server sent, line end included. Text is Windows-1252.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pocket::runtime {

// Style bits as the server sends them; 1 alone is the plain style.
inline constexpr std::int32_t style_underline = 2;
inline constexpr std::int32_t style_italic = 4;
inline constexpr std::int32_t style_bold = 8;
inline constexpr std::int32_t style_condensed = 256;
inline constexpr std::int32_t style_expanded = 512;
inline constexpr std::int32_t style_large = 1024;

struct JobFont {
    std::string face;
    int size = 0;             // in points
    std::int32_t style = 0;   // the style bits above
    std::int32_t colour = 0;  // 0xBBGGRR
    bool operator==(const JobFont&) const = default;
};

struct JobLine {
    int font = 0;  // a number of `PrintJob::fonts`; one not created prints in the printer's own font
    std::string text;
    bool operator==(const JobLine&) const = default;
};

struct PrintJob {
    std::string window;           // the print window the server opened
    std::string printer;          // the system printer's name, or the port (LPT1 ... COM4)
    bool system_printer = false;  // false: a port, whose lines go out as they are
    std::map<int, JobFont> fonts;
    std::vector<JobLine> lines;
    bool operator==(const PrintJob&) const = default;
};

// A line's text as it shows on paper, without its line end.
inline std::string_view without_line_end(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// What a destination made of one delivery. A job is never dropped: one that
// was not delivered stays queued and is tried again later.
struct DeliveryResult {
    bool delivered = false;
    std::string error;  // why not, for the runtime's log and the status line
};

}  // namespace pocket::runtime
