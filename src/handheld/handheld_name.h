// A handheld is known by its name, its network address written as a text:
// the base name of every file it drops into the exchange folder, and the name
// of its own folder there. One rule gives that name and says whether the
// server can take it.
#pragma once

#include <cstddef>
#include <string>

namespace pocket {

// Longest handheld name: a transfer's base name is cut to it.
inline constexpr std::size_t handheld_name_limit = 16;

// The handheld name a dropped file stands for: its name up to the first dot,
// at most handheld_name_limit characters.
std::string handheld_name_of(const std::string& file_name);

// True for a name the server can give a folder of its own in the exchange
// folder: not empty, at most handheld_name_limit characters, a plain Windows
// file name (no device, no forbidden character, no trailing dot or space),
// and none of the server's own working folders there (Data, MNU, Tmp), whose
// files would otherwise be taken for a handheld's.
bool is_handheld_name(const std::string& name);

}  // namespace pocket
