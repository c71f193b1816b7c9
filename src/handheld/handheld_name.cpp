#include "handheld/handheld_name.h"

#include "handheld/archive.h"
#include "platform/platform.h"

namespace pocket {

std::string handheld_name_of(const std::string& file_name) {
    return file_name.substr(0, file_name.find('.')).substr(0, handheld_name_limit);
}

bool is_handheld_name(const std::string& name) {
    if (name.empty() || name.size() > handheld_name_limit || !is_safe_entry_name(name.c_str())) return false;
    for (const char* folder : {"Data", "MNU", "Tmp"}) {
        if (equal_fold_case(name, folder)) return false;
    }
    return true;
}

}  // namespace pocket
