#include "tables/table_files.h"

#include <optional>
#include <vector>

#include "handheld/archive.h"
#include "handheld/intake.h"
#include "handheld/rejected.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/token_lock.h"
#include "shared/undo_marker.h"
#include "tables/table_plan.h"

namespace pocket {

namespace {

// Runs `handle` on every file of the handheld folder matching the pattern,
// in search order, under the exchange-folder token. A change that a kill cut
// off, or that could not be settled, holds every further change until it is.
template <typename Handle>
void for_each_received(const HandheldFiles& files, const char* operation, const std::string& pattern, Handle handle) {
    const auto search = find_files(files.path(pattern));
    if (!search) return;
    TRACE(BUG, "==>%s(%s)", operation, pattern.c_str());
    Autorise_Acces2();
    if (recover_interrupted_change(reject_file)) {
        do {
            handle(files, search->name());
        } while (search->next());
    }
    Init_Jeton2();
}

// The stored table file as it stands: its bytes, nullopt when there is none.
// False when another program holds it, or a read fell short.
bool read_stored(const std::string& path, std::optional<std::vector<std::uint8_t>>& bytes) {
    FileContent content = read_whole_file(path);
    if (content.read == FileContent::Read::held) return false;
    if (content.read == FileContent::Read::whole) bytes = std::move(content.bytes);
    return true;
}

// A direct table's file is of no use to the point-of-sale program. A name
// that names no stored file is kept aside for the installer.
bool set_aside(const HandheldFiles& files, const std::string& name, const StoredTableFile& stored) {
    if (_IsDirect(name) == 1) {
        TRACE(BUG, "  %s is a direct table: deleted", name.c_str());
        FIL_Des(files.path(name));
        return true;
    }
    if (stored.refusal.empty()) return false;
    reject_file(files.path(name), files.handheld, stored.refusal);
    return true;
}

void make_folders(const StoredTableFile& stored) {
    ensure_folder(table_folder());
    ensure_folder(stored.folder);
}

// The received table file takes the stored one's place, whole, under the
// undo marker: applied again after the point-of-sale program wrote the
// stored file, it would undo what the till wrote.
void store(const HandheldFiles& files, const std::string& name) {
    const StoredTableFile stored = stored_table_file(name);
    if (set_aside(files, name, stored)) return;
    const std::string path = files.path(name);
    make_folders(stored);
    Autorise_Acces();
    const FileContent received = read_whole_file(path);
    std::optional<std::vector<std::uint8_t>> before;
    bool applied = false;
    if (received.read == FileContent::Read::whole && read_stored(stored.path, before)) {
        const PendingChange change = replace_change(path, files.handheld, stored.path, before,
                                                    static_cast<std::int32_t>(received.bytes.size()));
        applied = apply_under_marker(change, [&] {
            PendingFile file = PendingFile::attempt(stored.path);
            return file.stream() != nullptr && file.write(received.bytes.data(), received.bytes.size()) &&
                   file.close() && platform().sync_folder(stored.folder);
        });
    }
    Init_Jeton();
    if (received.read == FileContent::Read::missing) return;
    // The received file is the only whole copy of the table's state.
    TRACE(BUG, "  %s %s %s", name.c_str(), applied ? "stored as" : "left for a later pass, not stored as",
          stored.path.c_str());
}

// The stored table file deleted under the undo marker, and under the
// table-folder token, as every change the point-of-sale program shares:
// applied again after the till made the table's file anew (new guests at
// that table), it would delete their order.
void reset(const HandheldFiles& files, const std::string& name) {
    const StoredTableFile stored = stored_table_file(name);
    if (set_aside(files, name, stored)) return;
    FIL_Des(files.path(name.substr(0, name.find('.')) + ".TAB"));
    make_folders(stored);
    Autorise_Acces();
    std::optional<std::vector<std::uint8_t>> before;
    bool applied = false;
    // Its content is not read, but a reset that cannot be opened is held by
    // another program, or is one already made whose delete is pending while
    // that program holds it: made again, it would delete the table's new
    // file.
    std::FILE* received = open_busy_file(files.path(name), "rb");
    if (received != nullptr && platform().close_file(received) && read_stored(stored.path, before)) {
        applied = apply_under_marker(delete_change(files.path(name), files.handheld, stored.path, before),
                                     [&] { return FIL_Des(stored.path) == 0 && platform().sync_folder(stored.folder); });
    }
    Init_Jeton();
    // Held by the point-of-sale program: the reset waits for a later pass.
    TRACE(BUG, "  %s %s", stored.path.c_str(), applied ? "reset" : "not reset: left for a later pass");
}

}  // namespace

int _IsDirect(const std::string& name) {
    const auto n = static_cast<long>(name.size());
    long position = 0;
    while (position < n - 6 && name[static_cast<std::size_t>(position)] != 'D') ++position;
    const int direct = equal_fold_case(name.substr(static_cast<std::size_t>(position), 6), "DIRECT") ? 1 : 0;
    TRACE(GCH, "@@@_IsDirect(%s)=%d", name.c_str(), direct);
    return direct;
}

StoredTableFile stored_table_file(const std::string& received_name) {
    const std::size_t first = received_name.find('-');
    const std::size_t second = first == std::string::npos ? first : received_name.find('-', first + 1);
    const std::size_t dot = second == std::string::npos ? second : received_name.find('.', second + 1);
    if (dot == std::string::npos || first == 0 || second == first + 1 || dot == second + 1) {
        return {"", "", "name does not split into point, place and table"};
    }
    const std::string folder_name = "PT" + received_name.substr(0, second);
    const std::string file_name = received_name.substr(second + 1, dot - second - 1) + ".TAB";
    // A name Windows takes for a device, or would change (a trailing blank),
    // would store the table where the point-of-sale program never looks.
    if (!is_safe_entry_name(folder_name.c_str()) || !is_safe_entry_name(file_name.c_str())) {
        return {"", "", "stored name not allowed by Windows"};
    }
    const std::string folder = table_folder() + "\\" + folder_name;
    return {folder, folder + "\\" + file_name, ""};
}

void Maj_Table(const HandheldFiles& files, const std::string& pattern) {
    for_each_received(files, "Maj_Table", pattern, store);
}

void RAZ_Table(const HandheldFiles& files, const std::string& pattern) {
    for_each_received(files, "RAZ_Table", pattern, reset);
}

}  // namespace pocket
