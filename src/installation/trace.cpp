/*
 * Formats each trace line in one shared buffer and appends it to the trace file, which is opened
 * and closed again for every write. INI_Trace has to run first: it allocates the buffer, starts
 * the file afresh and sets the level flags. Until then trace_line and Ecrit_Trace return without
 * writing.
 */
#include "installation/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"

namespace pocket {

TraceLevels trace_levels;

namespace {

constexpr std::size_t buffer_size = 1000;
char* trace_buffer = nullptr;  // allocated by INI_Trace, never freed

const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void write_trace_file(const char* mode, const char* text) {
    std::FILE* file = platform().open_file(trace_file_name, mode);
    if (file == nullptr) return;  // the line is dropped
    platform().write_file(file, text, std::strlen(text));
    platform().close_file(file);
}

}  // namespace

void INI_Trace(const char* level_word, std::int32_t value) {
    if (trace_buffer == nullptr) {
        trace_buffer = new (std::nothrow) char[buffer_size];
        if (trace_buffer == nullptr) std::exit(1);
    }

    const LocalTime now = platform().local_time();
    std::snprintf(trace_buffer, buffer_size, "\fRun le %s %s %02d %02d:%02d:%02d %04d\n\n\r--> INI_Trace\n\r",
                  weekdays[now.weekday % 7], months[(now.month - 1) % 12], now.day, now.hour, now.minute,
                  now.second, now.year);

    trace_levels = TraceLevels{};
    // Compared in capitals and cut at 7 characters; a word that matches none of the four leaves
    // every level at 0.
    char word[8] = {};
    for (std::size_t i = 0; i + 1 < sizeof word && level_word[i] != '\0'; ++i) word[i] = fold_case(level_word[i]);
    if (std::strcmp(word, "VEN") == 0) trace_levels.VEN = value;
    if (std::strcmp(word, "GCH") == 0) trace_levels.GCH = value;
    if (std::strcmp(word, "BUG") == 0) trace_levels.BUG = value;
    if (std::strcmp(word, "TOUT") == 0) trace_levels = TraceLevels{value, value, value};

    // Written before the notes are taken: "wb" empties the file, and trace_line overwrites the
    // header in the buffer.
    write_trace_file("wb", trace_buffer);
    // What the platform decided on its own is rare and worth a line at
    // whichever level is on.
    take_platform_notes([](const std::string& note) {
        if (trace_levels.VEN != 0 || trace_levels.GCH != 0 || trace_levels.BUG != 0) trace_line("  %s", note.c_str());
    });
}

// The line end is added in the buffer itself, so the text needs two bytes to spare before its NUL.
void Ecrit_Trace() {
    if (trace_buffer == nullptr) return;
    std::strcat(trace_buffer, "\r\n");
    write_trace_file("ab", trace_buffer);
}

void trace_line(const char* format, ...) {
    if (trace_buffer == nullptr) return;
    std::va_list arguments;
    va_start(arguments, format);
    // The size counts the NUL: at most 997 characters, then CR LF and the NUL, fill the 1000 bytes
    // exactly.
    std::vsnprintf(trace_buffer, trace_text_limit + 1, format, arguments);
    va_end(arguments);
    Ecrit_Trace();
}

}  // namespace pocket
