// pocket-sim's inspectors: what the shared files hold, as a table of text or
// as JSON (`json`). Each answers done, or failed after saying why.
#pragma once

#include <string>

namespace pocket::sim {

// A table plan (TBL\PLAN7.INF), the published plan or sorted list, a
// handheld's copies, or a received table record.
int show_plan(const std::string& path, bool json);
// A day journal or a received journal: .JDC, .LGN, .COR or .VOI, by its extension.
int show_journal(const std::string& path, bool json);
// The stock file, the control file or a received .STO.
int show_stock(const std::string& path, bool json);
// The station number of each handheld of a data directory, and the next one.
int show_stations(const std::string& data_dir, bool json);
// The files kept in the Rejected folder of a server's folder, and why.
int show_rejected(const std::string& server_folder, bool json);

}  // namespace pocket::sim
