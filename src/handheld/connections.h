// The registry of connected handhelds: connection and disconnection
// requests, station numbers, and the count shown in the status window.
#pragma once

#include <cstdint>
#include <string>

namespace pocket {

// Count of connected handhelds shown in the status window; never below 0.
extern std::int32_t NbConnecte;

// Empties every slot of the registry.
void _Init_Connexions();
// Handles at most one connection request.
void _Scan_Connect_Pocket();
// Handles at most one disconnection request.
void _Scan_DeConnect_Pocket();

// Shows the count in the status window's field CONNECTE.
void show_connected_count();

}  // namespace pocket
