#include "shared/undo_marker.h"

#include <algorithm>
#include <cstdio>

#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/token_lock.h"
#include "shared/undo_marker_file.h"

namespace pocket {

namespace {

// What taking a change back came to.
enum class TakeBack {
    done,           // nothing of the change is left in its target
    written_since,  // someone else wrote the target since: what they wrote is left as it is
    failed,         // a read, write, cut or delete was refused: to be tried again
};

// Where the target's end stands against the change.
enum class EndState {
    before,         // as before the change (or the change leaves it alone)
    changed,        // all or part of what the change does, nothing else
    written_since,  // something the change never left
    held,           // another program holds the target: not known yet
};

bool changes_end(const PendingChange& change) {
    return change.length_before != change.length_after || !change.removed.empty() || !change.added.empty() ||
           change.added_is_received;
}

// What the change adds at the end: kept in the marker, or the received file.
std::optional<std::vector<std::uint8_t>> added_bytes(const PendingChange& change) {
    if (!change.added_is_received) return change.added;
    FileContent received = read_whole_file(change.received);
    if (received.read != FileContent::Read::whole) return std::nullopt;
    return std::move(received.bytes);
}

bool ends_with(const std::vector<std::uint8_t>& bytes, std::size_t from, const std::vector<std::uint8_t>& end) {
    return bytes.size() == from + end.size() && std::equal(end.begin(), end.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from));
}

// True when the bytes from `from` on are the start (or all) of `added`: an
// append cut off half way leaves part of it.
bool holds_start_of(const std::vector<std::uint8_t>& bytes, std::size_t from, const std::vector<std::uint8_t>& added) {
    return bytes.size() >= from && bytes.size() - from <= added.size() &&
           std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), added.begin());
}

EndState end_state(const PendingChange& change) {
    if (!changes_end(change)) return EndState::before;
    const FileContent target = read_whole_file(change.target);
    if (target.read == FileContent::Read::held) return EndState::held;
    const auto from = static_cast<std::size_t>(change.end_from);
    if (target.read == FileContent::Read::missing) {
        if (change.length_before < 0) return EndState::before;
        return change.length_after < 0 ? EndState::changed : EndState::written_since;
    }
    if (change.length_before >= 0 && ends_with(target.bytes, from, change.removed)) return EndState::before;
    const auto added = added_bytes(change);
    if (!added) return EndState::held;
    // A file made by the change, empty or not, holds nothing else.
    if (change.length_after >= 0 && holds_start_of(target.bytes, from, *added)) return EndState::changed;
    TRACE(GCH, "  %s holds %ld bytes the change did not leave: left as it is", change.target.c_str(),
          static_cast<long>(target.bytes.size()));
    return EndState::written_since;
}

