// pocket-sim: plays a handheld against a data directory (connection and
// disconnection requests, transfers) and packs, lists and unpacks archives
// with the server's own archive code, for installers and tests.
//
// A transfer is packed under a temporary name that none of the server's
// patterns match, then renamed into place as <handheld>.TRF, as a
// well-behaved handheld does; while an earlier transfer of the same handheld
// waits in the exchange folder, send waits for the server to take it.
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>

#include "frame/parameter_file.h"
#include "handheld/archive.h"
#include "platform/platform.h"
#include "shared/file_utils.h"

namespace pocket {
namespace {

const char* const usage_text =
    "usage: pocket-sim connect <data-dir> <handheld>\n"
    "       pocket-sim disconnect <data-dir> <handheld>\n"
    "       pocket-sim send <data-dir> <handheld> <file>...\n"
    "       pocket-sim pack <archive> <file>...      (makes the archive anew)\n"
    "       pocket-sim unpack <archive> <folder>\n"
    "       pocket-sim list <archive>\n";

constexpr int done = 0;
constexpr int failed = 1;
constexpr int misused = 2;

// How long send waits for an earlier transfer of its handheld to be taken,
// and how often it looks.
constexpr std::uint64_t send_wait_ms = 60000;
constexpr std::uint32_t send_poll_ms = 100;

// The temporary name of a transfer being packed: matched by none of the
// patterns the server takes or clears.
constexpr const char* sending_extension = ".SENDING";

int fail(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

int fail(const char* format, ...) {
    std::fputs("pocket-sim: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    return failed;
}

int usage() {
    std::fputs(usage_text, stderr);
    return misused;
}

std::string exchange_folder_of(const std::string& data_dir) {
    std::string folder = data_dir;
    if (!folder.empty() && !is_separator(folder.back())) folder += '\\';
    return folder + exchange_folder_name;
}

std::string bare_name(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A handheld name is the base name of the files it drops: no dot, and a name
// a folder can hold, since the server makes it the handheld's folder.
bool is_handheld_name(const std::string& name) {
    return name.find('.') == std::string::npos && is_safe_entry_name(name.c_str());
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
int pack_files(std::FILE* archive, char** files, int count) {
    for (int i = 0; i < count; ++i) {
        std::FILE* source = platform().open_file(files[i], "rb");
        if (source == nullptr) return fail("cannot read %s", files[i]);
        const std::int64_t length = platform().stream_length(source);
        const bool written = length >= 0 && length <= std::numeric_limits<std::int32_t>::max() &&
                             write_entry(archive, bare_name(files[i]), source, static_cast<std::int32_t>(length));
        std::fclose(source);
        if (!written) return fail("cannot pack %s", files[i]);
    }
    return done;
}

// Writes a new archive holding the files; nothing is left on failure.
int write_archive(const std::string& path, char** files, int count) {
    FIL_Des(path);
    std::FILE* archive = platform().open_file(path, "wb");
    if (archive == nullptr) return fail("cannot create %s", path.c_str());
    int result = pack_files(archive, files, count);
    if (std::fclose(archive) != 0 && result == done) result = fail("cannot write %s", path.c_str());
    if (result != done) FIL_Des(path);
    return result;
}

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
    std::fclose(request);
    return done;
}

int send(const std::string& data_dir, const std::string& handheld, char** files, int count) {
    const std::string exchange = exchange_folder_of(data_dir);
    if (check_exchange(exchange) != done) return failed;
    const std::string temporary = exchange + "\\" + handheld + sending_extension;
    const std::string transfer = exchange + "\\" + handheld + ".TRF";
    if (write_archive(temporary, files, count) != done) return failed;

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
    std::fclose(archive);
    return report_end(scan);
}

PendingFile open_fresh(const std::string& path) {
    PendingFile output = PendingFile::attempt(path);
    if (output.stream() == nullptr) fail("cannot create %s", path.c_str());
    return output;
}

int unpack(const std::string& path, const std::string& folder) {
    std::FILE* archive = platform().open_file(path, "rb");
    if (archive == nullptr) return fail("cannot read %s", path.c_str());
    if (!platform().folder_exists(folder) && !platform().create_folder(folder)) {
        std::fclose(archive);
        return fail("cannot create the folder %s", folder.c_str());
    }
    const std::int64_t length = platform().stream_length(archive);
    const ArchiveScan scan = scan_archive(archive, length);
    const int passed = unpack_entries(archive, length, scan.entries, folder, open_fresh);
    std::fclose(archive);
    std::printf("%d of %d entries written\n", scan.entries - passed, scan.entries);
    const int result = report_end(scan);
    return passed == 0 ? result : failed;
}

int run(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if ((command == "connect" || command == "disconnect") && argc == 4) {
        if (!is_handheld_name(argv[3])) return fail("%s cannot be a handheld name", argv[3]);
        return drop_request(argv[2], argv[3], command == "connect" ? ".CXN" : ".DXN");
    }
    if (command == "send" && argc >= 5) {
        if (!is_handheld_name(argv[3])) return fail("%s cannot be a handheld name", argv[3]);
        return send(argv[2], argv[3], argv + 4, argc - 4);
    }
    if (command == "pack" && argc >= 4) return write_archive(argv[2], argv + 3, argc - 3);
    if (command == "unpack" && argc == 4) return unpack(argv[2], argv[3]);
    if (command == "list" && argc == 3) return list(argv[2]);
    return usage();
}

}  // namespace
}  // namespace pocket

int main(int argc, char** argv) { return pocket::run(argc, argv); }
