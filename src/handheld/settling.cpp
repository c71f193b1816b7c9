#include "handheld/settling.h"

#include <algorithm>

#include "installation/parameter_file.h"
#include "installation/trace.h"

namespace pocket {

namespace {

struct Watched {
    std::string name;
    FileStamp stamp;
    std::uint64_t since_ms;  // the steady clock when the stamp was first seen
    std::uint64_t settle_ms;
};

// Every transfer seen and not taken yet.
std::vector<Watched> watched;

std::vector<Watched>::iterator find(const std::string& name) {
    return std::find_if(watched.begin(), watched.end(),
                        [&](const Watched& transfer) { return equal_fold_case(transfer.name, name); });
}

bool quiet_long_enough(const Watched& transfer, std::uint64_t now) {
    return now - transfer.since_ms >= transfer.settle_ms;
}

// The transfer as it looks now starts a wait of `settle_ms`.
void watch_from_now(const std::string& name, std::uint64_t settle_ms) {
    const auto stamp = platform().file_stamp(exchange_path(name));
    forget_transfer(name);
    watched.push_back({name, stamp.value_or(FileStamp{}), platform().steady_ms(), settle_ms});
}

}  // namespace

bool transfer_has_settled(const std::string& name, const FileStamp& stamp) {
    const std::uint64_t now = platform().steady_ms();
    const auto found = find(name);
    if (found == watched.end()) {
        watched.push_back({name, stamp, now, transfer_quiet_ms});
        return false;
    }
    if (!(found->stamp == stamp)) {
        TRACE(BUG, "  %s changed: its wait starts again", name.c_str());
        *found = {name, stamp, now, transfer_quiet_ms};
        return false;
    }
    return quiet_long_enough(*found, now);
}

bool transfer_stays_cut_short(const std::string& name) {
    const FileStamp stamp = platform().file_stamp(exchange_path(name)).value_or(FileStamp{});
    const auto found = find(name);
    if (found == watched.end()) {
        watch_from_now(name, transfer_settle_ms);
        return false;
    }
    if (!(found->stamp == stamp)) {
        // Changed since it was seen quiet: its handheld is still writing it.
        watch_from_now(name, transfer_quiet_ms);
        return false;
    }
    found->settle_ms = transfer_settle_ms;
    return quiet_long_enough(*found, platform().steady_ms());
}

void hold_back_transfer(const std::string& name) { watch_from_now(name, transfer_settle_ms); }

void wait_for_writer(const std::string& name) { watch_from_now(name, transfer_quiet_ms); }

void forget_transfer(const std::string& name) {
    const auto found = find(name);
    if (found != watched.end()) watched.erase(found);
}

void forget_transfers_except(const std::vector<std::string>& seen) {
    std::erase_if(watched, [&](const Watched& transfer) {
        return std::none_of(seen.begin(), seen.end(),
                            [&](const std::string& name) { return equal_fold_case(name, transfer.name); });
    });
}

std::optional<std::uint64_t> next_transfer_settles_in() {
    const std::uint64_t now = platform().steady_ms();
    std::optional<std::uint64_t> first;
    for (const Watched& transfer : watched) {
        const std::uint64_t left = quiet_long_enough(transfer, now) ? 0 : transfer.since_ms + transfer.settle_ms - now;
        if (!first || left < *first) first = left;
    }
    return first;
}

bool transfer_is_waiting(const std::string& name) {
    const auto found = find(name);
    if (found == watched.end()) return false;
    const auto stamp = platform().file_stamp(exchange_path(name));
    if (!stamp) {
        watched.erase(found);
        return false;
    }
    const bool waiting = !(*stamp == found->stamp) || !quiet_long_enough(*found, platform().steady_ms());
    TRACE(BUG, "==>transfer_is_waiting(%s)=%d", name.c_str(), waiting ? 1 : 0);
    return waiting;
}

}  // namespace pocket
