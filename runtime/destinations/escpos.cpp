#include "destinations/escpos.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "destinations/ansi_text.h"
#include "destinations/printer_port.h"

namespace pocket::runtime {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char esc = 0x1B;
constexpr char gs = 0x1D;
constexpr char dle = 0x10;
constexpr char eot = 0x04;

// The printer's code pages, as ESC t selects them, with the Unicode
// characters of their bytes 0x80 to 0xFF.
struct PrinterCodePage {
    char number;
    std::array<char16_t, 128> high;
};

// 858: 850 with the euro sign, for Western languages.
constexpr PrinterCodePage cp858 = {19, {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x20AC, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0}};

// 852: Latin 2, for Czech and the other Central European languages.
constexpr PrinterCodePage cp852 = {18, {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7, 0x0142, 0x00EB, 0x0150, 0x0151, 0x00EE,
    0x0179, 0x00C4, 0x0106, 0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A, 0x015B, 0x00D6,
    0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0104, 0x0105, 0x017D,
    0x017E, 0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x011A, 0x015E, 0x2563, 0x2551, 0x2557, 0x255D, 0x017B, 0x017C, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x0111, 0x0110, 0x010E, 0x00CB, 0x010F, 0x0147, 0x00CD, 0x00CE, 0x011B, 0x2518, 0x250C,
    0x2588, 0x2584, 0x0162, 0x016E, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161,
    0x0154, 0x00DA, 0x0155, 0x0170, 0x00FD, 0x00DD, 0x0163, 0x00B4, 0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0}};

const PrinterCodePage& printer_code_page(int code_page) { return code_page == 1250 ? cp852 : cp858; }

// Signs of the Windows code pages that the printer's may lack, and what
// prints in their place: another character, tried in turn, or a plain one.
struct LookAlike {
    char32_t sign;
    char32_t instead;
};
constexpr LookAlike look_alikes[] = {
    {0x201A, ','}, {0x201E, '"'}, {0x2026, '.'}, {0x2020, '+'},    {0x2021, '+'}, {0x02C6, '^'}, {0x2030, '%'},
    {0x0160, 'S'}, {0x2039, '<'}, {0x0152, 'O'}, {0x017D, 'Z'},    {0x2018, '\''}, {0x2019, '\''}, {0x201C, '"'},
    {0x201D, '"'}, {0x2022, 0xB7}, {0x00B7, '.'}, {0x2013, '-'},   {0x2014, '-'}, {0x02DC, '~'}, {0x2122, 'T'},
    {0x0161, 's'}, {0x203A, '>'}, {0x0153, 'o'}, {0x017E, 'z'},    {0x0178, 'Y'}, {0x20AC, 'E'}, {0x00A9, 'c'},
    {0x00AE, 'R'}, {0x00B1, '+'}, {0x00B5, 'u'}, {0x00A6, '|'},
};

char printer_byte(char32_t character, const PrinterCodePage& page) {
    if (character < 0x80) return static_cast<char>(character);
    for (std::size_t byte = 0; byte < page.high.size(); ++byte) {
        if (page.high[byte] == character) return static_cast<char>(0x80 + byte);
    }
    for (const LookAlike& look_alike : look_alikes) {
        if (look_alike.sign == character) return printer_byte(look_alike.instead, page);
    }
    return '?';
}

// What a line's font asks of the printer.
struct PrintMode {
    bool bold = false;
    bool underline = false;
    bool narrow = false;      // the printer's font B
    std::uint8_t size = 0;    // GS ! n: width - 1 in the high nibble, height - 1 in the low
    bool operator==(const PrintMode&) const = default;
};

// Receipt printers print about 12 points high; a font well above that
// prints double height, a headline font double in both directions.
constexpr int double_height_points = 14;
constexpr int double_size_points = 20;

PrintMode mode_of(const PrintJob& job, int font_number) {
    const auto found = job.fonts.find(font_number);
    if (found == job.fonts.end()) return {};  // the printer's own font
    const JobFont& font = found->second;
    PrintMode mode;
    mode.bold = (font.style & style_bold) != 0;
    mode.underline = (font.style & style_underline) != 0;
    mode.narrow = (font.style & style_condensed) != 0;
    const bool large = (font.style & style_large) != 0 || font.size >= double_size_points;
    const bool tall = large || font.size >= double_height_points;
    const bool wide = large || (font.style & style_expanded) != 0;
    mode.size = static_cast<std::uint8_t>((wide ? 0x10 : 0) | (tall ? 0x01 : 0));
    return mode;
}

void switch_mode(std::string& bytes, const PrintMode& from, const PrintMode& to) {
    if (from.bold != to.bold) bytes += {esc, 'E', to.bold ? '\1' : '\0'};
    if (from.underline != to.underline) bytes += {esc, '-', to.underline ? '\1' : '\0'};
    if (from.narrow != to.narrow) bytes += {esc, 'M', to.narrow ? '\1' : '\0'};
    if (from.size != to.size) bytes += {gs, '!', static_cast<char>(to.size)};
}

// The real-time status requests, DLE EOT n: the printer's status (1), why
// it is offline (2), its roll paper sensor (4). A printer answers each at
// once with one byte, even while it prints, once it has read every byte sent
// before the request.
constexpr char printer_status = 1;
constexpr char offline_cause = 2;
constexpr char paper_sensor = 4;

// Every answer to DLE EOT has bits 1 and 4 set and bits 0 and 7 clear; the
// automatic status a printer may send on its own, and its other chatter,
// start otherwise.
bool is_status_answer(char byte) { return (static_cast<std::uint8_t>(byte) & 0x93) == 0x12; }

std::chrono::milliseconds left_until(Clock::time_point until) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()),
                    std::chrono::milliseconds(0));
}

