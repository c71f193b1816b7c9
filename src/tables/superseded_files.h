// A handheld's files take effect in the order they arrived. A table's
// record, file or reset kept back from an earlier transfer (the plan or the
// stored file was held) is older than the one the next transfer brings for
// the same table: applied after it, a reset kept back would delete the table
// file of the new guests. The newer file supersedes it as it arrives.
#pragma once

#include <string>

namespace pocket {

// Called as the entry `name`, staged at `staged`, is about to take its place
// in the handheld folder `folder`: deletes every file waiting there that the
// entry supersedes. A table file (.TAB) or reset (.RAZ) supersedes the
// waiting ones of the same stored file; a table record (.INF) the waiting
// records of the same table. A file of the entry's own name is left to be
// replaced, and one an undo marker waits on is left to the marker.
void supersede_waiting_files(const std::string& folder, const std::string& name, const std::string& staged);

}  // namespace pocket
