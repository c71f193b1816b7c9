// The point-of-sale program's printer files, written byte by byte at their
// documented offsets (not through the server's own constants), for the
// tests of printing: unit and end-to-end alike.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pocket::testing {

// Printer flags.
inline constexpr std::uint16_t com1 = 1u << 0;
inline constexpr std::uint16_t com2 = 1u << 1;
inline constexpr std::uint16_t lpt1 = 1u << 4;
inline constexpr std::uint16_t windows_printer = 1u << 7;

// A 119-byte printer record of IMPRIM5.DAT.
inline std::string printer_record(const std::string& name, std::uint16_t flags) {
    std::string record(119, '\0');
    record.replace(0, name.size(), name);
    record[41] = static_cast<char>(flags & 0xFF);
    record[42] = static_cast<char>(flags >> 8);
    return record;
}

struct FontBytes {
    std::string face;
    std::string colour;
    std::string style;
    std::int16_t size = 0;
};

// A 1077-byte ticket layout record with fonts 1 to 4. Face and colour names
// run font 1, 4, 2, 3 in the record; sizes and style names font 1, 4, 3, 2.
inline std::string layout_record(const std::array<FontBytes, 4>& fonts) {
    std::string record(1077, '\0');
    const auto text = [&](std::size_t offset, const std::string& value) { record.replace(offset, value.size(), value); };
    const auto size = [&](std::size_t offset, std::int16_t value) {
        record[offset] = static_cast<char>(value & 0xFF);
        record[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
    };
    const FontBytes& f1 = fonts[0];
    const FontBytes& f2 = fonts[1];
    const FontBytes& f3 = fonts[2];
    const FontBytes& f4 = fonts[3];
    text(817, f1.face), text(838, f4.face), text(859, f2.face), text(880, f3.face);
    text(901, f1.colour), text(922, f4.colour), text(943, f2.colour), text(964, f3.colour);
    size(985, f1.size), size(987, f4.size), size(989, f3.size), size(991, f2.size);
    text(993, f1.style), text(1014, f4.style), text(1035, f3.style), text(1056, f2.style);
    return record;
}

// A layout whose four fonts all differ, their faces marked with `tag`:
//   font 1: <tag>1, size 11, Normal (1), Noir (0)
//   font 2: <tag>2, size 12, Gras (8), Rouge Clair (255)
//   font 3: <tag>3, size 13, Italique (4), Vert Clair (65280)
//   font 4: <tag>4, size 14, Souligne (2), Bleu Clair (16711680)
inline std::string tagged_layout(const std::string& tag) {
    return layout_record({FontBytes{tag + "1", "Noir", "Normal", 11}, FontBytes{tag + "2", "Rouge Clair", "Gras", 12},
                          FontBytes{tag + "3", "Vert Clair", "Italique", 13},
                          FontBytes{tag + "4", "Bleu Clair", "Souligne", 14}});
}

// Puts the printer name of kitchen station 1 to 6 into an 807-byte
// parameter record.
inline void set_kitchen_printer(std::string& parameter_record, int station, const std::string& name) {
    const std::size_t offset = 125 + 41 * static_cast<std::size_t>(station - 1);
    parameter_record.replace(offset, 41, std::string(41, '\0'));
    parameter_record.replace(offset, name.size(), name);
}

}  // namespace pocket::testing
