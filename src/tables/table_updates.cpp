#include "tables/table_updates.h"

namespace pocket {

void Maj_Plan7(const std::string&) {}

}  // namespace pocket
