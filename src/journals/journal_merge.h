// Received journals merged into the day journals.
#pragma once

#include <string>

namespace pocket {

void Add_Journaux(const std::string& pattern);

}  // namespace pocket
