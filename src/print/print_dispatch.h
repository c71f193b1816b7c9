// Received tickets and kitchen orders, printed once each and removed.
#pragma once

#include <string>

namespace pocket {

void Imprime_Fichier(const std::string& pattern);

}  // namespace pocket
