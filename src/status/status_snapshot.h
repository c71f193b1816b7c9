// What a pass of the main loop knows of the server, handed to the status
// page as a value at the end of the pass. Taking it costs the pass no call
// to the file system: what needs a folder listing is read by the page
// itself, when someone asks (status_facts.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pocket {

struct StatusSnapshot {
    std::string version;                 // "7.24 build 001"
    std::int64_t started_at = 0;         // seconds since 1970
    std::uint64_t last_pass_steady_ms = 0;
    std::int64_t last_pass_at = 0;       // seconds since 1970
    std::vector<std::string> connected;  // the registry's handhelds
    // Handheld -> when its last transfer was taken, seconds since 1970.
    std::map<std::string, std::int64_t> last_transfers;
    // Handhelds whose received files wait for a busy file, a full disk or
    // an unsettled change, and when they are handed on again.
    std::map<std::string, std::int64_t> kept_back;
    std::uint64_t transfers_taken = 0;
};

// Seconds since 1970, now: the page's times, read without a system call.
std::int64_t wall_seconds_now();

}  // namespace pocket
