#include "tables/table_updates.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/message_texts.h"
#include "frame/network.h"
#include "frame/parameter_file.h"
#include "frame/trace.h"
#include "handheld/intake.h"
#include "handheld/plan_copies.h"
#include "handheld/rejected.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/token_lock.h"

namespace pocket {

namespace {

enum class Outcome { applied, not_found, failed };

std::int64_t offset_of(std::int64_t position) { return position * static_cast<std::int64_t>(Table::size); }

std::int32_t length_of(std::FILE* file) { return static_cast<std::int32_t>(platform().stream_length(file)); }

// Writes a record at a byte offset of the plan, through every cache: the
// received file is deleted only once the change is on the disk.
bool write_at(std::FILE* file, std::int64_t offset, const Table& record) {
    return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
           platform().write_file(file, record.bytes.data(), Table::size) && platform().sync_file(file);
}

// Writes the change into the plan open for update, its undo record first,
// and closes the plan.
Outcome make_change(std::FILE* file, const PlanChange& change, std::int64_t offset) {
    const bool written = note_plan_change(change) && write_at(file, offset, change.after);
    const bool closed = platform().close_file(file);
    return written && closed ? Outcome::applied : Outcome::failed;
}

// The received record over the first stored record of the same table; the
// stored record keeps its Ident.
Outcome update(const std::string& plan, Table& record, const ReceivedFile& from) {
    std::FILE* file = open_shared_file(plan, "r+b");
    PlanChange change{length_of(file), 0, {}, {}, from};
    for (; read_table(file, change.before); ++change.position) {
        if (!same_table(change.before, record)) continue;
        std::memcpy(record.bytes.data() + Table::Ident.offset, change.before.bytes.data() + Table::Ident.offset,
                    Table::Ident.size);
        change.after = record;
        TRACE(GCH, "  updated at %ld", static_cast<long>(change.position));
        return make_change(file, change, offset_of(change.position));
    }
    platform().close_file(file);
    return Outcome::not_found;
}

// The received record, with the handheld's own Ident, into the first free
// slot or after the last whole record: a partial record left at the end is
// written over, so that every record stays on its boundary.
Outcome add(const std::string& plan, const Table& record, const ReceivedFile& from) {
    const bool exists = FIL_Existe(plan) == 1;
    const std::int32_t slot = exists ? Cherche_Place(plan) : -1;
    std::FILE* file = open_shared_file(plan, exists ? "r+b" : "wb");
    PlanChange change{exists ? length_of(file) : -1, slot, {}, record, from};
    std::int64_t offset = offset_of(std::max(change.plan_length, 0) / static_cast<std::int32_t>(Table::size));
    if (slot >= 0) {
        offset = offset_of(slot);
        if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0 || !read_table(file, change.before)) {
            platform().close_file(file);
            return Outcome::failed;
        }
    }
    TRACE(GCH, "  added at %lld", static_cast<long long>(offset / static_cast<std::int64_t>(Table::size)));
    return make_change(file, change, offset);
}

// A plan that cannot be replaced yet (held by the point-of-sale program on
// a Windows share) is waited for, as its opens are.
void replace_plan(const std::string& scratch, const std::string& plan) {
    while (!platform().replace_file(scratch, plan)) {
        TRACE(GCH, "  %s cannot be replaced yet", plan.c_str());
        _Network();
        platform().sleep_ms(open_retry_pause_ms);
    }
}

// Every record of the table dropped. What remains is built beside the plan
// and takes its place in one step: the plan is never missing or half-written.
// A removal made twice leaves the same plan, so it needs no undo record.
Outcome remove(const std::string& plan, const Table& record) {
    if (FIL_Existe(plan) == 0) return Outcome::applied;
    const std::string scratch = table_folder() + "\\" + plan_scratch_name;
    FIL_Des(scratch);
    std::FILE* out = platform().open_file(scratch, "wb");
    if (out == nullptr) {
        TRACE(GCH, "  %s cannot be created", scratch.c_str());
        return Outcome::failed;
    }
    std::FILE* in = open_shared_file(plan, "rb");
    Table stored;
    int removed = 0;
    bool written = true;
    while (written && read_table(in, stored)) {
        if (same_table(stored, record)) {
            ++removed;
        } else {
            written = platform().write_file(out, stored.bytes.data(), Table::size);
        }
    }
    platform().close_file(in);
    written = written && platform().sync_file(out);
    if (!platform().close_file(out) || !written) {
        TRACE(GCH, "  %s not written whole: nothing removed", scratch.c_str());
        FIL_Des(scratch);
        return Outcome::failed;
    }
    replace_plan(scratch, plan);
    TRACE(GCH, "  removed=%d", removed);
    return Outcome::applied;
}

// Applies one received file: false when the batch stops here, leaving this
// file and the ones after it, in their order, for a later pass.
bool apply_received_file(const std::string& name) {
    const ReceivedFile from{POCKET_ENCOURS, name};
    const std::string path = from.path();
    std::FILE* file = platform().open_file(path, "rb");
    if (file == nullptr) {
        TRACE(GCH, "  %s cannot be opened: left for a later pass", path.c_str());
        return false;
    }
    Table record;
    const bool whole = read_table(file, record);
    platform().close_file(file);
    if (!whole) {
        reject_file(path, POCKET_ENCOURS, "shorter than a table record");
        return true;
    }
    if (Info_Table3("m", record, from) != 0) {
        TRACE(GCH, "  %s not applied: left for a later pass", path.c_str());
        undo_unfinished_change();
        return false;
    }
    if (FIL_Des(path) != 0) {
        // Still there, it would be applied again: its change is taken back.
        TRACE(GCH, "  %s cannot be deleted: its change taken back", path.c_str());
        undo_unfinished_change();
        return false;
    }
    forget_plan_change();
    return true;
}

}  // namespace

void Maj_Plan7(const std::string& pattern) {
    const auto search = find_files(handheld_folder() + "\\" + pattern);
    if (!search) return;
    TRACE(GCH, "@@@Maj_Plan7(%s)", pattern.c_str());
    Autorise_Acces2();
    // A change that could not be taken back holds every other change of the
    // plan until it is.
    bool going = undo_unfinished_change();
    while (going) going = apply_received_file(search->name()) && search->next();
    Init_Jeton2();
}

int Info_Table3(const std::string& mode, Table& record, const ReceivedFile& from) {
    TRACE(GCH, "@@@Info_Table3(%s,%s)", mode.c_str(), record.text(Table::Nom_Table).c_str());
    Autorise_Acces();
    const std::string plan = table_plan_path();
    if (record.text(Table::Etat) == "XX") record.set_text(Table::Etat, _Texte(state_text_number));
    char action = mode.empty() ? '\0' : mode[0];
    if (action == 'm') {
        if (FIL_Existe(plan) == 0 || _Check_Table(plan, record) == -1) action = 'w';
        if (record.number(Table::Statut) == -1) action = 'd';
    }
    if (action != 'm' && action != 'w' && action != 'd') {
        Init_Jeton();
        return 0;
    }
    Outcome outcome = action == 'm' ? update(plan, record, from) : Outcome::not_found;
    if (outcome == Outcome::not_found) outcome = action == 'd' ? remove(plan, record) : add(plan, record, from);
    if (outcome == Outcome::applied) {
        TRACE(GCH, "  Etat=%s amount=%.2f", record.text(Table::Etat).c_str(),
              static_cast<double>(record.real(Table::amount)));
        Make_Inf_Pocket();
    }
    Init_Jeton();
    return outcome == Outcome::applied ? 0 : 1;
}

}  // namespace pocket
