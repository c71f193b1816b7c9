// The network check: holds the server while the data directory does not
// answer, in the network-loss window of the operator's screen.
#pragma once

namespace pocket {

// Returns at once when the data directory is reachable, otherwise when it is
// reachable again; ends the process (status 1) when the operator gives up.
void _Network();

}  // namespace pocket
