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

#include <optional>
#include <string>
#include <string_view>

#include "destinations/print_job.h"

namespace pocket::runtime {

std::string job_file_text(const PrintJob& job);
// The job a whole file holds; nullopt for a file cut short or not a job.
std::optional<PrintJob> job_from_file_text(std::string_view text);

}  // namespace pocket::runtime
