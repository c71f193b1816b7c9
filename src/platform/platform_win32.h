// The parts of the Win32 platform that live apart from platform_win32.cpp,
// and the readings of answers that only a real installation gives: a network
// redirector that offers no flush, a folder watch on a share that overflows,
// a service's window station. Wine gives none of these answers, so the
// Windows tests put each one to these functions directly.
#pragma once

#if defined(_WIN32)
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pocket::win32 {

// A watch on a folder for arrivals under the patterns (Platform::watch_folder);
// nullptr where the system refuses to watch it (some shares).
std::unique_ptr<FolderWatch> watch_folder(const std::string& folder, const std::vector<std::string>& patterns);
// A watch on a folder for every change under the patterns
// (Platform::watch_changes); the same refusals.
std::unique_ptr<FolderWatch> watch_changes(const std::string& folder, const std::vector<std::string>& patterns);

// Writes each piece at its offset in the file `file` is open on
// (Platform::write_pieces): all in flight at once through a second handle
// opened for overlapped writes, or one after the other through `file` where
// the system gives no such handle.
bool write_pieces(void* file, std::span<const FilePiece> pieces);

// True for a flush refused because the file system has none of its own
// (ERROR_INVALID_FUNCTION from some network redirectors): the close then
// hands the bytes over, and its answer is the one that counts.
bool flush_not_offered(unsigned long error);

// What one completion of ReadDirectoryChangesW tells the waiter: `arrival`
// when a name under the patterns was made, written or renamed there, or when
// the report overflowed (the system then names no file, so that any may have
// arrived); `lost` when the watch no longer works; `timeout` when nothing
// that counts happened (a deletion, another name), and the wait goes on.
// With `removals`, a name under the patterns deleted or renamed away counts
// as well. `report` holds `bytes` bytes of FILE_NOTIFY_INFORMATION records.
FolderWatch::Wake watch_report(bool completed, unsigned long error, const void* report, unsigned long bytes,
                               const std::vector<std::string>& patterns, bool removals = false);

// True when someone can see this process's windows: false in session 0
// (services, since Windows Vista) and on a window station without a visible
// desktop.
bool station_is_attended();

}  // namespace pocket::win32
#endif
