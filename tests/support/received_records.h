// Builders for the records of received journal and stock files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pocket::testing {

// A journal record of `size` bytes: a 32-bit number, an optional text key
// (no text when text_offset is 0), a validity byte, and filler elsewhere.
struct JournalLayout {
    const char* extension;
    std::size_t size;
    std::size_t number_offset;
    std::size_t text_offset;
    std::size_t validity_offset;
};

inline constexpr JournalLayout jdc_layout{"JDC", 327, 21, 105, 296};
inline constexpr JournalLayout lgn_layout{"LGN", 654, 21, 79, 621};
inline constexpr JournalLayout cor_layout{"COR", 264, 43, 0, 112};
inline constexpr JournalLayout voi_layout{"VOI", 264, 43, 0, 112};

inline std::string journal_record(const JournalLayout& layout, std::uint32_t number, const std::string& text = "",
                                  bool valid = true, char filler = 'x') {
    std::string record(layout.size, filler);
    for (int i = 0; i < 4; ++i) record[layout.number_offset + i] = static_cast<char>(number >> (8 * i));
    if (layout.text_offset != 0) {
        record.replace(layout.text_offset, text.size(), text);
        record[layout.text_offset + text.size()] = '\0';
    }
    record[layout.validity_offset] = valid ? 1 : 0;
    return record;
}

// A stock record: key at 85, quantity at 147, and `filler` in every byte the
// point-of-sale program owns.
inline std::string stock_record(const std::string& key, std::int16_t quantity, char filler = 's') {
    std::string record(234, filler);
    record.replace(85, key.size(), key);
    record[85 + key.size()] = '\0';
    const auto bits = static_cast<std::uint16_t>(quantity);
    record[147] = static_cast<char>(bits & 0xFF);
    record[148] = static_cast<char>(bits >> 8);
    return record;
}

inline std::int16_t quantity_in(const std::string& stock, std::size_t index) {
    const auto low = static_cast<std::uint8_t>(stock[index * 234 + 147]);
    const auto high = static_cast<std::uint8_t>(stock[index * 234 + 148]);
    return static_cast<std::int16_t>(low | high << 8);
}

}  // namespace pocket::testing
