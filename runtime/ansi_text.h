// Texts of the Windows ANSI code page (1252), as the server, the
// point-of-sale program and the handhelds write them, turned into UTF-8 for
// a terminal, a journal or a JSON reader, and back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pocket::runtime {

// Code points of the bytes 0x80 to 0x9F; the other bytes are their own code
// points. The five bytes the code page leaves unused become U+FFFD.
inline constexpr std::array<char32_t, 32> cp1252_high = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// The Unicode character of a byte of the code page.
inline char32_t unicode_of_ansi(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? cp1252_high[byte - 0x80] : char32_t{byte};
}

inline void append_utf8(std::string& text, char32_t code) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

inline std::string utf8_from_ansi(std::string_view ansi) {
    std::string text;
    for (char c : ansi) append_utf8(text, unicode_of_ansi(static_cast<unsigned char>(c)));
    return text;
}

// Characters the code page does not have become "?"; so does a byte that
// is not UTF-8.
inline std::string ansi_from_utf8(std::string_view utf8) {
    std::string text;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<std::uint8_t>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > utf8.size()) {
            text += '?';
            ++i;
            continue;
        }
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3F);
        i += length;
        if (code < 0x80 || (code >= 0xA0 && code < 0x100)) {
            text += static_cast<char>(code);
            continue;
        }
        char byte = '?';
        for (std::size_t k = 0; k < cp1252_high.size(); ++k) {
            if (cp1252_high[k] == code && code != 0xFFFD) byte = static_cast<char>(0x80 + k);
        }
        text += byte;
    }
    return text;
}

// Characters of a UTF-8 text, for lining up columns.
inline std::size_t utf8_width(std::string_view utf8) {
    std::size_t width = 0;
    for (char c : utf8) width += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80;
    return width;
}

}  // namespace pocket::runtime
