#include "handheld/data_distribution.h"

namespace pocket {

void Copy_dat() {}

void Copy_Cartes() {}

}  // namespace pocket
