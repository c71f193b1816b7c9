// Received files the server cannot apply are kept, never thrown away: they
// go into Rejected\<handheld>\ under the server's folder, where an installer
// finds them, and Rejected\REASONS.TXT says for each why it is there.
#pragma once

#include <string>

namespace pocket {

// Folder of the server's current directory that keeps rejected files, one
// sub-folder per handheld.
inline constexpr const char* rejected_folder_name = "Rejected";
// One line per rejected file: when, where it was put, and why.
inline constexpr const char* rejected_reasons_name = "REASONS.TXT";

// Moves the file at `path` into Rejected\<handheld>\ under its own name, or
// that name followed by "." and a number when the name is taken there; copies
// it and deletes the original when it cannot be moved (another volume). True
// when the file is kept there and gone from `path`; false leaves it in place
// (whatever part of a copy was made is removed).
bool reject_file(const std::string& path, const std::string& handheld, const std::string& reason);

}  // namespace pocket
