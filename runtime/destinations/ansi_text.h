// Texts of the Windows ANSI code page (1252 in the West, 1250 in Central
// Europe), as the server, the point-of-sale program and the handhelds write
// them, turned into UTF-8 for a terminal, a journal or a JSON reader, and
// back.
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

// Code points of the bytes 0x80 to 0xFF of code page 1250 (Czech, Polish,
// Hungarian...); the five bytes it leaves unused become U+FFFD.
inline constexpr std::array<char16_t, 128> cp1250_high = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, 0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9};

// The Unicode character of a byte of code page 1252.
inline char32_t unicode_of_ansi(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? cp1252_high[byte - 0x80] : char32_t{byte};
}

// The Unicode character of a byte of code page 1250 or, for any other code
// page, 1252.
inline char32_t unicode_of_ansi(unsigned char byte, int code_page) {
    if (code_page == 1250 && byte >= 0x80) return cp1250_high[byte - 0x80];
    return unicode_of_ansi(byte);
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

inline std::string utf8_from_ansi(std::string_view ansi, int code_page = 1252) {
    std::string text;
    for (char c : ansi) append_utf8(text, unicode_of_ansi(static_cast<unsigned char>(c), code_page));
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
