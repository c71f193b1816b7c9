// When a transfer may be opened. A handheld writes its transfer in the
// exchange folder at its own pace; opening it before the handheld has
// finished would read half of it. A transfer is opened only once it has been
// quiet: the same size and the same time of last write, as the intake's
// searches saw it, for its settle time. A transfer that changed starts its
// wait again, of transfer_quiet_ms whatever it waited for before: a
// handheld that writes in parts has its transfer taken as soon as it is
// whole. Transfers first seen together share one wait, and are then taken
// one per pass without a further pause.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pocket {

// The settle time of a transfer first seen.
inline constexpr std::uint64_t transfer_quiet_ms = 300;
// The settle time of a transfer found cut short, or that could not be opened
// or unpacked whole, while it stays unchanged: long enough for a slow
// handheld or a full disk.
inline constexpr std::uint64_t transfer_settle_ms = 30000;

// Notes how the transfer looks now: true once it has looked the same for its
// settle time.
bool transfer_has_settled(const std::string& name, const FileStamp& stamp);

// The transfer was opened and found cut short: true once it has stayed
// unchanged for transfer_settle_ms (it is then taken as damaged); until then
// it is opened again only once it has changed and been quiet again.
bool transfer_stays_cut_short(const std::string& name);

// The transfer could not be opened or unpacked whole: it is not opened
// again before it has been quiet for transfer_settle_ms from now.
void hold_back_transfer(const std::string& name);

// The transfer is still open to its writer (a handheld still sending it): it
// is opened again once it has been quiet for transfer_quiet_ms from now.
void wait_for_writer(const std::string& name);

// The transfer is gone (unpacked, rejected), or was not seen by the last
// search (the others are forgotten).
void forget_transfer(const std::string& name);
void forget_transfers_except(const std::vector<std::string>& seen);

// Milliseconds until the first transfer seen has settled; nullopt when none
// waits.
std::optional<std::uint64_t> next_transfer_settles_in();

// True while the transfer, as it looks now, waits to settle.
bool transfer_is_waiting(const std::string& name);

}  // namespace pocket
