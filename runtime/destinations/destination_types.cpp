#include "destinations/destination_types.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "destinations/durable_file.h"
#include "destinations/escpos.h"
#include "destinations/printer_port.h"
#ifdef _WIN32
#include "destinations/windows_printer.h"
#else
#include "destinations/cups_printer.h"
#include "destinations/pdf_job.h"
#endif

namespace pocket::runtime {
namespace {

namespace fs = std::filesystem;

// Numbered job files in a folder, job-000001.txt, job-000002.txt, ... so
// that the files sort in the order the jobs were printed. The folder is read
// once for its highest number; each job then takes the next one, and never
// writes over a file of that name, whoever made it (a second destination
// writing into the same folder).

constexpr std::string_view job_file_prefix = "job-";
// Another writer in the folder takes the next name this often in a row, at
// most, before the folder is given up for this try.
constexpr int name_tries = 3;

fs::path job_file_name(std::uint32_t number, std::string_view extension) {
    char name[32];
    std::snprintf(name, sizeof name, "job-%06u", static_cast<unsigned>(number));
    return name + std::string(extension);
}

// The highest number of the folder's job files; false, with the reason,
// when the folder cannot be read.
bool read_last_number(const fs::path& folder, std::string_view extension, std::uint32_t& last, std::string& problem) {
    last = 0;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        last = std::max(last, number_in_file_name(entry->path().filename().string(), job_file_prefix, extension));
    }
    if (error) problem = "cannot read the folder " + folder.string() + ": " + error.message();
    return !error;
}

DeliveryResult write_numbered_file(const Destination& destination, DestinationMemory& memory,
                                   std::string_view extension, std::string_view bytes) {
    const fs::path folder = path_of_setting(destination.setting("Folder"));
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return {false, "cannot create the folder " + folder.string() + ": " + error.message()};
    std::string problem;
    for (int tries = 0; tries < name_tries; ++tries) {
        if (!memory.last_file_number) {
            std::uint32_t last = 0;
            if (!read_last_number(folder, extension, last, problem)) return {false, problem};
            memory.last_file_number = last;
        }
        const std::uint32_t number = *memory.last_file_number + 1;
        switch (write_file_durably(folder / job_file_name(number, extension), bytes, problem, ".tmp",
                                   Placing::never_replace)) {
            case Written::done:
                memory.last_file_number = number;
                return {true, {}};
            case Written::failed:
                return {false, problem};
            case Written::name_taken:
                memory.last_file_number.reset();
                break;
        }
    }
    return {false, "another program keeps taking the next job file's name in " + folder.string()};
}

// Job files of the folder older than `keep`; other files stay.
void prune_job_files(const Destination& destination, std::chrono::hours keep, std::string_view extension) {
    const auto oldest = fs::file_time_type::clock::now() - keep;
    std::error_code error;
    for (fs::directory_iterator entry(path_of_setting(destination.setting("Folder")), error), end;
         !error && entry != end; entry.increment(error)) {
        std::error_code ignored;
        if (number_in_file_name(entry->path().filename().string(), job_file_prefix, extension) != 0 &&
            entry->last_write_time(ignored) < oldest && !ignored) {
            fs::remove(entry->path(), ignored);
        }
    }
}

// spool: one readable text file per job in a folder.

// A first line naming the print window and printer, a "# font" line per
// font, then the lines printed, each on a line of its own.
std::string readable_text(const PrintJob& job) {
    std::string text = "# " + job.window + (job.system_printer ? ": " + job.printer : std::string()) + "\n";
    for (const auto& [number, font] : job.fonts) {
        text += "# font " + std::to_string(number) + ": " + font.face + " " + std::to_string(font.size) + ", style " +
                std::to_string(font.style) + ", colour " + std::to_string(font.colour) + "\n";
    }
    for (const JobLine& line : job.lines) {
        text += without_line_end(line.text);
        text += '\n';
    }
    return text;
}

DeliveryResult write_text_job(const PrintJob& job, const Destination& destination, DestinationMemory& memory,
                              std::stop_token) {
    return write_numbered_file(destination, memory, ".txt", readable_text(job));
}

void prune_text_jobs(const Destination& destination, std::chrono::hours keep) {
    prune_job_files(destination, keep, ".txt");
}

// escpos: a receipt or kitchen printer on the network or on a device.
SerialSettings serial_settings(const Destination& destination) {
    return {destination.setting("Baud"), destination.setting("Parity"), destination.setting("DataBits"),
            destination.setting("StopBits"), destination.setting("FlowControl")};
}

DeliveryResult send_escpos_job(const PrintJob& job, const Destination& destination, DestinationMemory& memory,
                               std::stop_token stop) {
    const std::string bytes = escpos_bytes(job, destination.code_page);
    const std::string device = destination.setting("Device");
    if (!device.empty()) return send_to_device(device, serial_settings(destination), bytes, stop);
    return send_to_escpos_printer(destination.setting("Host"), destination.setting("Port"), bytes,
                                  memory.answers_status, stop);
}

bool one_of(const std::string& value, std::initializer_list<std::string_view> allowed) {
    return std::ranges::any_of(allowed, [&value](std::string_view name) { return equal_fold_case(value, name); });
}

std::string check_escpos_keys(const Destination& destination) {
    if (destination.setting("Host").empty() && destination.setting("Device").empty()) {
        return "neither Host nor Device is set";
    }
    const SerialSettings serial = serial_settings(destination);
    if (!serial.baud.empty() && !one_of(serial.baud, {"1200", "2400", "4800", "9600", "19200", "38400", "57600",
                                                      "115200", "230400", "460800", "921600"})) {
        return "Baud " + serial.baud + " is no speed of a serial port (9600, 19200, 38400, 115200...)";
    }
    if (!serial.parity.empty() && !one_of(serial.parity, {"none", "odd", "even", "mark", "space"})) {
        return "Parity " + serial.parity + " is none of none, odd, even, mark, space";
    }
    if (!serial.data_bits.empty() && !one_of(serial.data_bits, {"5", "6", "7", "8"})) {
        return "DataBits " + serial.data_bits + " is none of 5, 6, 7, 8";
    }
    if (!serial.stop_bits.empty() && !one_of(serial.stop_bits, {"1", "1.5", "2"})) {
        return "StopBits " + serial.stop_bits + " is none of 1, 1.5, 2";
    }
#ifdef _WIN32
    const std::initializer_list<std::string_view> flow_controls = {"none", "rts/cts", "dtr/dsr", "xon/xoff"};
#else
    // A serial port of Linux knows no DTR/DSR handshake.
    const std::initializer_list<std::string_view> flow_controls = {"none", "rts/cts", "xon/xoff"};
#endif
    if (!serial.flow_control.empty() && !one_of(serial.flow_control, flow_controls)) {
        std::string names;
        for (std::string_view name : flow_controls) names += (names.empty() ? "" : ", ") + std::string(name);
        return "FlowControl " + serial.flow_control + " is none of " + names;
    }
    return {};
}

#ifdef _WIN32
// windows: a printer of the Windows spooler, drawn with the job's fonts; by
// default the printer the server names for the job.
DeliveryResult print_on_windows_printer(const PrintJob& job, const Destination& destination, DestinationMemory&,
                                        std::stop_token stop) {
    const std::string printer = destination.setting("Printer");
    SpoolerCalls windows;
    return print_job_on_windows_printer(job, printer.empty() ? job.printer : printer, destination.code_page, stop,
                                        windows);
}
#else
// pdf: one PDF per job in a folder, a preview of the ticket as printed.
DeliveryResult write_pdf_job(const PrintJob& job, const Destination& destination, DestinationMemory& memory,
                             std::stop_token) {
    std::string pdf;
    const DeliveryResult rendered = render_job_pdf(job, destination.code_page, pdf);
    if (!rendered.delivered) return rendered;
    return write_numbered_file(destination, memory, ".pdf", pdf);
}

void prune_pdf_jobs(const Destination& destination, std::chrono::hours keep) {
    prune_job_files(destination, keep, ".pdf");
}

// cups: the PDF to a CUPS queue; with no queue named, CUPS's default one.
DeliveryResult send_cups_job(const PrintJob& job, const Destination& destination, DestinationMemory&,
                             std::stop_token) {
    return print_job_on_cups(job, destination.setting("Queue"), destination.code_page);
}
#endif

constexpr std::array<DestinationKey, 1> spool_keys = {{{"Folder", "Spool"}}};
constexpr std::array<DestinationKey, 8> escpos_keys = {{{"Host", ""},
                                                        {"Port", "9100"},
                                                        {"Device", ""},
                                                        {"Baud", ""},
                                                        {"Parity", ""},
                                                        {"DataBits", ""},
                                                        {"StopBits", ""},
                                                        {"FlowControl", ""}}};
#ifdef _WIN32
constexpr std::array<DestinationKey, 1> windows_keys = {{{"Printer", ""}}};
#else
constexpr std::array<DestinationKey, 1> pdf_keys = {{{"Folder", "PDF"}}};
constexpr std::array<DestinationKey, 1> cups_keys = {{{"Queue", ""}}};
#endif

constexpr DestinationType destination_types[] = {
    {"spool", spool_keys, write_text_job, prune_text_jobs},
    {"escpos", escpos_keys, send_escpos_job, nullptr, check_escpos_keys},
#ifdef _WIN32
    {"windows", windows_keys, print_on_windows_printer},
#else
    {"pdf", pdf_keys, write_pdf_job, prune_pdf_jobs},
    {"cups", cups_keys, send_cups_job},
#endif
};

}  // namespace

const DestinationType* find_destination_type(std::string_view name) {
    const auto found = std::ranges::find_if(destination_types, [name](const DestinationType& type) {
        return equal_fold_case(type.name, name);
    });
    return found == std::end(destination_types) ? nullptr : &*found;
}

std::string destination_type_names() {
    std::string names;
    for (const DestinationType& type : destination_types) names += (names.empty() ? "" : ", ") + std::string(type.name);
    return names;
}

}  // namespace pocket::runtime
