// Print jobs as text files in the folder "Spool" of the current directory,
// one file per job: job-000001.txt, job-000002.txt, ... so that the files
// sort in the order the jobs were printed.
#pragma once

#include <string>
#include <vector>

namespace pocket::runtime {

// Writes a finished job, one line of text per element, as the file numbered
// after the highest job already in the folder (created when missing).
void spool_print_job(const std::vector<std::string>& lines);

}  // namespace pocket::runtime
