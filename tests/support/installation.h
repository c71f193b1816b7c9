// A temporary installation: the server's folder (made the current directory)
// with a Param.dat naming a data directory inside it, loaded as the process's
// parameter record.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_folder.h"

namespace pocket::testing {

class Installation {
public:
    Installation();

    const std::filesystem::path& server() const { return folder_.path(); }
    const std::filesystem::path& data() const { return data_; }
    // The data directory as the server knows it, ending with a separator.
    std::string data_prefix() const;

private:
    TempFolder folder_;
    std::filesystem::path data_;
};

// Writes a language file: each text in the 128-byte record of its number.
void write_language_file(const std::filesystem::path& file, const std::map<int, std::string>& texts);

// Writes a Param.dat into `folder` whose data directory is `data_directory`.
void write_parameter_file(const std::filesystem::path& folder, const std::string& data_directory);

}  // namespace pocket::testing
