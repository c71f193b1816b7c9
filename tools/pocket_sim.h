// What the commands of pocket-sim share: reporting, and playing a handheld
// against a data directory.
#pragma once

#include <string>
#include <vector>

namespace pocket::sim {

// Exit statuses.
inline constexpr int done = 0;
inline constexpr int failed = 1;
inline constexpr int misused = 2;

// Writes "pocket-sim: " and the message to standard error; answers failed.
int fail(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

std::string exchange_folder_of(const std::string& data_dir);
std::string bare_name(const std::string& path);

// done when the exchange folder exists, else a failure that says so.
int check_exchange(const std::string& exchange);
// Drops a connection (".CXN") or disconnection (".DXN") request.
int drop_request(const std::string& data_dir, const std::string& handheld, const char* extension);
// Packs the files into a transfer of the handheld, dropped whole into the
// exchange folder once the handheld's earlier transfer has been taken.
int send(const std::string& data_dir, const std::string& handheld, const std::vector<std::string>& files);

}  // namespace pocket::sim
