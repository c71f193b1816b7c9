// The operator's side of pocket-runtime: the terminal on standard input and
// the signals that ask the server to stop. Both reach the server as keys.
#pragma once

#include <string_view>

namespace pocket::runtime {

// Takes the terminal, when standard input is one held in the foreground
// (keys come one by one, without echo), and the signals SIGINT and SIGTERM.
void open_console();
// Gives the terminal and the signals back as they were.
void close_console();

// True when the operator typed Esc, or a stop signal arrived, since the last
// call; looks at the terminal without waiting.
bool take_escape();

// Waits at the terminal for Enter (key_return) or for Esc or a stop signal
// (key_escape). Without a terminal there is nobody to wait for: key_return at
// once.
std::string_view wait_for_validation();

}  // namespace pocket::runtime
