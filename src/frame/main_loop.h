// The main polling loop: prepares the exchange folder and the status window,
// then polls the exchange folder pass after pass until the operator presses
// the escape key.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/platform.h"

namespace pocket {

inline constexpr std::uint32_t idle_pass_pause_ms = 500;
inline constexpr std::uint32_t single_instance_wait_ms = 3000;

// The tell-tale file `_Receive_Pocket\Mouchard.txt` as this server holds it
// for its whole run: open without sharing, so that on Windows, and through
// the file server between PCs, no other server can write it. A second server
// then finds it held and ends, whatever the caches of the PCs' SMB clients
// show it of the deletes each pass makes. POSIX has no sharing modes: there
// the deletes are the whole check, as they are wherever the file could not
// be held.
struct TellTale {
    TellTale() = default;
    TellTale(TellTale&& other) noexcept;
    TellTale& operator=(TellTale&&) = delete;
    ~TellTale();

    std::FILE* held = nullptr;
    // The held file itself, whatever path reaches it: a file another server
    // put under the name is a different one.
    std::optional<FileIdentity> identity;
};

void Boucle_Impression();
// Returns only when no other server works on the same exchange folder, with
// the tell-tale file held.
TellTale _Check_Mouchard();
// A pass's step: deletes the tell-tale file a newly started server wrote (it
// waits to see it go), never the one this server holds.
void delete_other_tell_tale(const TellTale& own);

}  // namespace pocket
