// The undo record of a change written into the table plan in place. A
// received table record is applied to the plan and its file deleted after;
// a kill between the two, or inside the write, would have the record applied
// a second time by a later pass (a second copy of a table added into a free
// slot), or leave a torn record in the plan the point-of-sale program reads.
// So the bytes a change replaces are noted first, in the server's folder,
// and the note is removed once the received file is gone. A note found
// later, with its received file still there, is a change cut short: it is
// taken back, and the received file applied again once.
#pragma once

#include <cstdint>
#include <string>

#include "tables/table_plan.h"

namespace pocket {

// In the server's folder, beside the plan's other working files.
inline constexpr const char* plan_undo_name = "PLAN7.UND";

// A received file of a handheld folder.
struct ReceivedFile {
    std::string handheld;
    std::string name;
    std::string path() const;
};

struct PlanChange {
    std::int32_t plan_length;  // before the change; -1 when there was no plan
    std::int32_t position;     // of the record written over; -1 for one added at the end
    Table before;              // the bytes written over (a free slot, a table)
    Table after;               // the bytes written
    ReceivedFile received;     // what the change applies
};

// Writes the undo record through every cache to the disk: false when it
// could not be written whole (the plan must then stay as it is).
bool note_plan_change(const PlanChange& change);
// Removes the undo record once the received file is gone.
void forget_plan_change();
// Settles an undo record left behind: when its received file is still
// there, the plan record is put back as it was (unless the point-of-sale
// program has changed it since) and the plan staged again. True when no
// undo record is left; false when the plan could not be put back (the
// record stays, and no further change may be made in place).
bool undo_unfinished_change();

}  // namespace pocket
