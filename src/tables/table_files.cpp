#include "tables/table_files.h"

namespace pocket {

void Maj_Table(const std::string&) {}

void RAZ_Table(const std::string&) {}

}  // namespace pocket
