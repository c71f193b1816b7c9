// The operator's side of the POSIX front end: the terminal on standard input
// and the signals that ask the server to stop. Both reach the server as keys.
#pragma once

#include <string_view>

namespace pocket::runtime {

// Takes the terminal, when standard input is one held in the foreground
// (keys come one by one, without echo), and the signals SIGINT and SIGTERM.
void open_console();
// Gives the terminal and the signals back as they were.
void close_console();

// An operator at a terminal can answer a message box.
bool console_has_terminal();

// The key typed at the terminal since the last call, or a stop signal
// (key_escape), or ""; looks without waiting. Esc wins over Enter.
std::string_view take_console_key();

// Waits at the terminal for Enter (key_return) or for Esc or a stop signal
// (key_escape). Without a terminal there is nobody to wait for: key_return at
// once.
std::string_view wait_for_console_key();

}  // namespace pocket::runtime
