// Files written whole or not at all: the spool's job files, and the numbered
// files a destination writes into a folder for others to read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pocket::runtime {

// What became of a durable write.
enum class Written {
    done,        // the file is in place, whole, and outlives a power cut
    failed,      // nothing is left under either name; the error says why
    name_taken,  // never_replace only: a file of that name is there, and stays as it was
};

enum class Placing { replace, never_replace };

// Writes the text under `path` plus `temporary_suffix`, flushes it to the
// disk and renames it into place, so that a file under `path` is always
// whole. The rename itself reaches the disk before this returns: whoever
// acts on the answer (the server deleting the ticket it printed) never
// acts on a file a power cut could take back.
Written write_file_durably(const std::filesystem::path& path, std::string_view text, std::string& error,
                           std::string_view temporary_suffix = ".tmp", Placing placing = Placing::replace);

// The whole file; nullopt when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// The number of a numbered file's name, the digits alone between `prefix`
// and `extension` ("job-000012.txt", "00000012.job"); 0 for any other name.
std::uint32_t number_in_file_name(std::string_view name, std::string_view prefix, std::string_view extension);

}  // namespace pocket::runtime
