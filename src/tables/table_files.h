// Table files: a handheld that has changed a table sends the table's file
// (point-place-name.TAB), which is stored for the point-of-sale program
// under TBL\PT<point>-<place>\<name>.TAB; one that has reset a table sends a
// marker of the same name ending in .RAZ, which deletes the stored file.
// Files of direct tables are discarded. The content is never read.
#pragma once

#include <string>

#include "handheld/intake.h"
namespace pocket {

// Stores every matching .TAB file of the handheld folder; each stored file
// is deleted from the handheld folder, one that could not be copied stays
// for a later pass.
void Maj_Table(const HandheldFiles& files, const std::string& pattern);
// Deletes the stored table file of every matching .RAZ file, and the .RAZ.
void RAZ_Table(const HandheldFiles& files, const std::string& pattern);
// 1 when the name denotes a direct table: "DIRECT" (any case) begins at its
// first upper-case 'D', or ends it when no 'D' comes early enough.
int _IsDirect(const std::string& name);

// Where a received table file is stored: its folder and its path under the
// data directory. `refusal` says why a name cannot be stored (it then goes
// to Rejected); empty when it can.
struct StoredTableFile {
    std::string folder;
    std::string path;
    std::string refusal;
};
StoredTableFile stored_table_file(const std::string& received_name);

}  // namespace pocket
