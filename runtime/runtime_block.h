// What the two window runtimes share: the export of the entry points, the two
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
    std::memcpy(block + abi::key_offset, key.data(), abi::key_length);
}

// The answer to "HANDLE": the handle 0 as an integer in text, which fills
// both the integer and the real result; the server takes the integer, which
// holds a window handle whole. The runtime has no system window, and the
// server minimising handle 0 does nothing.
inline void reply_handle(char* block) {
    static constexpr std::string_view zero = "0";
    add_flags(block, abi::flag_value | abi::kind_integer_text);
    block[abi::value_length_offset] = static_cast<char>(zero.size());
    std::memcpy(block + abi::value_offset, zero.data(), zero.size());
}

}  // namespace pocket::runtime
