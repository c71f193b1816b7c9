// The binary interface between the server and a window runtime library.
// Every entry point is exported with C linkage as `int NAME(char* block)`;
// the block carries the command in and the reply out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pocket::runtime_abi {

inline constexpr std::size_t block_size = 1025;

// Reply layout.
inline constexpr std::size_t flags_offset = 0;
inline constexpr std::size_t key_offset = 2;
inline constexpr std::size_t key_length = 3;
inline constexpr std::size_t integer_offset = 9;  // int32, little-endian
inline constexpr std::size_t value_length_offset = 47;
inline constexpr std::size_t value_offset = 48;
static_assert(value_offset + 255 <= block_size);

inline constexpr std::uint8_t flag_key = 0x80;
inline constexpr std::uint8_t flag_value = 0x10;
inline constexpr std::uint8_t kind_mask = 0x0F;

inline constexpr std::uint8_t kind_integer_text = 1;
inline constexpr std::uint8_t kind_integer_text_2 = 2;
inline constexpr std::uint8_t kind_real_text = 3;
inline constexpr std::uint8_t kind_real_text_2 = 4;
inline constexpr std::uint8_t kind_integer = 5;
inline constexpr std::uint8_t kind_number_and_text = 8;

inline constexpr const char* init_instance = "WDInitInstance";
inline constexpr const char* end_instance = "FinInstance";
inline constexpr const char* call = "WDCALLC";
inline constexpr const char* long_text = "AffTexteLongC";
inline constexpr const char* sharing = "WSIPPARTAGE";

}  // namespace pocket::runtime_abi
