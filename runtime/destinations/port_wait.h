// How a wait on a printer's port ended, for the POSIX and the Windows ports
// alike, and the words a failed delivery gives it.
#pragma once

#include <string>
#include <string_view>

namespace pocket::runtime {

enum class Wait { ready, timed_out, stopped, failed };

inline std::string wait_problem(Wait wait, std::string_view doing) {
    if (wait == Wait::stopped) return "stopped while " + std::string(doing);
    if (wait == Wait::failed) return "refused or broken while " + std::string(doing);
    return "no answer in time while " + std::string(doing);
}

}  // namespace pocket::runtime
