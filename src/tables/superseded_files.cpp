#include "tables/superseded_files.h"

#include <cstdio>
#include <optional>

#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/undo_marker_file.h"
#include "tables/table_files.h"
#include "tables/table_plan.h"

namespace pocket {

namespace {

std::string extension_of(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The table a received record names; nullopt when it holds no whole record.
std::optional<Table> record_of(const std::string& path) {
    std::FILE* file = platform().open_file(path, "rb");
    if (file == nullptr) return std::nullopt;
    Table record;
    const bool whole = read_table(file, record);
    platform().close_file(file);
    return whole ? std::optional<Table>(record) : std::nullopt;
}

// Deletes the waiting files of the patterns that `supersedes` picks.
template <typename Supersedes>
void delete_waiting(const std::string& folder, const std::string& name, std::initializer_list<const char*> patterns,
                    Supersedes supersedes) {
    const FoundMarker marker = read_undo_marker();
    for (const char* pattern : patterns) {
        const auto search = find_files(folder + "\\" + pattern);
        if (!search) continue;
        do {
            const std::string waiting = search->name();
            const std::string path = folder + "\\" + waiting;
            if (equal_fold_case(waiting, name) || !supersedes(waiting, path)) continue;
            if (marker.state != FoundMarker::State::none && equal_fold_case(marker.change.received, path)) continue;
            TRACE(BUG, "  %s superseded by %s: deleted", waiting.c_str(), name.c_str());
            FIL_Des(path);
        } while (search->next());
    }
}

}  // namespace

void supersede_waiting_files(const std::string& folder, const std::string& name, const std::string& staged) {
    const std::string extension = extension_of(name);
    if (equal_fold_case(extension, "TAB") || equal_fold_case(extension, "RAZ")) {
        const StoredTableFile stored = stored_table_file(name);
        if (!stored.refusal.empty()) return;
        delete_waiting(folder, name, {"*.TAB", "*.RAZ"}, [&](const std::string& waiting, const std::string&) {
            const StoredTableFile other = stored_table_file(waiting);
            return other.refusal.empty() && equal_fold_case(other.path, stored.path);
        });
    } else if (equal_fold_case(extension, "INF")) {
        const std::optional<Table> record = record_of(staged);
        if (!record) return;
        delete_waiting(folder, name, {"*.INF"}, [&](const std::string&, const std::string& path) {
            const std::optional<Table> other = record_of(path);
            return other && same_table(*other, *record);
        });
    }
}

}  // namespace pocket
