#include "shared/undo_marker_file.h"

#include <cstdio>
#include <cstring>

#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/record_bytes.h"

namespace pocket {

namespace {

// The marker's head, then the received file's path, the handheld and the
// target's path (each a 32-bit length and its bytes), the bytes the change
// removes from the target's end, those it adds there (none when they are the
// received file whole), then each record's number, old bytes and new bytes.
constexpr std::size_t marker_state_offset = 0;  // "UNDO", or "DONE" once committed
constexpr std::size_t marker_size_offset = 4;   // of the whole marker
constexpr std::size_t marker_checksum_offset = 8;
constexpr std::size_t marker_length_before_offset = 12;  // the checksum covers this and all after
constexpr std::size_t marker_length_after_offset = 16;
constexpr std::size_t marker_record_size_offset = 20;
constexpr std::size_t marker_record_count_offset = 24;
constexpr std::size_t marker_end_from_offset = 28;
constexpr std::size_t marker_removed_size_offset = 32;
constexpr std::size_t marker_added_size_offset = 36;
constexpr std::size_t marker_flags_offset = 40;  // bit 0: the bytes added are the received file
// The received file's size, last write and identity (64 bits each).
constexpr std::size_t marker_received_size_offset = 44;
constexpr std::size_t marker_received_modified_offset = 52;
constexpr std::size_t marker_received_volume_offset = 60;
constexpr std::size_t marker_received_index_offset = 68;
constexpr std::size_t marker_received_index_high_offset = 76;
constexpr std::size_t marker_head_size = 84;
static_assert(marker_received_index_high_offset + 8 == marker_head_size);

// The commit writes the second word over the first, in place: one write
// within the disk's first sector. A commit cut off half way leaves some of
// its letters, and a marker is committed only once its change is on the
// disk, so any letter of "DONE" in the place says the change is whole.
constexpr char pending_state[] = {'U', 'N', 'D', 'O'};
constexpr char committed_state[] = {'D', 'O', 'N', 'E'};
static_assert(sizeof pending_state == marker_size_offset - marker_state_offset);
static_assert(sizeof committed_state == sizeof pending_state);

constexpr std::int32_t added_is_received_flag = 1;

// FNV-1a. A power cut can leave a marker cut short, or padded with bytes that
// never were written; either fails the check.
std::uint32_t checksum(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

void put_int32(std::vector<std::uint8_t>& bytes, std::int32_t value) {
    bytes.resize(bytes.size() + 4);
    write_int32(bytes.data(), bytes.size() - 4, value);
}

void put_bytes(std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
}

void put_text(std::vector<std::uint8_t>& bytes, const std::string& text) {
    put_int32(bytes, static_cast<std::int32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// Reads a marker's fields after its head, in order; every read fails once
// one would run past the end.
class MarkerReader {
public:
    explicit MarkerReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    bool int32(std::int32_t& value) {
        if (left() < 4) return false;
        value = read_int32(bytes_.data(), at_);
        at_ += 4;
        return true;
    }
    bool bytes(std::vector<std::uint8_t>& out, std::int32_t size) {
        if (size < 0 || left() < static_cast<std::size_t>(size)) return false;
        out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + static_cast<std::size_t>(size)));
        at_ += static_cast<std::size_t>(size);
        return true;
    }
    bool text(std::string& out) {
        std::int32_t size = 0;
        std::vector<std::uint8_t> raw;
        if (!int32(size) || !bytes(raw, size)) return false;
        out.assign(raw.begin(), raw.end());
        return true;
    }
    bool at_end() const { return at_ == bytes_.size(); }

private:
    std::size_t left() const { return bytes_.size() - at_; }

    const std::vector<std::uint8_t>& bytes_;
    std::size_t at_ = marker_head_size;
};

// Pending, committed, or neither: each letter is one of the two words', in
// its place.
FoundMarker::State state_of(const std::uint8_t* word) {
    bool committed = false;
    for (std::size_t i = 0; i < sizeof pending_state; ++i) {
        const char letter = static_cast<char>(word[i]);
        if (letter != pending_state[i] && letter != committed_state[i]) return FoundMarker::State::torn;
        committed = committed || letter != pending_state[i];
    }
    return committed ? FoundMarker::State::committed : FoundMarker::State::pending;
}

}  // namespace

std::optional<ReceivedFile> received_file(const std::string& path) {
    const std::optional<FileStamp> stamp = platform().file_stamp(path);
    if (!stamp) return std::nullopt;
    return ReceivedFile{*stamp, platform().file_identity(path).value_or(FileIdentity{})};
}

bool same_received_file(const ReceivedFile& recorded, const ReceivedFile& now) {
    if (recorded.stamp != now.stamp) return false;
    return !recorded.identity.tells_apart() || !now.identity.tells_apart() || recorded.identity == now.identity;
}

std::vector<std::uint8_t> encode_marker(const PendingChange& change, const ReceivedFile& received) {
    std::vector<std::uint8_t> bytes(marker_head_size, 0);
    std::memcpy(bytes.data() + marker_state_offset, pending_state, sizeof pending_state);
    write_int32(bytes.data(), marker_length_before_offset, change.length_before);
    write_int32(bytes.data(), marker_length_after_offset, change.length_after);
    write_int32(bytes.data(), marker_record_size_offset, change.record_size);
    write_int32(bytes.data(), marker_record_count_offset, static_cast<std::int32_t>(change.records.size()));
    write_int32(bytes.data(), marker_end_from_offset, change.end_from);
    write_int32(bytes.data(), marker_removed_size_offset, static_cast<std::int32_t>(change.removed.size()));
    write_int32(bytes.data(), marker_added_size_offset, static_cast<std::int32_t>(change.added.size()));
    write_int32(bytes.data(), marker_flags_offset, change.added_is_received ? added_is_received_flag : 0);
    write_int64(bytes.data(), marker_received_size_offset, received.stamp.size);
    write_int64(bytes.data(), marker_received_modified_offset, static_cast<std::int64_t>(received.stamp.modified));
    write_int64(bytes.data(), marker_received_volume_offset, static_cast<std::int64_t>(received.identity.volume));
    write_int64(bytes.data(), marker_received_index_offset, static_cast<std::int64_t>(received.identity.index));
    write_int64(bytes.data(), marker_received_index_high_offset,
                static_cast<std::int64_t>(received.identity.index_high));
    put_text(bytes, change.received);
    put_text(bytes, change.handheld);
    put_text(bytes, change.target);
    put_bytes(bytes, change.removed);
    put_bytes(bytes, change.added);
    for (const RecordChange& record : change.records) {
        put_int32(bytes, record.position);
        put_bytes(bytes, record.before);
        put_bytes(bytes, record.after);
    }
    write_int32(bytes.data(), marker_size_offset, static_cast<std::int32_t>(bytes.size()));
    const std::uint32_t sum =
        checksum(bytes.data() + marker_length_before_offset, bytes.size() - marker_length_before_offset);
    write_int32(bytes.data(), marker_checksum_offset, static_cast<std::int32_t>(sum));
    return bytes;
}

FoundMarker decode_marker(const std::vector<std::uint8_t>& bytes) {
    FoundMarker found;
    found.state = FoundMarker::State::torn;
    if (bytes.size() < marker_head_size ||
        read_int32(bytes.data(), marker_size_offset) != static_cast<std::int32_t>(bytes.size()) ||
        static_cast<std::uint32_t>(read_int32(bytes.data(), marker_checksum_offset)) !=
            checksum(bytes.data() + marker_length_before_offset, bytes.size() - marker_length_before_offset)) {
        return found;
    }
    PendingChange& change = found.change;
    change.length_before = read_int32(bytes.data(), marker_length_before_offset);
    change.length_after = read_int32(bytes.data(), marker_length_after_offset);
    change.record_size = read_int32(bytes.data(), marker_record_size_offset);
    change.end_from = read_int32(bytes.data(), marker_end_from_offset);
    change.added_is_received = (read_int32(bytes.data(), marker_flags_offset) & added_is_received_flag) != 0;
    found.received.stamp.size = read_int64(bytes.data(), marker_received_size_offset);
    found.received.stamp.modified = static_cast<std::uint64_t>(read_int64(bytes.data(), marker_received_modified_offset));
    found.received.identity.volume = static_cast<std::uint64_t>(read_int64(bytes.data(), marker_received_volume_offset));
    found.received.identity.index = static_cast<std::uint64_t>(read_int64(bytes.data(), marker_received_index_offset));
    found.received.identity.index_high =
        static_cast<std::uint64_t>(read_int64(bytes.data(), marker_received_index_high_offset));
    const std::int32_t count = read_int32(bytes.data(), marker_record_count_offset);
    MarkerReader reader(bytes);
    if (change.record_size < 0 || count < 0 || change.end_from < 0 || !reader.text(change.received) ||
        !reader.text(change.handheld) || !reader.text(change.target) ||
        !reader.bytes(change.removed, read_int32(bytes.data(), marker_removed_size_offset)) ||
        !reader.bytes(change.added, read_int32(bytes.data(), marker_added_size_offset))) {
        return found;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        RecordChange record;
        if (!reader.int32(record.position) || record.position < 0 || !reader.bytes(record.before, change.record_size) ||
            !reader.bytes(record.after, change.record_size)) {
            return found;
        }
        change.records.push_back(std::move(record));
    }
    if (!reader.at_end()) return found;
    found.state = state_of(bytes.data() + marker_state_offset);
    return found;
}

FoundMarker read_undo_marker() {
    const FileContent content = read_whole_file(undo_marker_path);
    if (content.read == FileContent::Read::missing) return {};
    if (content.read == FileContent::Read::held) return {FoundMarker::State::unreadable, {}, {}};
    // An empty marker, left where one could not be deleted, counts as none.
    if (content.bytes.empty()) return {};
    return decode_marker(content.bytes);
}

bool write_undo_marker(const PendingChange& change) {
    ensure_folder(undo_folder_name);
    const std::optional<ReceivedFile> received = received_file(change.received);
    if (!received) return false;
    const std::vector<std::uint8_t> bytes = encode_marker(change, *received);
    std::FILE* file = platform().open_file(undo_marker_path, "wb");
    if (file == nullptr) return false;
    // On the disk before the change it announces: a marker still in a cache
    // when the power goes would leave the change without its way back.
    bool written = platform().write_file(file, bytes.data(), bytes.size()) && platform().sync_file(file);
    written = platform().close_file(file) && written;
    if (!written) remove_undo_marker();
    return written;
}

bool commit_undo_marker() {
    std::FILE* file = open_busy_file(undo_marker_path, "r+b");
    if (file == nullptr) return false;
    const bool written = std::fseek(file, static_cast<long>(marker_state_offset), SEEK_SET) == 0 &&
                         platform().write_file(file, committed_state, sizeof committed_state) &&
                         platform().sync_file(file);
    const bool closed = platform().close_file(file);
    if (!written || !closed) TRACE(GCH, "  %s not committed", undo_marker_path);
    return written && closed;
}

bool remove_undo_marker() {
    if (delete_busy_file(undo_marker_path) == 0) return true;
    // An empty marker counts as none.
    const bool emptied = platform().truncate_file(undo_marker_path, 0);
    TRACE(GCH, "  %s cannot be deleted%s", undo_marker_path, emptied ? ": emptied" : "");
    return emptied;
}

}  // namespace pocket
