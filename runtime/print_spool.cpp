#include "print_spool.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace pocket::runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view job_prefix = "job-";
constexpr std::string_view job_extension = ".txt";

// The number of a job file's name; 0 for any other name.
int job_number(std::string_view name) {
    if (name.size() <= job_prefix.size() + job_extension.size() || !name.starts_with(job_prefix) ||
        !name.ends_with(job_extension)) {
        return 0;
    }
    const char* first = name.data() + job_prefix.size();
    const char* last = name.data() + name.size() - job_extension.size();
    int number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    return error == std::errc() && end == last ? number : 0;
}

}  // namespace

void spool_print_job(const std::vector<std::string>& lines) {
    const fs::path folder = "Spool";
    std::error_code error;
    fs::create_directories(folder, error);

    int last_number = 0;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        last_number = std::max(last_number, job_number(entry->path().filename().string()));
    }

    char name[32];
    std::snprintf(name, sizeof name, "job-%06d.txt", last_number + 1);
    std::ofstream file(folder / name);
    for (const std::string& line : lines) file << line << '\n';
}

}  // namespace pocket::runtime
