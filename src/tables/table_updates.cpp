#include "tables/table_updates.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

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
#include "shared/undo_marker.h"

namespace pocket {

namespace {

enum class Outcome {
    applied,     // made under the undo marker, the received file gone
    repeatable,  // made so that making it again changes nothing; the received file still there
    not_found,   // no record of the table to update
    failed,      // the received file stays, with nothing of the change or with the marker that takes it back
};

std::int64_t offset_of(std::int64_t position) { return position * static_cast<std::int64_t>(Table::size); }

std::vector<std::uint8_t> bytes_of(const Table& record) { return {record.bytes.begin(), record.bytes.end()}; }

// A change of the plan by a received table record: applied again, the record
// finds its table by identity and writes it over rather than add it twice.
PendingChange plan_change(const std::string& plan, const std::string& received) {
    PendingChange change;
    change.received = received;
    change.handheld = POCKET_ENCOURS;
    change.target = plan;
    change.repeatable = true;
    return change;
}

// Writes a record at a byte offset of the plan open for update, through every
// cache, under the undo marker, and closes the plan: the received file is
// deleted only once the record is on the disk, and the marker takes a record
// cut short back.
Outcome write_under_marker(std::FILE* file, const PendingChange& change, std::int64_t offset, const Table& record) {
    const bool applied = apply_under_marker(change, [&] {
        const bool written = std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
                             platform().write_file(file, record.bytes.data(), Table::size) &&
                             platform().sync_file(file);
        const bool closed = platform().close_file(file);
        file = nullptr;
        return written && closed;
    });
    if (file != nullptr) platform().close_file(file);
    return applied ? Outcome::applied : Outcome::failed;
}

// The received record over the first stored record of the same table; the
// stored record keeps its Ident.
Outcome update(const std::string& plan, Table& record, const std::string& received) {
    std::FILE* file = open_shared_file(plan, "r+b");
    Table stored;
    for (std::int32_t position = 0; read_table(file, stored); ++position) {
        if (!same_table(stored, record)) continue;
        std::memcpy(record.bytes.data() + Table::Ident.offset, stored.bytes.data() + Table::Ident.offset,
                    Table::Ident.size);
        TRACE(GCH, "  updated at %ld", static_cast<long>(position));
        PendingChange change = plan_change(plan, received);
        change.length_before = change.length_after = static_cast<std::int32_t>(platform().stream_length(file));
        change.record_size = static_cast<std::int32_t>(Table::size);
        change.records.push_back({position, bytes_of(stored), bytes_of(record)});
        return write_under_marker(file, change, offset_of(position), record);
    }
    platform().close_file(file);
    return Outcome::not_found;
}

// The received record, with the handheld's own Ident, into the first free
// slot (a record changed in place) or after the last whole record (an
// append): a partial record left at the end is written over, so that every
// record stays on its boundary.
Outcome add(const std::string& plan, const Table& record, const std::string& received) {
    // A missing plan is made empty, never over one that the point-of-sale
    // program made meanwhile; the record then goes at its end.
    if (FIL_Existe(plan) == 0) create_missing_file(plan, "", 0);
    const std::int32_t slot = Cherche_Place(plan);
    std::FILE* file = open_shared_file(plan, "r+b");
    PendingChange change = plan_change(plan, received);
    std::int64_t offset = 0;
    if (slot >= 0) {
        offset = offset_of(slot);
        Table free;
        if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0 || !read_table(file, free)) {
            platform().close_file(file);
            return Outcome::failed;
        }
        change.length_before = change.length_after = static_cast<std::int32_t>(platform().stream_length(file));
        change.record_size = static_cast<std::int32_t>(Table::size);
        change.records.push_back({slot, bytes_of(free), bytes_of(record)});
    } else {
        offset = offset_of(platform().stream_length(file) / static_cast<std::int64_t>(Table::size));
        change.length_before = static_cast<std::int32_t>(offset);
        change.length_after = static_cast<std::int32_t>(offset + static_cast<std::int64_t>(Table::size));
        change.appended = bytes_of(record);
    }
    TRACE(GCH, "  added at %lld", static_cast<long long>(offset / static_cast<std::int64_t>(Table::size)));
    return write_under_marker(file, change, offset, record);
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
// A removal made twice leaves the same plan, so it needs no undo marker.
Outcome remove(const std::string& plan, const Table& record) {
    if (FIL_Existe(plan) == 0) return Outcome::repeatable;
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
    return Outcome::repeatable;
}

// Applies one received file: false when the batch stops here, leaving this
// file and the ones after it, in their order, for a later pass.
bool apply_received_file(const std::string& name) {
    const std::string path = handheld_folder() + "\\" + name;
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
    if (Info_Table3("m", record, path) != 0) {
        TRACE(GCH, "  %s left for a later pass", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

void Maj_Plan7(const std::string& pattern) {
    const auto search = find_files(handheld_folder() + "\\" + pattern);
    if (!search) return;
    TRACE(GCH, "@@@Maj_Plan7(%s)", pattern.c_str());
    Autorise_Acces2();
    // A change that a kill cut off, or that could not be taken back, holds
    // every further change until it is settled.
    bool going = recover_interrupted_change(reject_file);
    while (going) going = apply_received_file(search->name()) && search->next();
    Init_Jeton2();
}

int Info_Table3(const std::string& mode, Table& record, const std::string& received) {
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
        // Nothing asked, nothing changed; the file goes as every handled one.
        Init_Jeton();
        return FIL_Des(received);
    }
    Outcome outcome = action == 'm' ? update(plan, record, received) : Outcome::not_found;
    if (outcome == Outcome::not_found) outcome = action == 'd' ? remove(plan, record) : add(plan, record, received);
    if (outcome == Outcome::applied || outcome == Outcome::repeatable) {
        TRACE(GCH, "  Etat=%s amount=%.2f", record.text(Table::Etat).c_str(),
              static_cast<double>(record.real(Table::amount)));
        Make_Inf_Pocket();
    }
    if (outcome == Outcome::repeatable && FIL_Des(received) != 0) {
        TRACE(GCH, "  %s cannot be deleted: made again later", received.c_str());
        outcome = Outcome::failed;
    }
    Init_Jeton();
    return outcome == Outcome::applied || outcome == Outcome::repeatable ? 0 : 1;
}

}  // namespace pocket