// Puts the target's end back as it was: cut back to its old length with the
// bytes the change removed written again, made again when the change
// deleted it, or deleted when the change made it.
bool restore_end(const PendingChange& change) {
    if (change.length_before < 0) return delete_busy_file(change.target) == 0;
    if (change.length_after < 0) {
        PendingFile file = PendingFile::attempt(change.target);
        return file.stream() != nullptr && file.write(change.removed.data(), change.removed.size()) && file.close();
    }
    const auto length = file_length(change.target);
    if (!length || *length < 0) return false;
    if (!change.removed.empty()) {
        std::FILE* file = open_busy_file(change.target, "r+b");
        if (file == nullptr) return false;
        bool written = std::fseek(file, static_cast<long>(change.end_from), SEEK_SET) == 0 &&
                       platform().write_file(file, change.removed.data(), change.removed.size()) &&
                       platform().sync_file(file);
        written = platform().close_file(file) && written;
        if (!written) return false;
    }
    if (*length <= change.length_before) return true;
    const bool cut = platform().truncate_file(change.target, change.length_before);
    TRACE(GCH, "  %s cut from %ld back to %ld bytes%s", change.target.c_str(), static_cast<long>(*length),
          static_cast<long>(change.length_before), cut ? "" : " refused");
    return cut;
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
    if (change.records.empty()) return TakeBack::done;
    const FileContent target = read_whole_file(change.target);
    if (target.read == FileContent::Read::missing) {
        TRACE(GCH, "  %s is gone: no record to restore", change.target.c_str());
        return TakeBack::written_since;
    }
    if (target.read == FileContent::Read::held) return TakeBack::failed;
    const auto size = static_cast<std::size_t>(change.record_size);
    std::vector<const RecordChange*> to_restore;
    bool written_since = false;
    for (const RecordChange& record : change.records) {
        const std::size_t offset = static_cast<std::size_t>(record.position) * size;
        if (offset + size > target.bytes.size()) {
            TRACE(GCH, "  record %ld of %s is no longer there", static_cast<long>(record.position),
                  change.target.c_str());
            written_since = true;
            continue;
        }
        const std::vector<std::uint8_t> current(target.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                                target.bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
        if (current == record.before) continue;
        if (!ours(current, record)) {
            TRACE(GCH, "  record %ld of %s was changed since: left as it is", static_cast<long>(record.position),
                  change.target.c_str());
            written_since = true;
            continue;
        }
        to_restore.push_back(&record);
    }
    if (!to_restore.empty()) {
        std::FILE* file = open_busy_file(change.target, "r+b");
        if (file == nullptr) return TakeBack::failed;
        bool restored = true;
        for (const RecordChange* record : to_restore) {
            restored = restored &&
                       std::fseek(file, static_cast<long>(record->position) * static_cast<long>(size), SEEK_SET) == 0 &&
                       platform().write_file(file, record->before.data(), size);
        }
        restored = restored && platform().sync_file(file);
        restored = platform().close_file(file) && restored;
        TRACE(GCH, "  %ld records of %s restored%s", static_cast<long>(to_restore.size()), change.target.c_str(),
              restored ? "" : " (a write failed)");
        if (!restored) return TakeBack::failed;
    }
    return written_since ? TakeBack::written_since : TakeBack::done;
}

// Takes back what is the server's own of the change. Where the target's end
// holds what someone else wrote, nothing is touched: the records are only
// put back with the end they were written with.
TakeBack take_back(const PendingChange& change) {
    const EndState end = end_state(change);
    if (end == EndState::held) return TakeBack::failed;
    if (end == EndState::written_since) return TakeBack::written_since;
    const TakeBack records = restore_records(change);
    if (records == TakeBack::failed) return TakeBack::failed;
    if (end == EndState::changed && !restore_end(change)) return TakeBack::failed;
    return records;
}

// Deletes the received file of a committed change, for good: on POSIX the
// folder's entry is pushed to the disk before the marker goes, or a power
// cut could bring the file back without its marker, to be applied again.
bool delete_received(const PendingChange& change) {
    if (delete_busy_file(change.received) != 0) return false;
    if (!platform().sync_folder(folder_of(change.received))) {
        TRACE(GCH, "  deletion of %s not pushed to the disk", change.received.c_str());
        return false;
    }
    return true;
}

// A marker is on the disk, whole or not, and no change may start over it.
bool marker_waiting() { return read_undo_marker().state != FoundMarker::State::none; }

}  // namespace

PendingChange records_change(const std::string& received, const std::string& handheld, const std::string& target,
                             std::int32_t length, std::int32_t record_size) {
    PendingChange change;
    change.received = received;
    change.handheld = handheld;
    change.target = target;
    change.length_before = change.length_after = length;
    change.end_from = std::max(length, 0);
    change.record_size = record_size;
    return change;
}

PendingChange append_change(const std::string& received, const std::string& handheld, const std::string& target,
                            std::int32_t length_before, std::vector<std::uint8_t> added) {
    PendingChange change = records_change(received, handheld, target, length_before, 0);
    change.length_after = change.end_from + static_cast<std::int32_t>(added.size());
    change.added = std::move(added);
    return change;
}

PendingChange replace_change(const std::string& received, const std::string& handheld, const std::string& target,
                             const std::optional<std::vector<std::uint8_t>>& before, std::int32_t received_length) {
    PendingChange change = records_change(received, handheld, target, -1, 0);
    change.end_from = 0;
    if (before) {
        change.length_before = static_cast<std::int32_t>(before->size());
        change.removed = *before;
    }
    change.length_after = received_length;
    change.added_is_received = true;
    return change;
}

PendingChange delete_change(const std::string& received, const std::string& handheld, const std::string& target,
                            const std::optional<std::vector<std::uint8_t>>& before) {
    PendingChange change = replace_change(received, handheld, target, before, -1);
    change.added_is_received = false;
    return change;
}

