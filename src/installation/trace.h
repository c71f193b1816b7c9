// The developer's trace: lines appended to VOREKA_Server.DBG in the current
// directory under three levels, each with its own flag. Off until INI_Trace.
#pragma once

#include <cstdint>

namespace pocket {

struct TraceLevels {
    std::int32_t VEN = 0;  // tokens, pattern deletion, network check, window events
    std::int32_t GCH = 0;  // most operations
    std::int32_t BUG = 0;  // handheld link, printing, table files, journals
};

extern TraceLevels trace_levels;

inline constexpr const char* trace_file_name = "VOREKA_Server.DBG";
// Longest text of one line; the buffer also holds CR LF and the NUL.
inline constexpr int trace_text_limit = 997;

// Allocates the buffer, writes the header into a new trace file and sets the
// flags named by the level word ("VEN", "GCH", "BUG", or "TOUT" for all).
void INI_Trace(const char* level_word, std::int32_t value);

// Appends the buffer's text to the trace file as one line.
void Ecrit_Trace();

// Formats one line into the buffer (cut at trace_text_limit) and appends it.
void trace_line(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace pocket

// Writes one trace line under a level; formats nothing while the level is off.
#define TRACE(level, ...)                                                   \
    do {                                                                    \
        if (::pocket::trace_levels.level != 0) ::pocket::trace_line(__VA_ARGS__); \
    } while (0)
