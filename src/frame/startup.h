// Start-up and shutdown of the server.
#pragma once

namespace pocket {

inline constexpr float server_version = 7.24f;
inline constexpr const char* build_suffix = " build 001";

// Starts the server in the current directory, runs it until the operator
// ends it and answers the process's exit status.
int run_server();

}  // namespace pocket
