// Packed archives: the transfers of the handhelds and the server's archives for them.
#pragma once

#include <string>

namespace pocket {

// Unpacks the selected transfer into its handheld's folder: 0 when there is
// no transfer in the exchange folder, 1 otherwise.
int UnPack();

}  // namespace pocket
