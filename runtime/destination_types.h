// The kinds of destination a POCKET.WDL section can name with Type=, each
// with the keys of its section and the function that delivers one job.
// Another kind of printer is one more row and one more function.
#pragma once

#include <span>
#include <stop_token>
#include <string_view>

#include "print_job.h"
#include "runtime_settings.h"

namespace pocket::runtime {

struct DestinationKey {
    std::string_view name;
    std::string_view default_value;  // "" for none
};

// Delivers one whole job, or says why not. Runs on the destination's own
// thread; a request to stop ends a delivery under way as undelivered.
using DeliverJob = DeliveryResult (*)(const PrintJob& job, const Destination& destination, std::stop_token stop);

struct DestinationType {
    std::string_view name;
    std::span<const DestinationKey> keys;
    DeliverJob deliver;
};

// The type of that name, without regard to case; nullptr for none.
const DestinationType* find_destination_type(std::string_view name);

inline constexpr std::string_view default_destination_type = "spool";

}  // namespace pocket::runtime
