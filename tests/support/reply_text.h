// A reply block of a window runtime as one short text, for comparing with
// what a test expects: "key RET", "kind 1 text '3'", "kind 5 integer 7 text
// '7'", "" for a reply that gives nothing. A zero byte in the value shows as
// \0; flag bits the host does not know show as such.
#pragma once

#include <cstdint>
#include <string>

#include "window/runtime_abi.h"

namespace pocket::testing {

inline std::string reply_text(const char* block) {
    namespace abi = runtime_abi;
    const auto byte = [block](std::size_t offset) { return static_cast<std::uint8_t>(block[offset]); };
    const std::uint8_t flags = byte(abi::flags_offset);
    std::string text;
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
    if (flags & abi::flag_key) add("key " + std::string(block + abi::key_offset, abi::key_length));
    if (flags & abi::kind_mask) add("kind " + std::to_string(flags & abi::kind_mask));
    if ((flags & abi::kind_mask) == abi::kind_integer) {
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(byte(abi::integer_offset + i)) << (8 * i);
        add("integer " + std::to_string(static_cast<std::int32_t>(bits)));
    }
    if (flags & abi::flag_value) {
        std::string value;
        for (std::size_t i = 0; i < byte(abi::value_length_offset); ++i) {
            const char c = block[abi::value_offset + i];
            value += c == '\0' ? std::string("\\0") : std::string(1, c);
        }
        add("text '" + value + "'");
    }
    if (flags & ~(abi::flag_key | abi::flag_value | abi::kind_mask)) add("flags " + std::to_string(flags));
    return text;
}

}  // namespace pocket::testing
