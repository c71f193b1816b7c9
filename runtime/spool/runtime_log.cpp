/*
 * Appends dated lines to a text log and moves a full log aside before the next line goes in. Both
 * write and write_once take the mutex and then go through write_locked, so the size check, the
 * rename and the append are one step for the threads that share the log. write_once also remembers
 * the lines it has let through, under the same mutex.
 */
#include "spool/runtime_log.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "destinations/runtime_settings.h"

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

void RuntimeLog::set_path(const std::string& path) {
    std::lock_guard lock(mutex_);
    path_ = path_of_setting(path);
}

void RuntimeLog::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    write_locked(line);
}

void RuntimeLog::write_locked(std::string_view line) {
    namespace fs = std::filesystem;
    std::error_code error;
    // For a missing file file_size answers the largest uintmax_t, which passes the comparison;
    // only the error keeps it from being rotated.
    if (fs::file_size(path_, error) > log_limit && !error) {
        fs::path old = path_;
        old += ".old";
        fs::remove(old, error);
        fs::rename(path_, old, error);
    }
    std::ofstream file(path_, std::ios::binary | std::ios::app);
    file << local_time_text(true) << "  " << line << "\n";
}

void RuntimeLog::write_once(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (written_once_.contains(line)) return;
    if (written_once_.size() == once_limit) return;
    written_once_.emplace(line);
    // The 200th remembered line carries the notice; a 201st different line is turned away above.
    write_locked(written_once_.size() == once_limit ? std::string(line) + " (further repeated lines are not logged)"
                                                    : std::string(line));
}

}  // namespace pocket::runtime
