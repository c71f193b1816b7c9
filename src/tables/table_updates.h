// Table records received from the handhelds, applied to the table plan: a
// table a waiter opens or changes is updated in place or added, one closed
// is removed; every change stages the plan for the handhelds' copies.
#pragma once

#include <string>

#include "handheld/intake.h"
#include "tables/table_plan.h"

namespace pocket {

// Message text that replaces the state "XX" of a received record.
inline constexpr int state_text_number = 114;

// Applies every file of the handheld folder matching `pattern`, in search
// order, under the exchange-folder token; each applied file is deleted. A
// file shorter than one record goes to Rejected. A record that cannot be
// applied now stays, with every file after it, for a later pass.
void Maj_Plan7(const HandheldFiles& files, const std::string& pattern);

// Applies one record, received in the file `received`, to the plan under the
// table-folder token, and deletes that file. The first letter of `mode`
// chooses: 'm' update, add or remove as the plan and the record's Statut
// decide; 'w' add; 'd' remove; any other changes nothing. The record's state
// and Ident are changed as stored. Every change, even one that leaves the
// plan as it was, is made in place under the undo marker, and the plan is
// staged for the handhelds once it stands. 0 applied; 1 `received` stays for
// a later pass: the plan was held by another program, or nothing of the
// change stands, or the undo marker is left to settle it and holds every
// further change until then.
int Info_Table3(const HandheldFiles& files, const std::string& mode, Table& record, const std::string& received);

}  // namespace pocket
