// Data files and menus packed for the handhelds at every start: copies of
// the data directory's .dat files are staged in _Receive_Pocket\Data and
// packed into DAT.SND; the menus (.car taken from the folder Pocket, then
// .mnu and .typ) are staged in _Receive_Pocket\MNU and packed into
// CARTES.SND. The staging folders are never emptied.
#pragma once

#include <string>

namespace pocket {

void Copy_dat();
void Copy_Cartes();
// Copies a file of the data directory into its folder Pocket, replacing an
// earlier copy; nothing when the file is missing.
void Copy_Comment(const std::string& name);

}  // namespace pocket
