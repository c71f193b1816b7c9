// What the window runtimes share: the export of the entry points, the two
// input commands, and the writing of a reply into the exchange block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "window/runtime_abi.h"

#ifdef _WIN32
#define POCKET_RUNTIME_EXPORT extern "C" __declspec(dllexport)
#else
#define POCKET_RUNTIME_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace pocket::runtime {

namespace abi = pocket::runtime_abi;

inline constexpr std::string_view blocking_input = "ECRAN,SAISIE,/CR";
inline constexpr std::string_view non_blocking_input = "ECRAN,SAISIE,/CR,/NONBLOCANTE";

inline constexpr std::string_view key_return = "RET";
inline constexpr std::string_view key_escape = "ESC";

// The longest value text a reply carries: its length is one byte.
inline constexpr std::size_t value_limit = 255;
static_assert(abi::value_offset + value_limit <= abi::block_size);

// Takes the command out of the block and clears the whole block, so that the
// host finds no trace of an earlier reply: a command left unanswered reads
// as flags 0.
inline std::string take_command(char* block) {
    const std::string command(block, std::find(block, block + abi::block_size, '\0'));
    std::memset(block, 0, abi::block_size);
    return command;
}

inline void add_flags(char* block, std::uint8_t flags) {
    const auto current = static_cast<std::uint8_t>(block[abi::flags_offset]);
    block[abi::flags_offset] = static_cast<char>(current | flags);
}

// The key that ended an input: key_return or key_escape.
inline void reply_key(char* block, std::string_view key) {
    add_flags(block, abi::flag_key);
    std::memcpy(block + abi::key_offset, key.data(), std::min(key.size(), abi::key_length));
}

// A value of a kind given as text (kinds 1 to 4 and 8), cut to value_limit.
inline void reply_value(char* block, std::uint8_t kind, std::string_view text) {
    const std::size_t length = std::min(text.size(), value_limit);
    add_flags(block, static_cast<std::uint8_t>(abi::flag_value | (kind & abi::kind_mask)));
    block[abi::value_length_offset] = static_cast<char>(length);
    std::memcpy(block + abi::value_offset, text.data(), length);
}

// An integer (kind 5): the 32-bit value at bytes 9-12, little-endian, and
// the same number as the value text, for a reader of the text result.
inline void reply_integer(char* block, std::int32_t value) {
    reply_value(block, abi::kind_integer, std::to_string(value));
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) block[abi::integer_offset + i] = static_cast<char>(bits >> (8 * i));
}

}  // namespace pocket::runtime
