// Transfer intake: each pass picks at most one transfer dropped by a handheld.
#pragma once

#include <string>

namespace pocket {

// 1 when a transfer from an accepted handheld is ready to be unpacked.
int _Scan_Receive_Pocket();

}  // namespace pocket
