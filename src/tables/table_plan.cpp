#include "tables/table_plan.h"

#include "frame/parameter_file.h"
#include "frame/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/record_bytes.h"

namespace pocket {

namespace {

// Reads the plan from its start until `matches` accepts a record: its
// position, or -1 when none does or the plan is missing.
template <typename Matches>
std::int32_t find_record(const std::string& plan, Matches matches) {
    if (FIL_Existe(plan) == 0) return -1;
    std::FILE* file = open_shared_file(plan, "rb");
    Table record;
    std::int32_t position = 0;
    for (; read_table(file, record); ++position) {
        if (matches(record)) {
            platform().close_file(file);
            return position;
        }
    }
    platform().close_file(file);
    return -1;
}

}  // namespace

std::string Table::text(TableField field) const { return read_text(bytes.data(), field.offset, field.size); }

void Table::set_text(TableField field, const std::string& value) {
    write_text(bytes.data(), field.offset, field.size, value);
}

std::int16_t Table::number(TableField field) const { return read_int16(bytes.data(), field.offset); }

void Table::set_number(TableField field, std::int16_t value) { write_int16(bytes.data(), field.offset, value); }

float Table::real(TableField field) const { return read_float(bytes.data(), field.offset); }

bool same_table(const Table& a, const Table& b) {
    return a.number(Table::Num_Point) == b.number(Table::Num_Point) &&
           a.number(Table::Num_Lieu) == b.number(Table::Num_Lieu) &&
           equal_fold_case(a.text(Table::Nom_Table), b.text(Table::Nom_Table));
}

std::string table_folder() { return data_directory() + "TBL"; }

std::string table_plan_path() { return data_directory() + "TBL\\PLAN7.INF"; }

bool read_table(std::FILE* file, Table& record) {
    return std::fread(record.bytes.data(), 1, Table::size, file) == Table::size;
}

std::int32_t _Check_Table(const std::string& plan, const Table& record) {
    const std::string name = record.text(Table::Nom_Table);
    TRACE(GCH, "@@@_Check_Table(%s,%s)", plan.c_str(), name.c_str());
    const std::int32_t position =
        find_record(plan, [&](const Table& stored) { return stored.text(Table::Nom_Table) == name; });
    TRACE(GCH, "  position=%ld", static_cast<long>(position));
    return position;
}

std::int32_t Cherche_Place(const std::string& plan) {
    TRACE(GCH, "@@@Cherche_Place(%s)", plan.c_str());
    const std::int32_t position = find_record(plan, [](const Table& stored) { return stored.free_slot(); });
    TRACE(GCH, "  position=%ld", static_cast<long>(position));
    return position;
}

}  // namespace pocket
