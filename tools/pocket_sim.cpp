// pocket-sim: plays a handheld against a data directory (connection and
// disconnection requests, transfers), plays the demo restaurant's dining
// room, and packs, lists and unpacks archives with the server's own archive
// code, for installers and tests.
//
// A transfer is packed under a temporary name that none of the server's
// patterns match, then renamed into place as <handheld>.TRF, as a
// well-behaved handheld does; while an earlier transfer of the same handheld
// waits in the exchange folder, send waits for the server to take it.
#include "pocket_sim.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "dining_room.h"
#include "handheld/archive.h"
#include "handheld/handheld_name.h"
#include "inspectors.h"
#include "installation/parameter_file.h"
#include "platform/platform.h"
#include "shared/file_utils.h"

namespace pocket::sim {
namespace {

const char* const usage_text =
    "usage: pocket-sim connect <data-dir> <handheld>\n"
    "       pocket-sim disconnect <data-dir> <handheld>\n"
    "       pocket-sim send <data-dir> <handheld> <file>...\n"
    "       pocket-sim pack <archive> <file>...      (makes the archive anew)\n"
    "       pocket-sim unpack <archive> <folder>\n"
    "       pocket-sim list <archive>\n"
    "       pocket-sim dining-room <data-dir> [--every <seconds>] [--transfers <n>] [--seed <n>]\n"
    "inspectors, as a table of text or, with --json, as JSON:\n"
    "       pocket-sim plan <PLAN7.INF, PLAN7.SORT, a handheld's .INF or .SORT> [--json]\n"
    "       pocket-sim journal <a .JDC, .LGN, .COR or .VOI file> [--json]\n"
    "       pocket-sim stock <STOCKS.DAT or a .STO file> [--json]\n"
    "       pocket-sim stations <data-dir> [--json]\n"
    "       pocket-sim rejected <server-folder> [--json]\n";

// How long send waits for an earlier transfer of its handheld to be taken,
// and how often it looks.
constexpr std::uint64_t send_wait_ms = 60000;
constexpr std::uint32_t send_poll_ms = 100;

// The temporary name of a transfer being packed: matched by none of the
// patterns the server takes or clears.
constexpr const char* sending_extension = ".SENDING";
// The folder beside an unpacking's folder where its entries are written
// before they are moved in whole.
constexpr const char* staging_extension = ".unpacking";

}  // namespace

int fail(const char* format, ...) {
    std::fputs("pocket-sim: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    return failed;
}

namespace {

int usage() {
    std::fputs(usage_text, stderr);
    return misused;
}

}  // namespace

std::string exchange_folder_of(const std::string& data_dir) {
    std::string folder = data_dir;
    if (!folder.empty() && !is_separator(folder.back())) folder += '\\';
    return folder + exchange_folder_name;
}

std::string bare_name(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

namespace {

// A handheld name as the server takes it from the files the handheld drops.
bool is_whole_handheld_name(const std::string& name) {
    return handheld_name_of(name) == name && is_handheld_name(name);
}

// A name as it can be shown on one line.
std::string printable(const char* name) {
    std::string text;
    for (const char* c = name; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 32 || byte == 127) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        } else {
            text += *c;
        }
    }
    return text;
}

// Appends one entry per file, named by the file's bare name.
int pack_files(std::FILE* archive, const std::vector<std::string>& files) {
    for (const std::string& path : files) {
        std::FILE* source = platform().open_file(path, "rb");
        if (source == nullptr) return fail("cannot read %s", path.c_str());
        const std::int64_t length = platform().stream_length(source);
        const bool written = length >= 0 && length <= std::numeric_limits<std::int32_t>::max() &&
                             write_entry(archive, bare_name(path), source, static_cast<std::int32_t>(length));
        platform().close_file(source);
        if (!written) return fail("cannot pack %s", path.c_str());
    }
    return done;
}

// Writes a new archive holding the files; nothing is left on failure.
int write_archive(const std::string& path, const std::vector<std::string>& files) {
    FIL_Des(path);
    std::FILE* archive = platform().open_file(path, "wb");
    if (archive == nullptr) return fail("cannot create %s", path.c_str());
    int result = pack_files(archive, files);
    if (!platform().close_file(archive) && result == done) result = fail("cannot write %s", path.c_str());
    if (result != done) FIL_Des(path);
    return result;
}

}  // namespace

int check_exchange(const std::string& exchange) {
    if (platform().folder_exists(exchange)) return done;
    return fail("no exchange folder %s: has the server run on this data directory?", exchange.c_str());
}

// Drops a connection or disconnection request (its content is ignored).
int drop_request(const std::string& data_dir, const std::string& handheld, const char* extension) {
    const std::string exchange = exchange_folder_of(data_dir);
    if (check_exchange(exchange) != done) return failed;
    const std::string path = exchange + "\\" + handheld + extension;
    std::FILE* request = platform().open_file(path, "wb");
    if (request == nullptr) return fail("cannot create %s", path.c_str());
    platform().close_file(request);
    return done;
}

int send(const std::string& data_dir, const std::string& handheld, const std::vector<std::string>& files) {
    const std::string exchange = exchange_folder_of(data_dir);
    if (check_exchange(exchange) != done) return failed;
    const std::string temporary = exchange + "\\" + handheld + sending_extension;
    const std::string transfer = exchange + "\\" + handheld + ".TRF";
    if (write_archive(temporary, files) != done) return failed;

    const std::uint64_t start = platform().steady_ms();
    while (FIL_Existe(transfer) == 1 && platform().steady_ms() - start < send_wait_ms) {
        platform().sleep_ms(send_poll_ms);
    }
    if (!platform().rename_file(temporary, transfer)) {
        FIL_Des(temporary);
        return fail("%s is still waiting to be taken: is the server running?", transfer.c_str());
    }
    return done;
}

namespace {

int report_end(const ArchiveScan& scan) {
    switch (scan.state) {
        case ArchiveState::complete:
            std::printf("complete: %d entries\n", scan.entries);
            return done;
        case ArchiveState::truncated:
            std::printf("truncated after %d entries\n", scan.entries);
            return failed;
        case ArchiveState::malformed:
            std::printf("malformed after %d entries\n", scan.entries);
            return failed;
        case ArchiveState::unreadable:
            std::printf("unreadable after %d entries\n", scan.entries);
            return failed;
    }
    return failed;
}

int list(const std::string& path) {
    std::FILE* archive = platform().open_file(path, "rb");
    if (archive == nullptr) return fail("cannot read %s", path.c_str());
    const std::int64_t length = platform().stream_length(archive);
    const ArchiveScan scan = scan_archive(archive, length);
    ArchiveEntry entry;
    ArchiveState state;
    std::int64_t remaining = length;
    for (int i = 0; i < scan.entries && next_entry(archive, remaining, entry, state); ++i) {
        std::printf("%10ld  %s%s\n", static_cast<long>(entry.length), printable(entry.name).c_str(),
                    is_safe_entry_name(entry.name) ? "" : "  (unsafe name: not unpacked)");
        std::fseek(archive, entry.length, SEEK_CUR);
    }
    platform().close_file(archive);
    return report_end(scan);
}

int unpack(const std::string& path, const std::string& folder) {
    std::FILE* archive = platform().open_file(path, "rb");
    if (archive == nullptr) return fail("cannot read %s", path.c_str());
    if (!platform().folder_exists(folder) && !platform().create_folder(folder)) {
        platform().close_file(archive);
        return fail("cannot create the folder %s", folder.c_str());
    }
    // The entries are staged beside the folder, as the server stages them,
    // so that the folder only ever gets whole files.
    const std::string staging = folder + staging_extension;
    if (!platform().folder_exists(staging) && !platform().create_folder(staging)) {
        platform().close_file(archive);
        return fail("cannot create the folder %s", staging.c_str());
    }
    const std::int64_t length = platform().stream_length(archive);
    const ArchiveScan scan = scan_archive(archive, length);
    const UnpackResult unpacked = unpack_entries(archive, length, scan.entries, staging, folder);
    platform().close_file(archive);
    platform().delete_folder(staging);
    std::printf("%d of %d entries written\n", unpacked.written, scan.entries);
    if (unpacked.failed) return fail("cannot write the entry %s", printable(unpacked.failed_entry.c_str()).c_str());
    const int result = report_end(scan);
    return unpacked.passed == 0 ? result : failed;
}

// <data-dir> [--every <seconds>] [--transfers <n>] [--seed <n>]
int dining_room(int argc, char** argv) {
    if (argc % 2 != 1) return usage();
    DiningRoomOptions options;
    options.seed = static_cast<unsigned>(std::time(nullptr));
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        char* end = nullptr;
        const double value = std::strtod(argv[i + 1], &end);
        if (*end != '\0' || value < 0 || value > 1e9) return usage();
        if (option == "--every") {
            options.every_ms = static_cast<int>(value * 1000);
        } else if (option == "--transfers") {
            options.transfers = static_cast<int>(value);
        } else if (option == "--seed") {
            options.seed = static_cast<unsigned>(value);
        } else {
            return usage();
        }
    }
    return run_dining_room(argv[0], options);
}

// <file or folder> [--json]
int inspect(const std::string& command, int argc, char** argv) {
    using Inspector = int (*)(const std::string&, bool);
    const std::pair<const char*, Inspector> inspectors[] = {{"plan", show_plan},         {"journal", show_journal},
                                                           {"stock", show_stock},       {"stations", show_stations},
                                                           {"rejected", show_rejected}};
    const bool json = argc == 2 && std::string(argv[1]) == "--json";
    if (argc != 1 && !json) return usage();
    for (const auto& [name, inspector] : inspectors) {
        if (command == name) return inspector(argv[0], json);
    }
    return usage();
}

int run(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if ((command == "connect" || command == "disconnect") && argc == 4) {
        if (!is_whole_handheld_name(argv[3])) return fail("%s cannot be a handheld name", argv[3]);
        return drop_request(argv[2], argv[3], command == "connect" ? ".CXN" : ".DXN");
    }
    if (command == "send" && argc >= 5) {
        if (!is_whole_handheld_name(argv[3])) return fail("%s cannot be a handheld name", argv[3]);
        return send(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
    }
    if (command == "pack" && argc >= 4) return write_archive(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (command == "unpack" && argc == 4) return unpack(argv[2], argv[3]);
    if (command == "list" && argc == 3) return list(argv[2]);
    if (command == "dining-room") return dining_room(argc - 2, argv + 2);
    return inspect(command, argc - 2, argv + 2);
}

}  // namespace
}  // namespace pocket::sim

int main(int argc, char** argv) { return pocket::sim::run(argc, argv); }
