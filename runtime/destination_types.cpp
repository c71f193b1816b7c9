#include "destination_types.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>

#include "escpos.h"
#include "job_file.h"
#include "printer_port.h"

namespace pocket::runtime {
namespace {

namespace fs = std::filesystem;

// spool: one readable text file per job, job-000001.txt, job-000002.txt, ...
// in a folder, numbered after the highest job already there so that the
// files sort in the order the jobs were printed.

constexpr std::string_view text_job_prefix = "job-";
constexpr std::string_view text_job_extension = ".txt";

// The number of a job file's name; 0 for any other name.
int text_job_number(std::string_view name) {
    if (name.size() <= text_job_prefix.size() + text_job_extension.size() || !name.starts_with(text_job_prefix) ||
        !name.ends_with(text_job_extension)) {
        return 0;
    }
    const char* first = name.data() + text_job_prefix.size();
    const char* last = name.data() + name.size() - text_job_extension.size();
    int number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    return error == std::errc() && end == last ? number : 0;
}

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
    const fs::path folder = destination.setting("Folder");
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return {false, "cannot create the folder " + folder.string() + ": " + error.message()};

    int last_number = 0;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        last_number = std::max(last_number, text_job_number(entry->path().filename().string()));
    }
    if (error) return {false, "cannot read the folder " + folder.string() + ": " + error.message()};

    char name[32];
    std::snprintf(name, sizeof name, "job-%06d.txt", last_number + 1);
    std::string problem;
    if (!write_file_durably(folder / name, readable_text(job), problem)) return {false, problem};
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

constexpr std::array<DestinationKey, 1> spool_keys = {{{"Folder", "Spool"}}};
constexpr std::array<DestinationKey, 3> escpos_keys = {{{"Host", ""}, {"Port", "9100"}, {"Device", ""}}};

constexpr std::array<DestinationType, 2> destination_types = {{
    {"spool", spool_keys, write_text_job},
    {"escpos", escpos_keys, send_escpos_job},
}};

}  // namespace

const DestinationType* find_destination_type(std::string_view name) {
    const auto found = std::ranges::find_if(destination_types, [name](const DestinationType& type) {
        return equal_fold_case(type.name, name);
    });
    return found == destination_types.end() ? nullptr : &*found;
}

}  // namespace pocket::runtime
