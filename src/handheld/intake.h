// Transfer intake: each pass picks at most one transfer (*.TRF) dropped by a
// handheld into the exchange folder, skips and removes transfers that failed
// before, and makes sure the sending handheld is accepted and has its folder.
// The two name logs of the exchange folder serve it and its consumers.
#pragma once

#include <cstddef>
#include <string>

namespace pocket {

// Size of a record of the blacklist and of the processed-files log.
inline constexpr std::size_t name_log_record_size = 255;
// Longest name a record holds: its NUL follows. A longer name is never
// recorded, so a file of such a name is never taken (see below).
inline constexpr std::size_t name_log_name_limit = name_log_record_size - 1;

// The blacklist and the processed-files log, in the exchange folder, and the
// copy of the latter in the current directory.
inline constexpr const char* blacklist_name = "Log_TRF.log";
inline constexpr const char* processed_log_name = "Log_Pocket.log";
inline constexpr const char* processed_log_copy_name = "LOG_POCKET.LOG";

// The handheld whose files are handed on: its name (the base name of its
// transfer, at most 16 characters) and, in a pass that took a transfer, the
// transfer's file name with its extension. The intake chooses it; the
// unpacking and every consumer of the unpacked files are given it.
struct HandheldFiles {
    std::string handheld;
    std::string transfer;
    // The handheld folder: the exchange folder, "\" and the name.
    std::string folder() const;
    // A file of that folder.
    std::string path(const std::string& name) const;
};

// 1 when a transfer from an accepted handheld is ready to be unpacked: the
// first transfer in search order that is not blacklisted, not still being
// written and not from a refused handheld. Transfers passed over stay in the
// folder for later passes; blacklisted ones are deleted.
// The transfer taken and its handheld go into `selected`, which is emptied
// first.
int _Scan_Receive_Pocket(HandheldFiles& selected);
// 1 when the name is on the blacklist (the file of that name in the exchange
// folder is then deleted), 0 otherwise.
int _Check_Black_TRF(const std::string& name);
// At a normal end: deletes every blacklisted transfer that can be deleted.
// True when some stay in the folder: the blacklist, rewritten with their
// names alone, must then outlive the end, or the next run would unpack them,
// and hand on their orders, once more. False leaves the blacklist to the
// end's clean-up.
bool prune_blacklist();
// Puts a name on the blacklist: 1 when added, 0 when it was there already or
// is too long for a record.
int _Set_Black_TRF(const std::string& name);
// 1 when the name was not yet in the processed-files log (it now is, and the
// caller handles the file), 0 when it was or is too long for a record (the
// caller leaves the file alone). The log is first copied to LOG_POCKET.LOG.
int _Check_Log_Fichier(const std::string& name);

}  // namespace pocket
