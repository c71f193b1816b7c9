// The registry of connected handhelds: connection and disconnection
// requests, station numbers, and the count shown in the status window.
//
// A handheld is known by its name (its network address), the base name of
// every file it drops into the exchange folder. The registry holds up to ten
// of them; a handheld accepted beyond that transfers normally but has no slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "handheld/handheld_name.h"

namespace pocket {

inline constexpr std::size_t registry_slot_count = 10;
// Width of a slot: a name of up to 20 characters and its NUL.
inline constexpr std::size_t registry_name_width = 21;
// Size of Num_Poste.pkt and of a handheld's station number file.
inline constexpr std::size_t station_number_size = 4;
inline constexpr const char* station_counter_name = "Num_Poste.pkt";

// Count of connected handhelds shown in the status window; never below 0.
extern std::int32_t NbConnecte;

// Empties every slot of the registry (and the count with it).
void _Init_Connexions();
// Handles at most one connection request.
void _Scan_Connect_Pocket();
// Handles at most one disconnection request.
void _Scan_DeConnect_Pocket();

// 1 when the handheld may go on: it is registered, or (option 1) it has just
// been registered. 0 otherwise, always for a name the registry refuses.
int _Check_Autorisation_Connexion(const std::string& name, int option);
// Registers a handheld that is not registered yet: 1 accepted (in the first
// free slot, or without a slot when all are taken), 0 refused: a name that
// fails `is_handheld_name`.
int _Autorise_Connexion(const std::string& name);
// Empties the handheld's slot and lowers the count; an unknown name leaves
// both as they are. The count is shown again unless the name is empty.
void _Deconnexion_Pocket(const std::string& name);
// Refuses a handheld: option 0 (connection request) writes the .NOC reply,
// option 1 (transfer) does not; both remove its .PKT and .CXN files.
void _Msg_Pocket_Notallowed(const std::string& name, int option);
// Gives the handheld whose station number file is `path` the next station
// number of Num_Poste.pkt, and advances the counter.
void Make_Chrono_Pocket(const std::string& path);

// The names in the slots, slot 1 first; a free slot gives "".
std::array<std::string, registry_slot_count> registered_handhelds();

// Shows the count in the status window's field CONNECTE.
void show_connected_count();

}  // namespace pocket
