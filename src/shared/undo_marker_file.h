// The undo marker's file: a checksummed record of one pending change, and
// the commit that turns it from "being made" into "made".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shared/undo_marker.h"

namespace pocket {

// The received file a marker is about, as it was when the marker was
// written: a handheld's next transfer may bring a file of the same name (a
// table's record, file or reset), which is another file, with another
// identity and stamp, and not to be taken for it.
struct ReceivedFile {
    FileStamp stamp;
    FileIdentity identity;  // an identity that tells no file apart is not compared
    bool operator==(const ReceivedFile&) const = default;
};
// The received file as it is now; nullopt when it is gone.
std::optional<ReceivedFile> received_file(const std::string& path);
// True when `now` is the file the marker was written for.
bool same_received_file(const ReceivedFile& recorded, const ReceivedFile& now);

// A marker as found on the disk.
struct FoundMarker {
    enum class State {
        none,       // no marker
        unreadable, // another program holds it, or a read fell short: asked again later
        torn,       // cut short or never whole: it announced a change that never began
        pending,    // whole, not committed
        committed,  // whole, and its change is whole on the disk
    };
    State state = State::none;
    PendingChange change;
    ReceivedFile received;
};

std::vector<std::uint8_t> encode_marker(const PendingChange& change, const ReceivedFile& received);
// A marker's bytes, whole or not.
FoundMarker decode_marker(const std::vector<std::uint8_t>& bytes);
FoundMarker read_undo_marker();

}  // namespace pocket
