#include "handheld/archive.h"

namespace pocket {

int UnPack() { return 0; }

}  // namespace pocket
