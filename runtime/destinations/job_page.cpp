/*
 * Turns a job into page lines, each a look paired with the text a reader can see. For a system
 * printer, page_lines looks up each line's font and works the look out from its size, style bits
 * and colour. For a port it joins the pieces and cuts them again at the line feeds, all in one
 * fixed look. Both routes send their text through the same filter for control bytes.
 */
#include "destinations/job_page.h"

namespace pocket::runtime {
namespace {

// A line end and the printer commands a handheld may slip into a ticket
// print nothing a reader could see; a tab still parts the words it stands
// between.
std::string printable_text(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        // Where plain char is signed, bytes from 0x80 up would be negative without the cast, and
        // accented letters would be dropped as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\t') {
            kept += ' ';
        } else if (byte >= 0x20 && byte != 0x7F) {
            kept += c;
        }
    }
    return kept;
}

LineLook look_of(const JobFont& font) {
    LineLook look;
    look.face = font.face;
    look.points = font.size > 0 ? font.size : default_points;
    if (font.style & style_condensed) look.width_scale = condensed_scale;
    // Tested after condensed, so a font with both bits comes out expanded.
    if (font.style & style_expanded) look.width_scale = expanded_scale;
    // Doubling the height doubles the width too, since width_scale is a factor of it: 10 points,
    // condensed and large, is 20 high and 12 wide.
    if (font.style & style_large) look.points *= large_scale;
    look.bold = (font.style & style_bold) != 0;
    look.italic = (font.style & style_italic) != 0;
    look.underline = (font.style & style_underline) != 0;
    look.red = static_cast<std::uint8_t>(font.colour & 0xFF);
    look.green = static_cast<std::uint8_t>((font.colour >> 8) & 0xFF);
    look.blue = static_cast<std::uint8_t>((font.colour >> 16) & 0xFF);
    return look;
}

LineLook printer_font(double points) {
    LineLook look;
    look.points = points;
    return look;
}

}  // namespace

std::vector<PageLine> page_lines(const PrintJob& job) {
    std::vector<PageLine> lines;
    if (job.system_printer) {
        for (const JobLine& line : job.lines) {
            const auto font = job.fonts.find(line.font);
            lines.push_back({font != job.fonts.end() ? look_of(font->second) : printer_font(default_points),
                             printable_text(line.text)});
        }
        return lines;
    }
    std::string text;
    for (const JobLine& line : job.lines) text += line.text;
    std::string_view rest = text;
    // "A\n\nB\n" gives A, an empty line and B: the last line feed leaves nothing behind it and so
    // adds no line.
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        lines.push_back({printer_font(port_points), printable_text(rest.substr(0, end))});
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

std::string job_title(const PrintJob& job) { return job.window + " (" + job.printer + ")"; }

}  // namespace pocket::runtime
