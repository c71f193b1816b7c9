#include "print/print_dispatch.h"

namespace pocket {

void Imprime_Fichier(const std::string&) {}

}  // namespace pocket
