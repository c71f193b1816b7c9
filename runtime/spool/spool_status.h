// What the spool holds, as the server's status page reads it from
// Spool/status.txt: one line per fact, fields apart by tabs (a tab, a
// carriage return or a line feed in a name or an error becomes a blank).
// The file is replaced whole on every change, by a rename, so that a
// reader at any moment finds the last state or the one before it.
//
//   pocket spool status 1
//   delivered 42                          jobs delivered since the start
//   destination Kitchen 3 1765843200 paper out
//                                         name, jobs waiting, failing since
//                                         (seconds since 1970; 0: printing),
//                                         the last failure's reason
//   waiting Kitchen 12 COM1               destination, job number, printer
//   done 11 1765843100 Kitchen COM1       job number, delivered at, destination, printer
//   end
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pocket::runtime {

inline constexpr std::string_view spool_status_name = "status.txt";
// How many delivered jobs the file names, the latest last.
inline constexpr std::size_t spool_status_recent_jobs = 20;

struct DeliveredJob {
    std::uint32_t number = 0;
    std::int64_t delivered_at = 0;  // seconds since 1970
    std::string destination;
    std::string printer;
};

struct WaitingJob {
    std::uint32_t number = 0;
    std::string printer;
};

struct DestinationStatus {
    std::string name;
    std::int64_t failing_since = 0;  // seconds since 1970; 0 while it prints
    std::string error;
    std::vector<WaitingJob> waiting;
};

struct SpoolStatus {
    std::uint64_t delivered = 0;
    std::vector<DestinationStatus> destinations;
    std::vector<DeliveredJob> recent;
};

std::string spool_status_text(const SpoolStatus& status);

// Seconds since 1970, now.
std::int64_t wall_seconds();

}  // namespace pocket::runtime
