// The text Windows gives for an error code, for the runtime's log and the
// status line: "Access is denied (error 5)".
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace pocket::runtime {

inline std::string windows_error(DWORD code) {
    char text[512] = {};
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                    text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.')) {
        text[--length] = '\0';
    }
    return (length > 0 ? std::string(text) + " " : std::string()) + "(error " + std::to_string(code) + ")";
}

}  // namespace pocket::runtime
