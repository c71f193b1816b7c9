#include "shared/undo_marker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "frame/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/record_bytes.h"
#include "shared/token_lock.h"

namespace pocket {

namespace {

// The marker's head, then the received file's path, the handheld and the
// target's path (each a 32-bit length and its bytes), then the bytes an
// append adds, then each record's number, old bytes and new bytes.
constexpr std::size_t marker_magic_offset = 0;  // "UNDO"
constexpr std::size_t marker_size_offset = 4;   // of the whole marker
constexpr std::size_t marker_checksum_offset = 8;
constexpr std::size_t marker_length_before_offset = 12;  // the checksum covers this and all after
constexpr std::size_t marker_length_after_offset = 16;
constexpr std::size_t marker_record_size_offset = 20;
constexpr std::size_t marker_record_count_offset = 24;
constexpr std::size_t marker_appended_size_offset = 28;
constexpr std::size_t marker_repeatable_offset = 32;  // 1 or 0
constexpr std::size_t marker_head_size = 36;
static_assert(marker_repeatable_offset + 4 == marker_head_size);
constexpr char marker_magic[] = {'U', 'N', 'D', 'O'};
static_assert(sizeof marker_magic == marker_size_offset - marker_magic_offset);

// What taking a change back came to.
enum class TakeBack {
    done,           // nothing of the change is left in its target
    written_since,  // someone else wrote the target since: left as it is
    failed,         // a write, cut or delete was refused: to be tried again
};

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

void put_bytes(std::vector<std::uint8_t>& bytes, const std::uint8_t* data, std::size_t size) {
    bytes.insert(bytes.end(), data, data + size);
}

void put_text(std::vector<std::uint8_t>& bytes, const std::string& text) {
    put_int32(bytes, static_cast<std::int32_t>(text.size()));
    put_bytes(bytes, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::vector<std::uint8_t> encode(const PendingChange& change) {
    std::vector<std::uint8_t> bytes(marker_head_size, 0);
    std::memcpy(bytes.data() + marker_magic_offset, marker_magic, sizeof marker_magic);
    write_int32(bytes.data(), marker_length_before_offset, change.length_before);
    write_int32(bytes.data(), marker_length_after_offset, change.length_after);
    write_int32(bytes.data(), marker_record_size_offset, change.record_size);
    write_int32(bytes.data(), marker_record_count_offset, static_cast<std::int32_t>(change.records.size()));
    write_int32(bytes.data(), marker_appended_size_offset, static_cast<std::int32_t>(change.appended.size()));
    write_int32(bytes.data(), marker_repeatable_offset, change.repeatable ? 1 : 0);
    put_text(bytes, change.received);
    put_text(bytes, change.handheld);
    put_text(bytes, change.target);
    put_bytes(bytes, change.appended.data(), change.appended.size());
    for (const RecordChange& record : change.records) {
        put_int32(bytes, record.position);
        put_bytes(bytes, record.before.data(), record.before.size());
        put_bytes(bytes, record.after.data(), record.after.size());
    }
    write_int32(bytes.data(), marker_size_offset, static_cast<std::int32_t>(bytes.size()));
    const std::uint32_t sum =
        checksum(bytes.data() + marker_length_before_offset, bytes.size() - marker_length_before_offset);
    write_int32(bytes.data(), marker_checksum_offset, static_cast<std::int32_t>(sum));
    return bytes;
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
    bool bytes(std::vector<std::uint8_t>& out, std::size_t size) {
        if (left() < size) return false;
        out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + size));
        at_ += size;
        return true;
    }
    bool text(std::string& out) {
        std::int32_t size = 0;
        std::vector<std::uint8_t> raw;
        if (!int32(size) || size < 0 || !bytes(raw, static_cast<std::size_t>(size))) return false;
        out.assign(raw.begin(), raw.end());
        return true;
    }
    bool at_end() const { return at_ == bytes_.size(); }

private:
    std::size_t left() const { return bytes_.size() - at_; }

    const std::vector<std::uint8_t>& bytes_;
    std::size_t at_ = marker_head_size;
};

std::optional<PendingChange> decode(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < marker_head_size ||
        std::memcmp(bytes.data() + marker_magic_offset, marker_magic, sizeof marker_magic) != 0 ||
        read_int32(bytes.data(), marker_size_offset) != static_cast<std::int32_t>(bytes.size()) ||
        static_cast<std::uint32_t>(read_int32(bytes.data(), marker_checksum_offset)) !=
            checksum(bytes.data() + marker_length_before_offset, bytes.size() - marker_length_before_offset)) {
        return std::nullopt;
    }
    PendingChange change;
    change.length_before = read_int32(bytes.data(), marker_length_before_offset);
    change.length_after = read_int32(bytes.data(), marker_length_after_offset);
    change.record_size = read_int32(bytes.data(), marker_record_size_offset);
    change.repeatable = read_int32(bytes.data(), marker_repeatable_offset) == 1;
    const std::int32_t count = read_int32(bytes.data(), marker_record_count_offset);
    const std::int32_t appended_size = read_int32(bytes.data(), marker_appended_size_offset);
    if (change.record_size < 0 || count < 0 || appended_size < 0) return std::nullopt;
    MarkerReader reader(bytes);
    if (!reader.text(change.received) || !reader.text(change.handheld) || !reader.text(change.target) ||
        !reader.bytes(change.appended, static_cast<std::size_t>(appended_size))) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(change.record_size);
    for (std::int32_t i = 0; i < count; ++i) {
        RecordChange record;
        if (!reader.int32(record.position) || record.position < 0 || !reader.bytes(record.before, size) ||
            !reader.bytes(record.after, size)) {
            return std::nullopt;
        }
        change.records.push_back(std::move(record));
    }
    if (!reader.at_end()) return std::nullopt;
    return change;
}

std::optional<PendingChange> read_marker() {
    std::FILE* file = open_shared_file(undo_marker_path, "rb");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(platform().stream_length(file), 0)));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    platform().close_file(file);
    return decode(bytes);
}

