#include "print_spool.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace pocket::runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view job_prefix = "job-";
constexpr std::string_view job_extension = ".txt";
constexpr std::string_view writing_extension = ".tmp";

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

bool write_lines(const fs::path& path, const std::vector<std::string>& lines) {
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) return false;
    bool written = true;
    for (const std::string& line : lines) {
        written = written && std::fwrite(line.data(), 1, line.size(), file) == line.size() &&
                  std::fputc('\n', file) != EOF;
    }
    return std::fclose(file) == 0 && written;
}

}  // namespace

SpoolResult spool_print_job(const fs::path& folder, const std::vector<std::string>& lines) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return {false, {}, "cannot create the folder " + folder.string() + ": " + error.message()};

    int last_number = 0;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        last_number = std::max(last_number, job_number(entry->path().filename().string()));
    }
    if (error) return {false, {}, "cannot read the folder " + folder.string() + ": " + error.message()};

    char name[32];
    std::snprintf(name, sizeof name, "job-%06d", last_number + 1);
    const fs::path writing = folder / (std::string(name) + std::string(writing_extension));
    const fs::path job = folder / (std::string(name) + std::string(job_extension));
    if (!write_lines(writing, lines)) {
        fs::remove(writing, error);
        return {false, {}, "cannot write " + writing.string()};
    }
    fs::rename(writing, job, error);
    if (error) {
        const std::string reason = "cannot rename " + writing.string() + ": " + error.message();
        fs::remove(writing, error);
        return {false, {}, reason};
    }
    return {true, job.filename().string(), {}};
}

}  // namespace pocket::runtime
