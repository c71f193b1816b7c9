// Received stock movements and control records.
#pragma once

#include <string>

namespace pocket {

void Consolide_Stock(const std::string& pattern, int control);

}  // namespace pocket
