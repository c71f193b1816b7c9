/*
 * Turns a snapshot of the spool into tab-separated text, and supplies the clock reading in
 * seconds. Destinations come in the order given, each followed at once by its waiting jobs; the
 * delivered jobs and a closing line come after them. Only text is built here, with no file or lock
 * involved.
 */
#include "spool/spool_status.h"

#include <chrono>

namespace pocket::runtime {
namespace {

// A name or an error is one field of one line.
std::string field(std::string_view text) {
    std::string kept(text);
    for (char& c : kept) {
        // A printer name holding one tab would otherwise give a done line six fields instead of
        // five.
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    return kept;
}

}  // namespace

std::string spool_status_text(const SpoolStatus& status) {
    std::string text = "pocket spool status 1\ndelivered\t" + std::to_string(status.delivered) + "\n";
    for (const DestinationStatus& destination : status.destinations) {
        text += "destination\t" + field(destination.name) + "\t" + std::to_string(destination.waiting.size()) + "\t" +
                std::to_string(destination.failing_since) + "\t" + field(destination.error) + "\n";
        for (const WaitingJob& job : destination.waiting) {
            text += "waiting\t" + field(destination.name) + "\t" + std::to_string(job.number) + "\t" +
                    field(job.printer) + "\n";
        }
    }
    for (const DeliveredJob& job : status.recent) {
        text += "done\t" + std::to_string(job.number) + "\t" + std::to_string(job.delivered_at) + "\t" +
                field(job.destination) + "\t" + field(job.printer) + "\n";
    }
    return text + "end\n";
}

// This is the wall clock, so it can step backwards when the system time is set.
std::int64_t wall_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace pocket::runtime
