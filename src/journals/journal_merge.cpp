#include "journals/journal_merge.h"

namespace pocket {

void Add_Journaux(const std::string&) {}

}  // namespace pocket
