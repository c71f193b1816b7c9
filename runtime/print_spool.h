// Print jobs as text files in a spool folder, one file per job:
// job-000001.txt, job-000002.txt, ... so that the files sort in the order
// the jobs were printed. A job is written under a temporary name and renamed
// into place once whole, so that whoever takes jobs from the folder never
// finds half of one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pocket::runtime {

struct SpoolResult {
    bool written = false;
    std::string file;   // the job's file name, when written
    std::string error;  // why not, otherwise
};

// Writes a finished job, one line of text per element, as the file numbered
// after the highest job already in the folder (created when missing).
SpoolResult spool_print_job(const std::filesystem::path& folder, const std::vector<std::string>& lines);

}  // namespace pocket::runtime
