// Table records received from the handhelds, applied to the table plan.
#pragma once

#include <string>

namespace pocket {

void Maj_Plan7(const std::string& pattern);

}  // namespace pocket