// Fills `bytes` from a file, from `offset` on: false when it holds fewer.
bool read_bytes(const std::string& path, std::int32_t offset, std::vector<std::uint8_t>& bytes) {
    std::FILE* file = open_shared_file(path, "rb");
    const bool read = std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
                      std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    platform().close_file(file);
    return read;
}

// True when the target holds, from `start`, the first `count` bytes of what
// the change appends.
bool holds_start_of_append(const PendingChange& change, std::int32_t start, std::int32_t count) {
    std::vector<std::uint8_t> held(static_cast<std::size_t>(count));
    if (!read_bytes(change.target, start, held)) return false;
    if (!change.appended.empty()) {
        return held.size() <= change.appended.size() &&
               std::equal(held.begin(), held.end(), change.appended.begin());
    }
    std::vector<std::uint8_t> wanted(held.size());
    return FIL_Existe(change.received) == 1 && read_bytes(change.received, 0, wanted) && held == wanted;
}

// An append is taken back by cutting the target to its length before, or by
// deleting it when the change made it. A target whose length lies outside
// what the change could have left, or that holds past its old end anything
// but the start of what the change adds, was written by someone else since
// (or hid from a search that failed, so the change took it for missing), and
// is left as it is: cutting it would lose what they wrote.
TakeBack cut_back(const PendingChange& change) {
    const std::int32_t length = file_length(change.target);
    if (length < 0 || (change.length_before >= 0 && length <= change.length_before)) return TakeBack::done;
    const std::int32_t start = std::max(change.length_before, 0);
    if (length > change.length_after || !holds_start_of_append(change, start, length - start)) {
        TRACE(GCH, "  %s holds %ld bytes the change did not leave: left as it is", change.target.c_str(),
              static_cast<long>(length));
        return TakeBack::written_since;
    }
    if (change.length_before < 0) return FIL_Des(change.target) == 0 ? TakeBack::done : TakeBack::failed;
    const bool cut = platform().truncate_file(change.target, change.length_before);
    TRACE(GCH, "  %s cut from %ld back to %ld bytes%s", change.target.c_str(), static_cast<long>(length),
          static_cast<long>(change.length_before), cut ? "" : " refused");
    return cut ? TakeBack::done : TakeBack::failed;
}

