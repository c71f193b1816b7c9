// Start-up and shutdown of the server.
#pragma once

#include <string>

namespace pocket {

inline constexpr float server_version = 7.24f;
inline constexpr const char* build_suffix = " build 001";

// Makes the executable's folder the current directory when the window
// library is not in the current directory but beside the executable, as when
// the Task Scheduler or the Run key starts the server without a "Start in"
// folder (the current directory is then System32). Answers the folder it
// left, "" when it stayed.
std::string enter_server_folder();

// Starts the server in the current directory, runs it until the operator
// ends it and answers the process's exit status.
int run_server();

}  // namespace pocket
