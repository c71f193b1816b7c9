// Applying a received file to a file of the data directory (a day journal,
// the control file, the stock file, the table plan, a table file) and then
// deleting it must survive a kill or a power cut at any moment: nothing
// lost, nothing applied twice, no torn record left where the point-of-sale
// program reads, and the point-of-sale program's later write wins. The
// processed-files log lasts one run, a partial append already holds the key
// a duplicate check looks for, and a table record added twice takes two
// slots, so none of them can tell after a restart whether a received file
// still in its handheld folder was applied.
//
// Before the change, an undo marker is put on the disk: the received file,
// the file about to change, and what the change does to it: records written
// over in place, each with its old and new bytes, and what happens to the
// file's end (bytes appended, cut off, or the whole file replaced or
// deleted). Once the change is on the disk the marker is committed, in one
// write of its first bytes, and only then is the received file deleted; the
// marker goes last. The commit is the point where "not done" turns into
// "done":
// - a committed marker found later means the change is whole: only the
//   received file is deleted, whatever the point-of-sale program wrote
//   since;
// - a marker not committed, with the received file still there, means the
//   work was cut off: the change is taken back while the file holds only the
//   server's bytes, and the received file is handled again, once. Where the
//   point-of-sale program wrote the file since, its write wins: the received
//   file goes to Rejected and is never applied over it.
//
// The marker lives in Undo\ of the server's folder, where no handheld
// writes and no clean-up or consumer of the exchange folder looks. One piece
// of work runs at a time and none starts while a marker waits, so there is
// never more than one marker.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pocket {

inline constexpr const char* undo_folder_name = "Undo";
inline constexpr const char* undo_marker_path = "Undo\\CHANGE.UND";

// One record of a file changed in place.
struct RecordChange {
    std::int32_t position = 0;  // the record's number in the file
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;
};

// What one piece of work is about to change.
struct PendingChange {
    std::string received;  // the received file being applied
    std::string handheld;  // the handheld that sent it
    std::string target;    // the file that changes
    // The target's length before and after the change; -1 when it does not
    // exist (made by the change, or deleted by it).
    std::int32_t length_before = -1;
    std::int32_t length_after = 0;
    // The target's end: from `end_from` on, its bytes go from `removed` to
    // `added` (an append adds after the old end, a removal of records cuts
    // the file shorter, a table file is replaced from byte 0).
    std::int32_t end_from = 0;
    std::vector<std::uint8_t> removed;
    std::vector<std::uint8_t> added;
    // `added` is the received file whole, read from it rather than kept in
    // the marker twice.
    bool added_is_received = false;
    // Records changed in place, all before `end_from`.
    std::int32_t record_size = 0;
    std::vector<RecordChange> records;
};

// A change of records in place in a file of `length` bytes.
PendingChange records_change(const std::string& received, const std::string& handheld, const std::string& target,
                             std::int32_t length, std::int32_t record_size);
// Bytes appended to a file of `length_before` bytes (-1: it is made).
PendingChange append_change(const std::string& received, const std::string& handheld, const std::string& target,
                            std::int32_t length_before, std::vector<std::uint8_t> added);
// A whole file put in the place of the target (`before`: its bytes, nullopt
// when there is none) with the received file's bytes, or deleted.
PendingChange replace_change(const std::string& received, const std::string& handheld, const std::string& target,
                             const std::optional<std::vector<std::uint8_t>>& before, std::int32_t received_length);
PendingChange delete_change(const std::string& received, const std::string& handheld, const std::string& target,
                            const std::optional<std::vector<std::uint8_t>>& before);

// Keeps a received file that cannot be applied where an installer finds it:
// true when it is kept there and gone from `path`.
using RejectFile = bool (*)(const std::string& path, const std::string& handheld, const std::string& reason);

// Applies a received file under an undo marker: puts the marker on the
// disk, runs `make_change` (which leaves its change on the disk and answers
// whether it is whole), commits the marker, deletes the received file and
// removes the marker. True when the change stands: it is on the disk and
// committed; a received file that could not be deleted then stays with the
// committed marker, which deletes it later and holds every further change
// until then. False when nothing of the change stands and the received file
// is kept: an earlier marker still waits to be settled, the marker could not
// be written, or the change or its commit failed and the change was taken
// back. When taking back fails too, the marker stays, and holds every
// further change until it is settled.
bool apply_under_marker(const PendingChange& change, const std::function<bool()>& make_change);

// Appends a received file whole to `target` (created when missing) under an
// undo marker; as apply_under_marker. False too when the target is held by
// another program.
bool append_under_marker(const std::string& received, const std::string& handheld, const std::string& target);

// Settles a waiting marker; the caller holds the table-folder token, under
// which the point-of-sale program writes the files a change touches. True
// when no marker is left. A committed change has its received file deleted.
// A change not committed is taken back and its received file handled again;
// one whose target the point-of-sale program wrote since is left as it is,
// and its received file sent away through `reject`. A marker that cannot be
// settled yet (a file held, a write refused) stays (false), and is tried
// again at the next settling.
bool settle_pending_change(RejectFile reject);

// Settles a marker left by a run that was cut off, or by a change that
// could not be taken back at once, taking the table-folder token only when
// there is one; as settle_pending_change. Run at start-up before any
// received file is handed on and before the plan is published: afterwards
// every received file is either untouched with its change taken back, or
// gone.
bool recover_interrupted_change(RejectFile reject);

// The marker itself, for measuring its cost and for laying out what a kill
// leaves: written whole and pushed to the disk (false when it could not be),
// committed, and removed.
bool write_undo_marker(const PendingChange& change);
bool commit_undo_marker();
bool remove_undo_marker();

}  // namespace pocket
