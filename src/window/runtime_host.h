// The host of the window runtime: the dynamic library that runs the window
// library POCKET.WDL and carries out the window commands. `_Commande` loads
// and initialises it on first use, hands it one command and decodes its reply
// into `window_results`.
//
// The runtime loaded is the library named by the environment variable
// POCKET_RUNTIME when it is set and not empty, a relative name being taken in
// the executable's folder; otherwise the default runtime next to the
// executable (`default_runtime_name`). A runtime that does not
// load or lacks an entry point stops the process with exit status 3 after a
// message box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pocket {

// Results of the last window command.
struct WindowResults {
    std::int32_t WDEntier = 0;
    float WDReel = 0;      // the real result
    std::string WDTexte;   // the text result, at most text_result_limit characters
    std::string WDTouche;  // the key or event that ended an input, at most 3 characters
};

extern WindowResults window_results;

inline constexpr std::size_t command_limit = 1024;
inline constexpr std::size_t text_result_limit = 206;
inline constexpr const char* runtime_variable = "POCKET_RUNTIME";
#if defined(_WIN32)
inline constexpr const char* default_runtime_name = "pocket-runtime.dll";
#else
inline constexpr const char* default_runtime_name = "libpocket-runtime.so";
#endif

// Formats a command by printf rules (cut at command_limit characters), loads
// and initialises the runtime when needed, hands the command over and decodes
// the reply. A runtime whose initialisation fails leaves "*E*" in WDTouche
// and the command is dropped.
void _Commande(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Ends the runtime's instance and frees the library; the next command loads
// it again.
void _Libere_Runtime();

}  // namespace pocket
