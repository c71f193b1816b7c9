/*
 * Appends time-stamped lines to a log file, opening and closing it for each line. One mutex guards
 * both the path and the lines remembered for write_once, and it is taken by the public methods.
 * write_locked takes no lock itself and relies on its caller holding it.
 */
#include "runtime_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace pocket::runtime {
namespace {

constexpr std::uintmax_t log_limit = 1024 * 1024;
// Lines kept apart for write_once; past them, repeated lines are dropped.
constexpr std::size_t once_limit = 200;

}  // namespace

std::string local_time_text(bool with_date) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, with_date ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", &local);
    return text;
}

void RuntimeLog::set_path(std::string path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
}

void RuntimeLog::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    write_locked(line);
}

void RuntimeLog::write_locked(std::string_view line) {
    namespace fs = std::filesystem;
    std::error_code error;
    // For a missing file file_size sets the error and returns the largest value, which is above
    // the limit, so the error test keeps a first write from rotating.
    if (fs::file_size(path_, error) > log_limit && !error) {
        const std::string old = path_ + ".old";
        fs::remove(old, error);
        fs::rename(path_, old, error);
    }
    const std::string text = local_time_text(true) + "  " + std::string(line) + "\n";
    std::FILE* file = std::fopen(path_.c_str(), "ab");
    if (file == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

void RuntimeLog::write_once(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (written_once_.contains(line)) return;
    if (written_once_.size() == once_limit) return;
    written_once_.emplace(line);
    // The line that fills the set, the 200th, carries the notice; later new ones return above.
    write_locked(written_once_.size() == once_limit ? std::string(line) + " (further repeated lines are not logged)"
                                                    : std::string(line));
}

}  // namespace pocket::runtime
