// The main polling loop: prepares the exchange folder and the status window,
// then polls the exchange folder pass after pass until the operator presses
// the escape key.
#pragma once

#include <cstdint>

namespace pocket {

inline constexpr std::uint32_t idle_pass_pause_ms = 500;
inline constexpr std::uint32_t single_instance_wait_ms = 3000;

void Boucle_Impression();
// Returns only when no other server works on the same exchange folder.
void _Check_Mouchard();

}  // namespace pocket
