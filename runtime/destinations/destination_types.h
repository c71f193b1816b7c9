// The kinds of destination a POCKET.WDL section can name with Type=, each
// with the keys of its section and the function that delivers one job.
// Another kind of printer is one more row and one more function.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "destinations/print_job.h"
#include "destinations/runtime_settings.h"

namespace pocket::runtime {

struct DestinationKey {
    std::string_view name;
    std::string_view default_value;  // "" for none
};

// What a destination's thread remembers from one job to the next.
struct DestinationMemory {
    // A folder of numbered files (spool, pdf): the highest number written
    // there, read from the folder once; nullopt before.
    std::optional<std::uint32_t> last_file_number;
    // An ESC/POS printer on the network: whether it answers a status
    // request; nullopt until it is asked, true for the rest of the run once
    // it has answered.
    std::optional<bool> answers_status;
};

// Delivers one whole job, or says why not. Runs on the destination's own
// thread; a request to stop ends a delivery under way as undelivered.
using DeliverJob = DeliveryResult (*)(const PrintJob& job, const Destination& destination, DestinationMemory& memory,
                                      std::stop_token stop);
// Removes what a destination wrote into its folder more than `keep` ago.
using PruneOutputs = void (*)(const Destination& destination, std::chrono::hours keep);
// What the keys of a destination's section lack or hold wrongly for it to
// print at all ("neither Host nor Device is set"); "" when nothing.
using CheckKeys = std::string (*)(const Destination& destination);

struct DestinationType {
    std::string_view name;
    std::span<const DestinationKey> keys;
    DeliverJob deliver;
    PruneOutputs prune = nullptr;  // nullptr: it keeps no files of its own
    CheckKeys check = nullptr;     // nullptr: any keys will do
};

// The type of that name, without regard to case; nullptr for none.
const DestinationType* find_destination_type(std::string_view name);
// "spool, escpos, pdf, cups": the types this system has.
std::string destination_type_names();

inline constexpr std::string_view default_destination_type = "spool";

}  // namespace pocket::runtime