// True when every byte of `current` is the record's old or its new one: the
// change, or a putting back, was written whole, in part or not at all, and
// nobody wrote since.
bool ours(const std::vector<std::uint8_t>& current, const RecordChange& record) {
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (current[i] != record.before[i] && current[i] != record.after[i]) return false;
    }
    return true;
}

// Records changed in place get their old bytes back, one torn by a write
// cut off as well. A record that holds anything else was changed since by
// the point-of-sale program, and keeps what it holds.
TakeBack restore_records(const PendingChange& change) {
    if (FIL_Existe(change.target) == 0) {
        TRACE(GCH, "  %s is gone: no record to restore", change.target.c_str());
        return TakeBack::done;
    }
    std::FILE* file = open_shared_file(change.target, "r+b");
    const auto size = static_cast<std::size_t>(change.record_size);
    std::vector<std::uint8_t> current(size);
    bool restored = true;
    for (const RecordChange& record : change.records) {
        const long offset = static_cast<long>(record.position) * static_cast<long>(size);
        if (std::fseek(file, offset, SEEK_SET) != 0 || std::fread(current.data(), 1, size, file) != size) {
            TRACE(GCH, "  record %ld of %s is no longer there", static_cast<long>(record.position),
                  change.target.c_str());
            continue;
        }
        if (current == record.before) continue;
        if (!ours(current, record)) {
            TRACE(GCH, "  record %ld of %s was changed since: left as it is", static_cast<long>(record.position),
                  change.target.c_str());
            continue;
        }
        restored = std::fseek(file, offset, SEEK_SET) == 0 &&
                   platform().write_file(file, record.before.data(), size) && restored;
    }
    restored = platform().sync_file(file) && restored;
    restored = platform().close_file(file) && restored;
    TRACE(GCH, "  %ld records of %s restored%s", static_cast<long>(change.records.size()), change.target.c_str(),
          restored ? "" : " (a write failed)");
    return restored ? TakeBack::done : TakeBack::failed;
}

// Pushes what was appended to a file to the disk, so that a power cut after
// the received file is deleted cannot take the change with it.
bool push_to_disk(const std::string& path) {
    std::FILE* file = platform().open_file(path, "ab");
    if (file == nullptr) return false;
    const bool synced = platform().sync_file(file);
    return platform().close_file(file) && synced;
}

TakeBack take_back(const PendingChange& change) {
    return change.records.empty() ? cut_back(change) : restore_records(change);
}

// A marker is on the disk, whole or not, and no change may start over it.
// An empty one, left where it could not be deleted, counts as none.
bool marker_waiting() { return file_length(undo_marker_path) > 0; }

}  // namespace

// A marker left by work that was cut off, or whose change could not be
// taken back at once.

bool settle_pending_change(RejectFile reject) {
    if (FIL_Existe(undo_marker_path) == 0) return true;
    const std::optional<PendingChange> change = read_marker();
    if (!change) {
        // A marker is whole on the disk before its change begins: one that
        // is not announced a change that never started.
        TRACE(GCH, "  %s is not whole: nothing had changed", undo_marker_path);
        return remove_undo_marker();
    }
    TRACE(GCH, "  interrupted change of %s by %s", change->target.c_str(), change->received.c_str());
    if (FIL_Existe(change->received) == 0) {
        TRACE(GCH, "  %s is gone: the change was complete", change->received.c_str());
        return remove_undo_marker();
    }
    const TakeBack taken = take_back(*change);
    if (taken == TakeBack::failed) {
        // Handled again, it would be applied over what is left of its
        // change; sent away, it would leave that part behind.
        TRACE(GCH, "  not taken back yet: %s and every further change wait", change->received.c_str());
        return false;
    }
    if (taken == TakeBack::done || change->repeatable) {
        TRACE(GCH, "  %s is handled again", change->received.c_str());
        return remove_undo_marker();
    }
    // Handled again, it would be applied over what is left of its change.
    const std::string reason = "an interrupted change of " + change->target + " could not be taken back";
    if (reject(change->received, change->handheld, reason)) return remove_undo_marker();
    TRACE(GCH, "  %s stays: its change is taken back later", change->received.c_str());
    return false;
}