bool settle_pending_change(RejectFile reject) {
    const FoundMarker found = read_undo_marker();
    const PendingChange& change = found.change;
    switch (found.state) {
        case FoundMarker::State::none:
            return true;
        case FoundMarker::State::unreadable:
            TRACE(GCH, "  %s cannot be read yet", undo_marker_path);
            return false;
        case FoundMarker::State::torn:
            // A marker is whole on the disk before its change begins: one
            // that is not announced a change that never started.
            TRACE(GCH, "  %s is not whole: nothing had changed", undo_marker_path);
            return remove_undo_marker();
        case FoundMarker::State::committed:
        case FoundMarker::State::pending:
            break;
    }
    // A file of that name from a later transfer is another file: it is
    // neither deleted nor taken for the one the marker is about.
    const std::optional<ReceivedFile> now = received_file(change.received);
    if (!now || !same_received_file(found.received, *now)) {
        TRACE(GCH, "  %s is gone%s: the change of %s is left as it is", change.received.c_str(),
              now ? " (another file has its name)" : "", change.target.c_str());
        return remove_undo_marker();
    }
    if (found.state == FoundMarker::State::committed) {
        TRACE(GCH, "  change of %s by %s is whole: %s goes", change.target.c_str(), change.received.c_str(),
              change.received.c_str());
        return delete_received(change) && remove_undo_marker();
    }
    TRACE(GCH, "  interrupted change of %s by %s", change.target.c_str(), change.received.c_str());
    const TakeBack taken = take_back(change);
    if (taken == TakeBack::failed) {
        // Handled again, it would be applied over what is left of its
        // change; sent away, it would leave that part behind.
        TRACE(GCH, "  not taken back yet: %s and every further change wait", change.received.c_str());
        return false;
    }
    if (taken == TakeBack::done) {
        TRACE(GCH, "  %s is handled again", change.received.c_str());
        return remove_undo_marker();
    }
    // The point-of-sale program wrote the file after the change: its write
    // stands, and the received file is never applied over it.
    const std::string reason = "the point-of-sale program wrote " + change.target +
                               " after an interrupted change: not applied over it";
    if (reject(change.received, change.handheld, reason)) return remove_undo_marker();
    TRACE(GCH, "  %s stays: its change is settled later", change.received.c_str());
    return false;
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
    if (!make_change()) {
        TRACE(GCH, "  change of %s not whole: taken back, %s kept", change.target.c_str(), change.received.c_str());
        if (take_back(change) != TakeBack::done) {
            TRACE(GCH, "  change of %s cannot be taken back yet: the marker stays", change.target.c_str());
            return false;
        }
        remove_undo_marker();
        return false;
    }
    if (!commit_undo_marker()) {
        // The change is whole on the disk whatever the marker says: settled
        // later, it is either found committed or taken back and made again.
        TRACE(GCH, "  change of %s made but not committed: settled later", change.target.c_str());
        return false;
    }
    // Committed: the change stands. A received file that cannot be deleted
    // now is deleted by the settling of the marker, which holds every
    // further change until then.
    if (delete_received(change)) {
        remove_undo_marker();
    } else {
        TRACE(GCH, "  %s cannot be deleted yet: the committed marker deletes it later", change.received.c_str());
    }
    return true;
}

bool append_under_marker(const std::string& received, const std::string& handheld, const std::string& target) {
    // The received file is read whole before anything is appended: a read
    // that fails half way leaves nothing to take back.
    const FileContent content = read_whole_file(received);
    const std::optional<std::int32_t> before = file_length(target);
    if (content.read != FileContent::Read::whole || !before) {
        TRACE(GCH, "  %s or %s cannot be read now: kept", received.c_str(), target.c_str());
        return false;
    }
    PendingChange change = append_change(received, handheld, target, *before, {});
    change.length_after = change.end_from + static_cast<std::int32_t>(content.bytes.size());
    change.added_is_received = true;
    TRACE(GCH, "  append %s to %s: %ld to %ld bytes", received.c_str(), target.c_str(),
          static_cast<long>(change.length_before), static_cast<long>(change.length_after));
    return apply_under_marker(change, [&] {
        std::FILE* file = open_busy_file(target, "ab");
        if (file == nullptr) return false;
        bool written = true;
        for (std::size_t done = 0; written && done < content.bytes.size();) {
            const std::size_t size = std::min(content.bytes.size() - done, static_cast<std::size_t>(copy_chunk_limit));
            written = platform().write_file(file, content.bytes.data() + done, size);
            done += size;
        }
        written = written && platform().sync_file(file);
        written = platform().close_file(file) && written;
        // A file the append made must keep its name after a power cut.
        return written && (change.length_before >= 0 || platform().sync_folder(folder_of(target)));
    });
}

bool recover_interrupted_change(RejectFile reject) {
    if (read_undo_marker().state == FoundMarker::State::none) return true;
    TRACE(GCH, "@@@recover_interrupted_change()");
    // The point-of-sale program changes the plan and the stock file only
    // under the table-folder token: nothing is put back while it writes.
    Autorise_Acces();
    const bool settled = settle_pending_change(reject);
    Init_Jeton();
    return settled;
}

}  // namespace pocket
