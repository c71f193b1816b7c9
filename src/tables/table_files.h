// Received table files stored per point and place, and table resets.
#pragma once

#include <string>

namespace pocket {

void Maj_Table(const std::string& pattern);
void RAZ_Table(const std::string& pattern);

}  // namespace pocket
