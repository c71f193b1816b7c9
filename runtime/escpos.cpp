#include "escpos.h"

#include <array>
#include <cstdint>

namespace pocket::runtime {
namespace {

constexpr char esc = 0x1B;
constexpr char gs = 0x1D;

// Code page 858 for the Windows-1252 bytes 0xA0 to 0xFF (Latin-1, every one
// of which code page 850 holds somewhere else).
constexpr std::array<std::uint8_t, 96> cp858_of_latin1 = {
    0xFF, 0xAD, 0xBD, 0x9C, 0xCF, 0xBE, 0xDD, 0xF5, 0xF9, 0xB8, 0xA6, 0xAE, 0xAA, 0xF0, 0xA9, 0xEE,  // A0
    0xF8, 0xF1, 0xFD, 0xFC, 0xEF, 0xE6, 0xF4, 0xFA, 0xF7, 0xFB, 0xA7, 0xAF, 0xAC, 0xAB, 0xF3, 0xA8,  // B0
    0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80, 0xD4, 0x90, 0xD2, 0xD3, 0xDE, 0xD6, 0xD7, 0xD8,  // C0
    0xD1, 0xA5, 0xE3, 0xE0, 0xE2, 0xE5, 0x99, 0x9E, 0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xE8, 0xE1,  // D0
    0x85, 0xA0, 0x83, 0xC6, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,  // E0
    0xD0, 0xA4, 0x95, 0xA2, 0x93, 0xE4, 0x94, 0xF6, 0x9B, 0x97, 0xA3, 0x96, 0x81, 0xEC, 0xE7, 0x98,  // F0
};

// Windows-1252's own signs at 0x80 to 0x9F: the euro sign and the florin
// are in code page 858; quotes, dashes and the like print as their plain
// look-alike.
constexpr std::array<char, 32> cp858_of_windows_signs = {
    '\xD5', '?', ',',  '\x9F', '"', '.', '+', '+', '^', '%', 'S', '<', 'O', '?', 'Z', '?',  // 80
    '?',    '\'', '\'', '"',   '"', '\xFA', '-', '-', '~', 'T', 's', '>', 'o', '?', 'z', 'Y',  // 90
};

// What a line's font asks of the printer.
struct PrintMode {
    bool bold = false;
    bool underline = false;
    bool narrow = false;      // the printer's font B
    std::uint8_t size = 0;    // GS ! n: width - 1 in the high nibble, height - 1 in the low
    bool operator==(const PrintMode&) const = default;
};

// Receipt printers print about 12 points high; a font well above that
// prints double height, a headline font double in both directions.
constexpr int double_height_points = 14;
constexpr int double_size_points = 20;

PrintMode mode_of(const PrintJob& job, int font_number) {
    const auto found = job.fonts.find(font_number);
    if (found == job.fonts.end()) return {};  // the printer's own font
    const JobFont& font = found->second;
    PrintMode mode;
    mode.bold = (font.style & style_bold) != 0;
    mode.underline = (font.style & style_underline) != 0;
    mode.narrow = (font.style & style_condensed) != 0;
    const bool large = (font.style & style_large) != 0 || font.size >= double_size_points;
    const bool tall = large || font.size >= double_height_points;
    const bool wide = large || (font.style & style_expanded) != 0;
    mode.size = static_cast<std::uint8_t>((wide ? 0x10 : 0) | (tall ? 0x01 : 0));
    return mode;
}

void switch_mode(std::string& bytes, const PrintMode& from, const PrintMode& to) {
    if (from.bold != to.bold) bytes += {esc, 'E', to.bold ? '\1' : '\0'};
    if (from.underline != to.underline) bytes += {esc, '-', to.underline ? '\1' : '\0'};
    if (from.narrow != to.narrow) bytes += {esc, 'M', to.narrow ? '\1' : '\0'};
    if (from.size != to.size) bytes += {gs, '!', static_cast<char>(to.size)};
}

}  // namespace

std::string cp858_from_cp1252(std::string_view text) {
    std::string converted;
    converted.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte >= 0xA0) {
            converted += static_cast<char>(cp858_of_latin1[byte - 0xA0]);
        } else if (byte >= 0x80) {
            converted += cp858_of_windows_signs[byte - 0x80];
        } else {
            converted += c;
        }
    }
    return converted;
}

std::string escpos_bytes(const PrintJob& job) {
    std::string bytes;
    if (!job.system_printer) {
        for (const JobLine& line : job.lines) bytes += line.text;
        return bytes;
    }
    bytes += {esc, '@'};        // initialise: the printer's own font, no leftover mode
    bytes += {esc, 't', 19};    // code page 858
    PrintMode current;
    for (const JobLine& line : job.lines) {
        const PrintMode wanted = mode_of(job, line.font);
        switch_mode(bytes, current, wanted);
        current = wanted;
        // A ticket's text is text: a control byte in it (ESC opens the cash
        // drawer) must not reach the printer as a command.
        for (char c : cp858_from_cp1252(without_line_end(line.text))) {
            bytes += static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F ? ' ' : c;
        }
        bytes += '\n';
    }
    switch_mode(bytes, current, PrintMode{});
    bytes += {gs, 'V', 66, 0};  // feed to the cutter and cut, leaving the next ticket's top margin
    return bytes;
}

}  // namespace pocket::runtime
