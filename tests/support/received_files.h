// A data directory with the handheld folder of 0012AB, that handheld's
// transfer in progress, and builders for the records of received journal and
// stock files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "handheld/intake.h"
#include "support/installation.h"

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

class ReceivedFiles : public ::testing::Test {
protected:
    ReceivedFiles() { receive_from("0012AB"); }
    ~ReceivedFiles() override { POCKET_ENCOURS.clear(); }

    // Makes `handheld` the one whose transfer is handled.
    void receive_from(const std::string& handheld) {
        POCKET_ENCOURS = handheld;
        std::filesystem::create_directories(handheld_path());
    }
    std::filesystem::path handheld_path() const { return exchange() / POCKET_ENCOURS; }
    std::filesystem::path exchange() const { return installation_.data() / "_Receive_Pocket"; }
    std::filesystem::path data() const { return installation_.data(); }
    std::filesystem::path received(const std::string& name) const { return handheld_path() / name; }
    void receive(const std::string& name, const std::string& bytes) const { write_file(received(name), bytes); }
    std::filesystem::path rejected(const std::string& name) const {
        return installation_.server() / "Rejected" / POCKET_ENCOURS / name;
    }
    std::filesystem::path stock_file() const { return data() / "STOCK" / "STOCKS.DAT"; }
    std::filesystem::path control_file() const { return data() / "Control" / "STOCKS.DAT"; }

    Installation installation_;
};

}  // namespace pocket::testing
