// The Windows front end's window classes, for the tests and tools that look
// for its windows.
#pragma once

namespace pocket::runtime {

// The status window: title, the lines VERSION and CONNECTE, the last print
// and the last message. Its handle is what "HANDLE" answers.
inline constexpr const char* status_window_class = "PocketServerStatus";
// The message box or network-loss window on top.
inline constexpr const char* dialog_window_class = "PocketServerDialog";

}  // namespace pocket::runtime
