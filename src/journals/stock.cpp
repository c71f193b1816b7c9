#include "journals/stock.h"

namespace pocket {

void Consolide_Stock(const std::string&, int) {}

}  // namespace pocket
