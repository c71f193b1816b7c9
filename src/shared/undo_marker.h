// Applying a received file to a file of the data directory in place (a day
// journal, the control file, the stock file, the table plan) and then
// deleting it must survive a kill or a power cut at any moment: nothing lost,
// nothing applied twice, no torn record left where the point-of-sale program
// reads. The processed-files log lasts one run, a partial append already
// holds the key a duplicate check looks for, and a table record added twice
// takes two slots, so none of them can tell after a restart whether a
// received file still in its handheld folder was applied.
//
// Before the change, an undo marker is put on the disk: the received file,
// the file about to change, and what the change does to it: records written
// over in place, each with its old and new bytes, or an append, with the
// file's length before and after. The marker goes once the received file is
// gone. A marker found later means the work was cut off, or could not be
// taken back at once: with the received file still there, the change is
// taken back and the file is handled again as usual; with the received file
// gone, the work was complete and only the marker goes.
//
// The marker lives in Undo\ of the server's folder, where no handheld
// writes and no clean-up or consumer of the exchange folder looks. One piece
// of work runs at a time and none starts while a marker waits, so there is
// never more than one marker.
#pragma once

#include <cstdint>
#include <functional>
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
    // The target's length before the change (-1: it did not exist) and the
    // length the change gives it. An append is undone only while the target's
    // length lies between the two and holds, past the first, the start of
    // what the change adds: anything else was written by someone else.
    std::int32_t length_before = -1;
    std::int32_t length_after = 0;
    // What an append adds when it is not the received file whole (records
    // made from it); empty when it is, and for records changed in place.
    std::vector<std::uint8_t> appended;
    // Records changed in place; none for an append.
    std::int32_t record_size = 0;
    std::vector<RecordChange> records;
    // True when the received file, applied again, finds what it made and
    // writes it over rather than add it once more (a table record finds its
    // table by identity). Such a file is applied again over an append that
    // someone else changed since; any other would be applied over what is
    // left of its change, and goes to Rejected instead.
    bool repeatable = false;
};

// Keeps a received file that cannot be applied where an installer finds it:
// true when it is kept there and gone from `path`.
using RejectFile = bool (*)(const std::string& path, const std::string& handheld, const std::string& reason);

// Applies a received file under an undo marker: puts the marker on the disk,
// runs `make_change` (which leaves its change on the disk and answers whether
// it is whole), deletes the received file and removes the marker. True when
// the change is made and the received file is gone. False when the received
// file is kept: an earlier marker still waits to be settled, the marker could
// not be written, or the change or the deletion failed and the change was
// taken back. When taking back fails too, the marker stays, and holds every
// further change until it is settled.
bool apply_under_marker(const PendingChange& change, const std::function<bool()>& make_change);

// Appends a received file whole to `target` (created when missing) under an
// undo marker; as apply_under_marker.
bool append_under_marker(const std::string& received, const std::string& handheld, const std::string& target);

// Settles a waiting marker; the caller holds the table-folder token, under
// which the point-of-sale program writes the files a change touches. True
// when no marker is left. A change that cannot be taken back because its
// target was written since is left as it is: its received file is applied
// again when that is repeatable, else sent away through `reject`. A change
// whose taking back fails keeps its marker (false), and is tried again at
// the next settling.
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
// and removed.
bool write_undo_marker(const PendingChange& change);
bool remove_undo_marker();

// Length of a file: -1 when it does not exist. A file that exists is waited
// for until it can be opened: a length taken for 0 would have an append
// undone down to nothing.
std::int32_t file_length(const std::string& path);

}  // namespace pocket
