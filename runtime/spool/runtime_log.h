// The runtime's own log: a text file in the server's folder (the setting
// Log), one dated line per event an installer may need to know of: a
// command or a window the runtime does not know, a setting it cannot read,
// a print job it could not write. It never grows past about a megabyte: the
// full log is kept once as <log>.old and a new one begins.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace pocket::runtime {

// The local time as "YYYY-MM-DD HH:MM:SS", or "HH:MM:SS" without the date.
std::string local_time_text(bool with_date);

// Written from the server's thread and from the print spool's threads.
class RuntimeLog {
public:
    // The setting Log, as POCKET.WDL gives it.
    void set_path(const std::string& path);

    // A log that cannot be written loses the line: nothing else may stop
    // for it.
    void write(std::string_view line);
    // Writes a line the first time it comes in this instance: a server that
    // repeats an unknown command in every pass fills no disk with it.
    void write_once(std::string_view line);

private:
    void write_locked(std::string_view line);

    std::mutex mutex_;
    std::filesystem::path path_ = "pocket-runtime.log";
    std::set<std::string, std::less<>> written_once_;
};

}  // namespace pocket::runtime
