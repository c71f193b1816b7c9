// The facts of the status page that only a look at the folders gives:
// the handhelds' folders and what waits in them, the files set aside in
// Rejected, and the spool's state, which the window runtime writes whole
// to Spool\status.txt on every change. They are read by the page's own
// thread when someone asks, never by a pass: only through the platform's
// plain calls, which hold no state of their own, and never through the
// waits of the shared-folder primitives, which would open the network-loss
// window from the page's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pocket {

// Where the page looks, taken once at start from the installation.
struct StatusPaths {
    std::string exchange_folder;  // _Receive_Pocket of the data directory
    std::string data_directory;   // ends with a separator
    std::string rejected_folder;  // Rejected, in the server's folder
    std::string spool_folder;     // Spool, in the server's folder
    // The destinations POCKET.WDL describes, shown before they have a job.
    std::vector<std::string> destinations;
};

struct HandheldFolder {
    std::string name;
    std::int32_t station = 0;  // 0: no station number file
    std::size_t files_waiting = 0;
};

struct RejectedFile {
    std::string handheld;
    std::string name;
    std::string when;    // "2026-12-16 01:02:03", local time; "" when REASONS.TXT has no line for it
    std::string reason;
};

struct SpoolJob {
    std::uint32_t number = 0;
    std::int64_t delivered_at = 0;  // seconds since 1970; 0 while it waits
    std::string destination;
    std::string printer;
};

struct DestinationState {
    std::string name;
    std::int64_t failing_since = 0;  // seconds since 1970; 0 while it prints
    std::string error;
    std::vector<SpoolJob> waiting;
};

struct SpoolState {
    bool known = false;  // false: no status file (nothing printed yet), or one that cannot be read
    std::uint64_t delivered = 0;
    std::vector<DestinationState> destinations;
    std::vector<SpoolJob> recent;  // the latest last
};

struct FolderFacts {
    std::vector<HandheldFolder> handhelds;
    std::vector<RejectedFile> rejected;  // the latest first
    std::size_t rejected_count = 0;      // beyond rejected_listed_limit too
    SpoolState spool;
};

// At most this many files of Rejected are listed; the count says the rest.
inline constexpr std::size_t rejected_listed_limit = 500;

FolderFacts read_folder_facts(const StatusPaths& paths);

// The spool's status file; `known` false for a text that is not one whole.
SpoolState parse_spool_status(std::string_view text);

// The lines of the print job of that number, in UTF-8, from the spool's
// queue or its delivered jobs; nullopt for a number that is not one (only
// digits, at most eight) or a job that is not there or cannot be read. The
// path is made here from the number alone.
std::optional<std::string> print_job_text(const StatusPaths& paths, std::string_view number);

// A text of the point-of-sale program's files (Windows code page 1252) in UTF-8.
std::string utf8_from_windows_text(std::string_view text);

}  // namespace pocket
