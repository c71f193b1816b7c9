// Data files and menus packed for the handhelds at every start.
#pragma once

#include <string>

namespace pocket {

void Copy_dat();
void Copy_Cartes();

}  // namespace pocket
