// A print job as it comes out on paper, for the destinations that draw it
// themselves (a PDF, CUPS, a Windows printer): each printed line with the
// look of its font worked out and its text without line ends. Every drawing
// destination reads the job through here, so that a bold or condensed line
// looks the same on each of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "destinations/print_job.h"

namespace pocket::runtime {

// How a font is drawn. An empty face is the printer's own fixed-pitch font,
// used for a line whose font the job never created and for ports.
struct LineLook {
    std::string face;           // Windows-1252
    double points = 0;          // the height of the font
    double width_scale = 1;     // narrower than 1 for condensed, wider for expanded
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::uint8_t red = 0, green = 0, blue = 0;

    bool operator==(const LineLook&) const = default;
};

struct PageLine {
    LineLook look;
    std::string text;  // Windows-1252, without control characters
};

// The size of the printer's own font, and of a font created without a size.
inline constexpr double default_points = 10;
// A port prints its text in its own fixed-pitch font, small enough that the
// 42 columns of a receipt fit the width of a roll.
inline constexpr double port_points = 8;
inline constexpr double condensed_scale = 0.6;
inline constexpr double expanded_scale = 2;
// Large print is twice as high and twice as wide.
inline constexpr double large_scale = 2;

// The lines of a job as the paper shows them. A system printer prints each of
// the job's lines as one line, in its font. A port prints the bytes it is
// sent, so its lines are cut where the text has its line feeds, whatever the
// pieces the server sent them in.
std::vector<PageLine> page_lines(const PrintJob& job);

// The title under which a job shows in a printer's queue.
std::string job_title(const PrintJob& job);

}  // namespace pocket::runtime
