// pocket-sim's dining room: the demo restaurant's handhelds at work.
#pragma once

#include <string>

namespace pocket::sim {

struct DiningRoomOptions {
    int every_ms = 3000;  // between two transfers
    int transfers = 0;    // then it ends; 0 for until stopped
    unsigned seed = 0;
};

// Connects the handhelds once the server has made its exchange folder, sends
// their transfers, and disconnects them at the end (or on SIGINT, SIGTERM).
int run_dining_room(const std::string& data_dir, const DiningRoomOptions& options);

}  // namespace pocket::sim
