// Little-endian field access for the fixed-size records the server shares
// with the point-of-sale program and the handhelds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace pocket {

// Converts numbers and text to and from raw bytes at a given offset in a record, one byte at a
// time, so neither the machine's byte order nor the field's alignment matters. No function knows
// the record's size: the caller must make sure that the offset plus the field's width stays inside
// it. Floats travel through the 32-bit integer pair, and text fields are bounded by the width
// passed in.
inline std::int16_t read_int16(const std::uint8_t* record, std::size_t offset) {
    return static_cast<std::int16_t>(record[offset] | record[offset + 1] << 8);
}

inline std::int32_t read_int32(const std::uint8_t* record, std::size_t offset) {
    // Each byte is widened to unsigned before its shift: a top byte of 0x80 or more would
    // otherwise be shifted into the sign bit of an int.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(record[offset]) |
                                     static_cast<std::uint32_t>(record[offset + 1]) << 8 |
                                     static_cast<std::uint32_t>(record[offset + 2]) << 16 |
                                     static_cast<std::uint32_t>(record[offset + 3]) << 24);
}

inline void write_int16(std::uint8_t* record, std::size_t offset, std::int16_t value) {
    // Unsigned bits make the shift well defined for negatives: -2 becomes 0xFFFE, stored as FE FF.
    const auto bits = static_cast<std::uint16_t>(value);
    record[offset] = static_cast<std::uint8_t>(bits);
    record[offset + 1] = static_cast<std::uint8_t>(bits >> 8);
}

inline void write_int32(std::uint8_t* record, std::size_t offset, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

inline std::int64_t read_int64(const std::uint8_t* record, std::size_t offset) {
    std::uint64_t bits = 0;
    // Starts at the highest byte, so that each later shift moves it up and offset + 0 ends lowest.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | record[offset + static_cast<std::size_t>(i)];
    return static_cast<std::int64_t>(bits);
}

inline void write_int64(std::uint8_t* record, std::size_t offset, std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) record[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
}

inline float read_float(const std::uint8_t* record, std::size_t offset) {
    const std::uint32_t bits = static_cast<std::uint32_t>(read_int32(record, offset));
    float value;
    // Copies the bit pattern; a cast would convert the number instead.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline void write_float(std::uint8_t* record, std::size_t offset, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    write_int32(record, offset, static_cast<std::int32_t>(bits));
}

// A text field: the bytes up to the first NUL within the width.
inline std::string read_text(const std::uint8_t* record, std::size_t offset, std::size_t width) {
    const char* text = reinterpret_cast<const char*>(record + offset);
    // A field filled to its width without a NUL is returned whole.
    std::size_t length = 0;
    while (length < width && text[length] != '\0') ++length;
    return std::string(text, length);
}

// Writes a text NUL-terminated within its width (cut to width - 1 bytes);
// the rest of the field is zeroed.
inline void write_text(std::uint8_t* record, std::size_t offset, std::size_t width, const std::string& text) {
    // The width must be at least 1, as width - 1 is unsigned. With width 4, "ABCD" is stored as
    // "ABC" and a NUL.
    const std::size_t length = text.size() < width ? text.size() : width - 1;
    std::memset(record + offset, 0, width);
    std::memcpy(record + offset, text.data(), length);
}

}  // namespace pocket
