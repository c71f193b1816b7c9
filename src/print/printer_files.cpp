#include "print/printer_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/record_bytes.h"

namespace pocket {

namespace {

// Where the layout keeps each font's fields. Face and colour names run
// font 1, 4, 2, 3 in the record, sizes and style names font 1, 4, 3, 2.
struct LayoutFontOffsets {
    std::size_t face;
    std::size_t colour;
    std::size_t size;
    std::size_t style;
};
constexpr LayoutFontOffsets layout_font_offsets[] = {
    {817, 901, 985, 993},   // font 1
    {859, 943, 991, 1056},  // font 2, the article font
    {880, 964, 989, 1035},  // font 3
    {838, 922, 987, 1014},  // font 4
};
constexpr std::size_t layout_text_width = 21;
static_assert(1056 + layout_text_width == layout_record_size);

constexpr std::int16_t default_printer_values[] = {60, 40, 2, 0, 0};

// Reads record `index` of a file of `size`-byte records into `record`: false
// when the file holds no whole record there (the point-of-sale program may
// be rewriting it), so that no byte that was not read is handed on.
bool read_record(std::FILE* file, long index, std::uint8_t* record, std::size_t size) {
    return std::fseek(file, index * static_cast<long>(size), SEEK_SET) == 0 && read_exactly(file, record, size);
}

long record_count(std::FILE* file, std::size_t size) {
    const std::int64_t length = platform().stream_length(file);
    return length > 0 ? static_cast<long>(std::min<std::int64_t>(length / static_cast<std::int64_t>(size),
                                                                  std::numeric_limits<long>::max()))
                      : 0;
}

// Reads the layout record that `choose` picks from the record count (-1 for
// none), or leaves the layout empty. A layout file held by the point-of-sale
// program is waited for, as the printer file is, so that a ticket prints
// with its own fonts.
template <typename Choose>
void load_layout(const char* file_name, TicketLayout& layout, Choose choose) {
    layout.fill(0);
    if (FIL_Existe(file_name) == 0) {
        TRACE(GCH, "  %s missing: empty layout", file_name);
        return;
    }
    std::FILE* file = open_shared_file(file_name, "rb");
    if (file == nullptr) return;
    const long count = record_count(file, layout_record_size);
    const long index = choose(count);
    if (index < 0 || !read_record(file, index, layout.data(), layout.size())) {
        layout.fill(0);
        TRACE(GCH, "  %s holds %ld layouts, none read: empty layout", file_name, count);
    } else {
        TRACE(GCH, "  %s record=%ld of %ld", file_name, index, count);
    }
    platform().close_file(file);
}

// The station's printer name from Param.dat, read afresh: the point-of-sale
// program may assign another printer while the server runs.
std::string kitchen_printer_name(int station) {
    ParameterRecord record{};
    if (const auto bytes = read_shared_file(parameter_file_name, record.size())) {
        std::copy(bytes->begin(), bytes->end(), record.begin());
    }
    return read_text(record.data(),
                     parameter_kitchen_printer_offset + static_cast<std::size_t>(station - 1) * parameter_kitchen_printer_width,
                     parameter_kitchen_printer_width);
}

}  // namespace

std::string printer_name(const PrinterRecord& record) {
    return read_text(record.data(), printer_name_offset, printer_name_width);
}

std::uint16_t printer_flags(const PrinterRecord& record) {
    return static_cast<std::uint16_t>(read_int16(record.data(), printer_flags_offset));
}

void fill_default_printer(PrinterRecord& record) {
    record.fill(0);
    write_text(record.data(), printer_name_offset, printer_name_width, default_printer_name);
    write_int16(record.data(), printer_flags_offset, static_cast<std::int16_t>(1u << 6 | printer_windows));
    for (std::size_t i = 0; i < std::size(default_printer_values); ++i) {
        write_int16(record.data(), printer_values_offset + 2 * i, default_printer_values[i]);
    }
}

LayoutFont layout_font(const TicketLayout& layout, int font) {
    const LayoutFontOffsets& at = layout_font_offsets[font - 1];
    return {read_text(layout.data(), at.face, layout_text_width), read_text(layout.data(), at.colour, layout_text_width),
            read_text(layout.data(), at.style, layout_text_width), read_int16(layout.data(), at.size)};
}

int _Charge_Imp(std::string& printer, PrinterRecord& record) {
    TRACE(GCH, "@@@_Charge_Imp(%s)", printer.c_str());
    if (FIL_Existe(printer_file_name) == 0) {
        fill_default_printer(record);
        TRACE(GCH, "  %s missing", printer_file_name);
        return 1;
    }
    const long number = std::strtol(printer.c_str(), nullptr, 10);
    std::FILE* file = open_shared_file(printer_file_name, "rb");
    if (file == nullptr) return 1;
    const long count = record_count(file, printer_record_size);
    PrinterRecord found;
    const bool read = number >= 0 && number < count && read_record(file, number, found.data(), found.size());
    platform().close_file(file);
    TRACE(GCH, "  number=%ld count=%ld found=%d", number, count, read ? 1 : 0);
    if (!read) return 1;
    record = found;
    printer = printer_name(record);
    return 0;
}

int _Charge_Cuisine(std::string& name, int station, PrinterRecord& record) {
    TRACE(GCH, "@@@_Charge_Cuisine(%d)", station);
    if (station < 1 || station > 6 || FIL_Existe(parameter_file_name) == 0) return 1;
    name = kitchen_printer_name(station);
    TRACE(GCH, "  name=%s", name.c_str());
    if (equal_fold_case(name, default_printer_name)) return 0;
    if (FIL_Existe(printer_file_name) == 0) return 1;

    std::FILE* file = open_shared_file(printer_file_name, "rb");
    if (file == nullptr) return 1;
    const long count = record_count(file, printer_record_size);
    int result = 1;
    PrinterRecord candidate;
    for (long index = 0; index < count && result == 1; ++index) {
        if (!read_record(file, index, candidate.data(), candidate.size())) break;
        record = candidate;
        if (equal_fold_case(printer_name(record), name)) result = 0;
    }
    platform().close_file(file);
    TRACE(GCH, "  found=%d", result == 0 ? 1 : 0);
    return result;
}

void _Charge_Ticket(TicketLayout& layout, int Num_Lieu) {
    TRACE(GCH, "@@@_Charge_Ticket(%d)", Num_Lieu);
    load_layout(receipt_layout_file_name, layout, [Num_Lieu](long count) { return Num_Lieu < count ? Num_Lieu : -1L; });
}

void _Charge_Cuis(TicketLayout& layout, int station) {
    TRACE(GCH, "@@@_Charge_Cuis(%d)", station);
    load_layout(kitchen_layout_file_name, layout,
                [station](long count) { return count == 0 ? -1L : std::clamp(static_cast<long>(station) - 1, 0L, count - 1); });
}

}  // namespace pocket
