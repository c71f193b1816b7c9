#include "handheld/intake.h"

namespace pocket {

int _Scan_Receive_Pocket() { return 0; }

}  // namespace pocket