// The answer to one status request; nullopt when none comes in time.
std::optional<std::uint8_t> ask(PrinterConnection& printer, char request, std::chrono::milliseconds limit) {
    if (!printer.send(std::string{dle, eot, request}).delivered) return std::nullopt;
    const auto until = Clock::now() + limit;
    for (;;) {
        std::string received;
        if (printer.receive(received, left_until(until)) != PrinterConnection::Received::some) return std::nullopt;
        if (const auto answer = std::ranges::find_if(received, is_status_answer); answer != received.end()) {
            return static_cast<std::uint8_t>(*answer);
        }
    }
}

// What keeps the printer from printing ("paper out"), "" when nothing does;
// nullopt when it does not answer.
std::optional<std::string> printer_trouble(PrinterConnection& printer, std::chrono::milliseconds limit) {
    const std::optional<std::uint8_t> status = ask(printer, printer_status, limit);
    if (!status) return std::nullopt;
    if ((*status & 0x08) == 0) return std::string();  // online
    const std::uint8_t cause = ask(printer, offline_cause, limit).value_or(0);
    const std::uint8_t paper = ask(printer, paper_sensor, limit).value_or(0);
    if ((cause & 0x20) != 0 || (paper & 0x60) == 0x60) return std::string("paper out");
    if ((cause & 0x04) != 0) return std::string("cover open");
    if ((cause & 0x40) != 0) return std::string("printer in error");
    return std::string("printer offline");
}

std::string seconds(std::chrono::milliseconds limit) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " seconds";
}

// A printer that answers no status request has taken the job once it closes
// the connection after the last byte: it reads up to that end first.
DeliveryResult closed_after_the_job(PrinterConnection& printer, std::chrono::milliseconds limit) {
    printer.stop_sending();
    const auto until = Clock::now() + limit;
    for (;;) {
        std::string ignored;
        switch (printer.receive(ignored, left_until(until))) {
            case PrinterConnection::Received::some:
                continue;
            case PrinterConnection::Received::closed:
                printer.finish();
                return {true, {}};
            case PrinterConnection::Received::stopped:
                return {false, "stopped before the printer had taken the job"};
            case PrinterConnection::Received::broken:
                return {false, "the printer broke the connection before it had taken the job"};
            case PrinterConnection::Received::nothing_in_time:
                return {false, "the printer did not show it had taken the job within " + seconds(limit) +
                                   " (it answers no status request and kept the connection open)"};
        }
    }
}

}  // namespace

std::string printer_text(std::string_view text, int code_page) {
    const PrinterCodePage& page = printer_code_page(code_page);
    std::string converted;
    converted.reserve(text.size());
    for (const char c : text) converted += printer_byte(unicode_of_ansi(static_cast<unsigned char>(c), code_page), page);
    return converted;
}

std::string escpos_bytes(const PrintJob& job, int code_page) {
    std::string bytes;
    if (!job.system_printer) {
        for (const JobLine& line : job.lines) bytes += line.text;
        return bytes;
    }
    bytes += {esc, '@'};  // initialise: the printer's own font, no leftover mode
    bytes += {esc, 't', printer_code_page(code_page).number};
    PrintMode current;
    for (const JobLine& line : job.lines) {
        const PrintMode wanted = mode_of(job, line.font);
        switch_mode(bytes, current, wanted);
        current = wanted;
        // A ticket's text is text: a control byte in it (ESC opens the cash
        // drawer) must not reach the printer as a command.
        for (char c : printer_text(without_line_end(line.text), code_page)) {
            bytes += static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F ? ' ' : c;
        }
        bytes += '\n';
    }
    switch_mode(bytes, current, PrintMode{});
    bytes += {gs, 'V', 66, 0};  // feed to the cutter and cut, leaving the next ticket's top margin
    return bytes;
}

DeliveryResult send_to_escpos_printer(const std::string& host, const std::string& port, std::string_view bytes,
                                      std::optional<bool>& answers_status, std::stop_token stop,
                                      const NetworkLimits& limits) {
    PrinterConnection printer(host, port, std::move(stop));
    if (!printer.connected()) return {false, printer.error()};
    if (answers_status != false) {
        const std::optional<std::string> trouble =
            printer_trouble(printer, answers_status ? limits.whole_job : limits.first_answer);
        // A printer that answered before and falls silent has hung, or
        // reads nothing: sent the job now, it could print it whenever it
        // reads again, and once more when the job is sent again.
        if (!trouble && answers_status) return {false, "the printer answers no status request: it reads nothing"};
        answers_status = trouble.has_value();
        if (trouble && !trouble->empty()) return {false, *trouble};
    }
    if (DeliveryResult sent = printer.send(bytes); !sent.delivered) return sent;
    if (!*answers_status) {
        DeliveryResult taken = closed_after_the_job(printer, limits.whole_job);
        // It may answer after all: it is asked again before the next try.
        if (!taken.delivered) answers_status.reset();
        return taken;
    }
    // Answered, the request after the job shows every byte before it read.
    const std::optional<std::string> trouble = printer_trouble(printer, limits.whole_job);
    if (!trouble) return {false, "the printer did not show it had taken the job within " + seconds(limits.whole_job)};
    // Stopped in the middle of the ticket, it prints again whole: a
    // duplicate rather than half an order.
    if (!trouble->empty()) return {false, *trouble + " while it took the job"};
    printer.finish();
    return {true, {}};
}

}  // namespace pocket::runtime
