#include "tables/table_updates.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "handheld/intake.h"
#include "handheld/plan_copies.h"
#include "handheld/rejected.h"
#include "installation/message_texts.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/token_lock.h"
#include "shared/undo_marker.h"

namespace pocket {

namespace {

constexpr auto record_size = static_cast<std::int32_t>(Table::size);

std::vector<std::uint8_t> bytes_of(const Table& record) { return {record.bytes.begin(), record.bytes.end()}; }

// The plan open for update, with the bytes it held when opened. The
// point-of-sale program writes the plan in place while it holds it open, so
// the server does the same: a plan it held could not be replaced.
struct OpenPlan {
    std::FILE* file = nullptr;
    std::vector<std::uint8_t> bytes;
};

// Opens the plan for update and reads it whole; nullopt when another program
// holds it, or a read fell short (a range it locked, a share gone): the
// record is then kept for a later pass. A missing plan is made empty first
// when `make` says so, never over one that appeared meanwhile.
std::optional<OpenPlan> open_plan(const std::string& plan, bool make) {
    if (make && FIL_Existe(plan) == 0) {
        std::FILE* made = open_busy_file(plan, "ab");
        if (made == nullptr || !platform().close_file(made)) return std::nullopt;
    }
    OpenPlan open;
    open.file = open_busy_file(plan, "r+b");
    if (open.file == nullptr) return std::nullopt;
    // Straight between the file and memory: the plan is read once, whole.
    std::setvbuf(open.file, nullptr, _IONBF, 0);
    const std::int64_t length = platform().stream_length(open.file);
    open.bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
    if (length < 0 || !read_exactly(open.file, open.bytes.data(), open.bytes.size())) {
        TRACE(GCH, "  %s not read whole", plan.c_str());
        platform().close_file(open.file);
        return std::nullopt;
    }
    return open;
}

// Writes the change into the plan, through every cache, and closes it: the
// records' new bytes, what it adds at the end, then the cut of a removal.
bool write_change(std::FILE* file, const PendingChange& change) {
    bool written = true;
    for (const RecordChange& record : change.records) {
        written = written &&
                  std::fseek(file, static_cast<long>(record.position) * record_size, SEEK_SET) == 0 &&
                  platform().write_file(file, record.after.data(), record.after.size());
    }
    if (!change.added.empty()) {
        written = written && std::fseek(file, static_cast<long>(change.end_from), SEEK_SET) == 0 &&
                  platform().write_file(file, change.added.data(), change.added.size());
    }
    written = written && platform().sync_file(file);
    written = platform().close_file(file) && written;
    if (written && change.length_after < change.length_before) {
        written = platform().truncate_file(change.target, change.length_after);
    }
    return written;
}

// Applies the change to the plan under the undo marker; the plan is closed
// either way. True when the change stands.
bool apply(OpenPlan& open, const PendingChange& change) {
    const bool applied = apply_under_marker(change, [&] { return write_change(std::exchange(open.file, nullptr), change); });
    if (open.file != nullptr) platform().close_file(std::exchange(open.file, nullptr));
    return applied;
}

PendingChange plan_change(const HandheldFiles& files, const OpenPlan& open, const std::string& plan,
                          const std::string& received) {
    return records_change(received, files.handheld, plan, static_cast<std::int32_t>(open.bytes.size()), record_size);
}

// The received record over the first stored record of the same table; the
// stored record keeps its Ident. nullopt when the plan holds no such table.
std::optional<PendingChange> update(const HandheldFiles& files, const OpenPlan& open, const std::string& plan, Table& record,
                                    const std::string& received) {
    const std::int32_t count = table_count(open.bytes);
    for (std::int32_t position = 0; position < count; ++position) {
        const Table stored = table_at(open.bytes, position);
        if (!same_table(stored, record)) continue;
        std::memcpy(record.bytes.data() + Table::Ident.offset, stored.bytes.data() + Table::Ident.offset,
                    Table::Ident.size);
        TRACE(GCH, "  updated at %ld", static_cast<long>(position));
        PendingChange change = plan_change(files, open, plan, received);
        change.records.push_back({position, bytes_of(stored), bytes_of(record)});
        return change;
    }
    return std::nullopt;
}

// The received record, with the handheld's own Ident, into the first free
// slot, or after the last whole record: a partial record left at the end is
// written over, so that every record stays on its boundary.
PendingChange add(const HandheldFiles& files, const OpenPlan& open, const std::string& plan, const Table& record, const std::string& received) {
    const std::int32_t slot = Cherche_Place(open.bytes);
    if (slot >= 0) {
        TRACE(GCH, "  added at %ld", static_cast<long>(slot));
        PendingChange change = plan_change(files, open, plan, received);
        change.records.push_back({slot, bytes_of(table_at(open.bytes, slot)), bytes_of(record)});
        return change;
    }
    const std::int32_t end = table_count(open.bytes) * record_size;
    TRACE(GCH, "  added at %ld", static_cast<long>(table_count(open.bytes)));
    PendingChange change = append_change(received, files.handheld, plan, static_cast<std::int32_t>(open.bytes.size()),
                                         bytes_of(record));
    change.end_from = end;
    change.removed.assign(open.bytes.begin() + end, open.bytes.end());
    change.length_after = end + record_size;
    return change;
}

// Every record of the table dropped, in place: the records after the first
// one dropped move up, and the plan is cut shorter. A plan that holds no
// record of the table is left as it is, the received file still going
// under the marker: applied again after the point-of-sale program opened
// that table anew, it would close it.
PendingChange remove(const HandheldFiles& files, const OpenPlan& open, const std::string& plan, const Table& record, const std::string& received) {
    PendingChange change = plan_change(files, open, plan, received);
    std::vector<std::uint8_t> kept;
    std::int32_t first_dropped = -1;
    const std::int32_t count = table_count(open.bytes);
    for (std::int32_t position = 0; position < count; ++position) {
        const Table stored = table_at(open.bytes, position);
        if (same_table(stored, record)) {
            if (first_dropped < 0) first_dropped = position;
        } else {
            kept.insert(kept.end(), stored.bytes.begin(), stored.bytes.end());
        }
    }
    TRACE(GCH, "  removed=%ld", static_cast<long>(count - table_count(kept)));
    if (first_dropped < 0) return change;
    for (std::int32_t position = first_dropped; position < table_count(kept); ++position) {
        change.records.push_back({position, bytes_of(table_at(open.bytes, position)), bytes_of(table_at(kept, position))});
    }
    change.end_from = change.length_after = static_cast<std::int32_t>(kept.size());
    change.removed.assign(open.bytes.begin() + change.end_from, open.bytes.end());
    return change;
}

// Applies one received file: false when the batch stops here, leaving this
// file and the ones after it, in their order, for a later pass.
bool apply_received_file(const HandheldFiles& files, const std::string& name) {
    const std::string path = files.path(name);
    std::FILE* file = open_busy_file(path, "rb");
    if (file == nullptr) {
        if (FIL_Existe(path) == 0) return true;
        TRACE(GCH, "  %s cannot be opened: left for a later pass", path.c_str());
        return false;
    }
    const std::int64_t length = platform().stream_length(file);
    Table record;
    const bool whole = read_table(file, record);
    platform().close_file(file);
    if (!whole && length >= 0 && length < static_cast<std::int64_t>(Table::size)) {
        reject_file(path, files.handheld, "shorter than a table record");
        return true;
    }
    if (!whole || Info_Table3(files, "m", record, path) != 0) {
        TRACE(GCH, "  %s left for a later pass", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

void Maj_Plan7(const HandheldFiles& files, const std::string& pattern) {
    const auto search = find_files(files.path(pattern));
    if (!search) return;
    TRACE(GCH, "@@@Maj_Plan7(%s)", pattern.c_str());
    Autorise_Acces2();
    // A change that a kill cut off, or that could not be settled, holds
    // every further change until it is settled.
    bool going = recover_interrupted_change(reject_file);
    while (going) going = apply_received_file(files, search->name()) && search->next();
    Init_Jeton2();
}

int Info_Table3(const HandheldFiles& files, const std::string& mode, Table& record, const std::string& received) {
    TRACE(GCH, "@@@Info_Table3(%s,%s)", mode.c_str(), record.text(Table::Nom_Table).c_str());
    const char action = mode.empty() ? '\0' : mode[0];
    if (action != 'm' && action != 'w' && action != 'd') {
        // Nothing asked, nothing changed; the file goes as every handled one.
        return FIL_Des(received);
    }
    Autorise_Acces();
    const std::string plan = table_plan_path();
    if (record.text(Table::Etat) == "XX") record.set_text(Table::Etat, _Texte(state_text_number));
    const bool removal = action == 'd' || (action == 'm' && record.number(Table::Statut) == -1);
    bool applied = false;
    if (removal && FIL_Existe(plan) == 0) {
        // Nothing to remove from: the plan is not made for it.
        applied = apply_under_marker(records_change(received, files.handheld, plan, -1, record_size),
                                     [] { return true; });
    } else if (std::optional<OpenPlan> open = open_plan(plan, !removal)) {
        std::optional<PendingChange> change;
        if (removal) {
            change = remove(files, *open, plan, record, received);
        } else {
            if (action == 'm' && _Check_Table(open->bytes, record) != -1) change = update(files, *open, plan, record, received);
            if (!change) change = add(files, *open, plan, record, received);
        }
        applied = apply(*open, *change);
    } else {
        TRACE(GCH, "  %s held by another program: %s kept", plan.c_str(), received.c_str());
    }
    if (applied) {
        TRACE(GCH, "  Etat=%s amount=%.2f", record.text(Table::Etat).c_str(),
              static_cast<double>(record.real(Table::amount)));
        Make_Inf_Pocket();
    }
    Init_Jeton();
    return applied ? 0 : 1;
}

}  // namespace pocket