std::int32_t file_length(const std::string& path) {
    if (FIL_Existe(path) == 0) return -1;
    std::FILE* file = open_shared_file(path, "rb");
    const std::int64_t length = platform().stream_length(file);
    platform().close_file(file);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(length, 0, std::numeric_limits<std::int32_t>::max()));
}

bool write_undo_marker(const PendingChange& change) {
    ensure_folder(undo_folder_name);
    const std::vector<std::uint8_t> bytes = encode(change);
    std::FILE* file = platform().open_file(undo_marker_path, "wb");
    if (file == nullptr) return false;
    // On the disk before the change it announces: a marker still in a cache
    // when the power goes would leave the change without its way back.
    bool written = platform().write_file(file, bytes.data(), bytes.size()) && platform().sync_file(file);
    written = platform().close_file(file) && written;
    if (!written) remove_undo_marker();
    return written;
}

bool remove_undo_marker() {
    if (FIL_Des(undo_marker_path) == 0) return true;
    // An empty marker counts as none.
    const bool emptied = platform().truncate_file(undo_marker_path, 0);
    TRACE(GCH, "  %s cannot be deleted%s", undo_marker_path, emptied ? ": emptied" : "");
    return emptied;
}

bool apply_under_marker(const PendingChange& change, const std::function<bool()>& make_change) {
    if (marker_waiting()) {
        TRACE(GCH, "  an earlier change waits to be settled: %s kept", change.received.c_str());
        return false;
    }
    if (!write_undo_marker(change)) {
        TRACE(GCH, "  %s not written: %s kept", undo_marker_path, change.received.c_str());
        return false;
    }
    bool applied = make_change();
    if (!applied) {
        TRACE(GCH, "  change of %s not whole: taken back, %s kept", change.target.c_str(), change.received.c_str());
    } else if (FIL_Des(change.received) != 0) {
        // Left in its folder, it would be applied again after a restart.
        applied = false;
        TRACE(GCH, "  %s cannot be deleted: its change is taken back", change.received.c_str());
    }
    if (!applied && take_back(change) != TakeBack::done) {
        TRACE(GCH, "  change of %s cannot be taken back yet: the marker stays", change.target.c_str());
        return false;
    }
    remove_undo_marker();
    return applied;
}

bool append_under_marker(const std::string& received, const std::string& handheld, const std::string& target) {
    PendingChange change;
    change.received = received;
    change.handheld = handheld;
    change.target = target;
    change.length_before = file_length(target);
    const std::int64_t after = std::int64_t{std::max(change.length_before, 0)} + std::max(file_length(received), 0);
    change.length_after = static_cast<std::int32_t>(std::min<std::int64_t>(after, std::numeric_limits<std::int32_t>::max()));
    TRACE(GCH, "  append %s to %s: %ld to %ld bytes", received.c_str(), target.c_str(),
          static_cast<long>(change.length_before), static_cast<long>(change.length_after));
    return apply_under_marker(change, [&] { return FIL_Add(received, target) == 0 && push_to_disk(target); });
}

bool recover_interrupted_change(RejectFile reject) {
    if (FIL_Existe(undo_marker_path) == 0) return true;
    TRACE(GCH, "@@@recover_interrupted_change()");
    // The point-of-sale program changes the plan and the stock file only
    // under the table-folder token: nothing is put back while it writes.
    Autorise_Acces();
    const bool settled = settle_pending_change(reject);
    Init_Jeton();
    return settled;
}

}  // namespace pocket
