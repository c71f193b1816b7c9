#include "tables/plan_undo.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "frame/parameter_file.h"
#include "frame/trace.h"
#include "handheld/archive.h"
#include "handheld/handheld_name.h"
#include "handheld/intake.h"
#include "handheld/plan_copies.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/record_bytes.h"
#include "shared/token_lock.h"

namespace pocket {

namespace {

// The undo record: little-endian numbers, NUL-terminated names.
constexpr std::size_t plan_length_offset = 0;
constexpr std::size_t position_offset = 4;
constexpr std::size_t before_offset = 8;
constexpr std::size_t after_offset = before_offset + Table::size;
constexpr std::size_t handheld_offset = after_offset + Table::size;
constexpr std::size_t handheld_width = handheld_name_limit + 1;
constexpr std::size_t name_offset = handheld_offset + handheld_width;
constexpr std::size_t name_width = archive_field_limit;
constexpr std::size_t undo_record_size = name_offset + name_width;
static_assert(undo_record_size == 1519);

using UndoRecord = std::array<std::uint8_t, undo_record_size>;

long record_offset(std::int64_t position) { return static_cast<long>(position * static_cast<std::int64_t>(Table::size)); }

// A note cut short by a kill was being written before the plan was touched.
bool read_note(PlanChange& change) {
    std::FILE* file = platform().open_file(plan_undo_name, "rb");
    if (file == nullptr) return false;
    UndoRecord bytes;
    const bool whole = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    platform().close_file(file);
    if (!whole) return false;
    change.plan_length = read_int32(bytes.data(), plan_length_offset);
    change.position = read_int32(bytes.data(), position_offset);
    std::memcpy(change.before.bytes.data(), bytes.data() + before_offset, Table::size);
    std::memcpy(change.after.bytes.data(), bytes.data() + after_offset, Table::size);
    change.received.handheld = read_text(bytes.data(), handheld_offset, handheld_width);
    change.received.name = read_text(bytes.data(), name_offset, name_width);
    return true;
}

// True when `current` is `after` up to some byte and `before` from there: the
// change was written whole, in part, or not at all, and nobody wrote since.
bool torn_between(const Table& current, const Table& after, const Table& before) {
    std::size_t k = 0;
    while (k < Table::size && current.bytes[k] == after.bytes[k]) ++k;
    return std::memcmp(current.bytes.data() + k, before.bytes.data() + k, Table::size - k) == 0;
}

bool put_back_in_place(const std::string& plan, const PlanChange& change) {
    std::FILE* file = open_shared_file(plan, "r+b");
    Table current;
    bool restored = true;
    if (std::fseek(file, record_offset(change.position), SEEK_SET) == 0 && read_table(file, current) &&
        torn_between(current, change.after, change.before)) {
        restored = std::fseek(file, record_offset(change.position), SEEK_SET) == 0 &&
                   platform().write_file(file, change.before.bytes.data(), Table::size) && platform().sync_file(file);
        TRACE(GCH, "  record %ld put back", static_cast<long>(change.position));
    } else {
        TRACE(GCH, "  record %ld changed since: left as it is", static_cast<long>(change.position));
    }
    return platform().close_file(file) && restored;
}

// A record added at the end went at the first record boundary past the old
// plan (a trailing partial record, which no reader counts, was written over).
bool put_back_at_end(const std::string& plan, const PlanChange& change) {
    const std::int64_t start = change.plan_length < 0 ? 0 : record_offset(change.plan_length / std::int64_t{Table::size});
    std::FILE* file = open_shared_file(plan, "rb");
    const std::int64_t length = platform().stream_length(file);
    Table tail;
    const std::int64_t tail_length = length - start;
    bool ours = tail_length >= 0 && tail_length <= static_cast<std::int64_t>(Table::size);
    if (ours) {
        ours = std::fseek(file, static_cast<long>(start), SEEK_SET) == 0 &&
               std::fread(tail.bytes.data(), 1, static_cast<std::size_t>(tail_length), file) ==
                   static_cast<std::size_t>(tail_length) &&
               std::memcmp(tail.bytes.data(), change.after.bytes.data(), static_cast<std::size_t>(tail_length)) == 0;
    }
    platform().close_file(file);
    if (!ours) {
        TRACE(GCH, "  plan changed since: left as it is");
        return true;
    }
    TRACE(GCH, "  added record taken off");
    if (change.plan_length < 0) return FIL_Des(plan) == 0;
    return platform().truncate_file(plan, start);
}

bool put_back(const PlanChange& change) {
    const std::string plan = table_plan_path();
    if (FIL_Existe(plan) == 0) return true;
    return change.position >= 0 ? put_back_in_place(plan, change) : put_back_at_end(plan, change);
}

}  // namespace

std::string ReceivedFile::path() const { return exchange_path(handheld) + "\\" + name; }

bool note_plan_change(const PlanChange& change) {
    if (change.received.handheld.size() >= handheld_width || change.received.name.size() >= name_width) return false;
    UndoRecord bytes{};
    write_int32(bytes.data(), plan_length_offset, change.plan_length);
    write_int32(bytes.data(), position_offset, change.position);
    std::memcpy(bytes.data() + before_offset, change.before.bytes.data(), Table::size);
    std::memcpy(bytes.data() + after_offset, change.after.bytes.data(), Table::size);
    write_text(bytes.data(), handheld_offset, handheld_width, change.received.handheld);
    write_text(bytes.data(), name_offset, name_width, change.received.name);
    std::FILE* file = platform().open_file(plan_undo_name, "wb");
    if (file == nullptr) return false;
    const bool written = platform().write_file(file, bytes.data(), bytes.size()) && platform().sync_file(file);
    if (platform().close_file(file) && written) return true;
    TRACE(GCH, "  %s not written: the plan stays as it is", plan_undo_name);
    FIL_Des(plan_undo_name);
    return false;
}

void forget_plan_change() { FIL_Des(plan_undo_name); }

bool undo_unfinished_change() {
    if (FIL_Existe(plan_undo_name) == 0) return true;
    TRACE(GCH, "@@@undo_unfinished_change()");
    PlanChange change;
    if (read_note(change) && FIL_Existe(change.received.path()) == 1) {
        TRACE(GCH, "  %s not finished: taken back", change.received.path().c_str());
        Autorise_Acces();
        const bool restored = put_back(change);
        if (restored) Make_Inf_Pocket();
        Init_Jeton();
        if (!restored) {
            TRACE(GCH, "  plan not put back: %s kept", plan_undo_name);
            return false;
        }
    }
    return FIL_Des(plan_undo_name) == 0;
}

}  // namespace pocket
