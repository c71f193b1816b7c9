#include "destination_types.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "escpos.h"
#include "job_file.h"
#include "printer_port.h"
#ifdef _WIN32
#include "windows_printer.h"
#else
#include "cups_printer.h"
#include "pdf_job.h"
#endif

namespace pocket::runtime {
namespace {

namespace fs = std::filesystem;

// Numbered job files in a folder, job-000001.txt, job-000002.txt, ... each
// numbered after the highest job already there, so that the files sort in
// the order the jobs were printed.

constexpr std::string_view job_file_prefix = "job-";

// The next job file's path in the destination's folder (made when missing);
// empty, with the reason, when the folder cannot be made or read.
fs::path next_job_file(const Destination& destination, std::string_view extension, std::string& problem) {
    const fs::path folder = destination.setting("Folder");
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        problem = "cannot create the folder " + folder.string() + ": " + error.message();
        return {};
    }
    std::uint32_t last_number = 0;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        last_number =
            std::max(last_number, number_in_file_name(entry->path().filename().string(), job_file_prefix, extension));
    }
    if (error) {
        problem = "cannot read the folder " + folder.string() + ": " + error.message();
        return {};
    }
    char name[32];
    std::snprintf(name, sizeof name, "job-%06u", static_cast<unsigned>(last_number + 1));
    return folder / (name + std::string(extension));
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

DeliveryResult write_text_job(const PrintJob& job, const Destination& destination, std::stop_token) {
    std::string problem;
    const fs::path file = next_job_file(destination, ".txt", problem);
    if (file.empty() || !write_file_durably(file, readable_text(job), problem)) return {false, problem};
    return {true, {}};
}

// escpos: a receipt or kitchen printer on the network or on a device.
DeliveryResult send_escpos_job(const PrintJob& job, const Destination& destination, std::stop_token stop) {
    const std::string bytes = escpos_bytes(job);
    const std::string device = destination.setting("Device");
    if (!device.empty()) return send_to_device(device, bytes, stop);
    const std::string host = destination.setting("Host");
    if (host.empty()) return {false, "neither Host nor Device is set for " + destination.name};
    return send_to_network_printer(host, destination.setting("Port"), bytes, stop);
}

#ifdef _WIN32
// windows: a printer of the Windows spooler, drawn with the job's fonts; by
// default the printer the server names for the job.
DeliveryResult print_on_windows_printer(const PrintJob& job, const Destination& destination, std::stop_token) {
    const std::string printer = destination.setting("Printer");
    return print_job_on_windows_printer(job, printer.empty() ? job.printer : printer);
}
#else
// pdf: one PDF per job in a folder, a preview of the ticket as printed.
DeliveryResult write_pdf_job(const PrintJob& job, const Destination& destination, std::stop_token) {
    std::string problem;
    const fs::path file = next_job_file(destination, ".pdf", problem);
    if (file.empty()) return {false, problem};
    return write_job_pdf(job, file);
}

// cups: the PDF to a CUPS queue; with no queue named, CUPS's default one.
DeliveryResult send_cups_job(const PrintJob& job, const Destination& destination, std::stop_token) {
    return print_job_on_cups(job, destination.setting("Queue"));
}
#endif

constexpr std::array<DestinationKey, 1> spool_keys = {{{"Folder", "Spool"}}};
constexpr std::array<DestinationKey, 3> escpos_keys = {{{"Host", ""}, {"Port", "9100"}, {"Device", ""}}};
#ifdef _WIN32
constexpr std::array<DestinationKey, 1> windows_keys = {{{"Printer", ""}}};
#else
constexpr std::array<DestinationKey, 1> pdf_keys = {{{"Folder", "PDF"}}};
constexpr std::array<DestinationKey, 1> cups_keys = {{{"Queue", ""}}};
#endif

constexpr DestinationType destination_types[] = {
    {"spool", spool_keys, write_text_job},
    {"escpos", escpos_keys, send_escpos_job},
#ifdef _WIN32
    {"windows", windows_keys, print_on_windows_printer},
#else
    {"pdf", pdf_keys, write_pdf_job},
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

}  // namespace pocket::runtime
