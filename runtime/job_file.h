// A print job as the spool keeps it on disk until it is delivered: the
// whole PrintJob, byte for byte, with every text given by its length so that
// a line may hold any byte. The last line "end" tells a whole file from one
// cut short by a power cut.
//
//   pocket print job 1
//   window 7:Impwin2
//   printer 7:Kitchen
//   mode system                      or "port"
//   font 2 14 8 0 5:Arial            number, size, style, colour, face
//   line 2 8:2 x Soup
//   end
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "print_job.h"

namespace pocket::runtime {

std::string job_file_text(const PrintJob& job);
// The job a whole file holds; nullopt for a file cut short or not a job.
std::optional<PrintJob> job_from_file_text(std::string_view text);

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
