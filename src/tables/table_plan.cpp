#include "tables/table_plan.h"

#include <algorithm>

#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/record_bytes.h"

namespace pocket {

namespace {

// The first record of the plan that `matches` accepts: its position, or -1.
template <typename Matches>
std::int32_t find_record(const std::vector<std::uint8_t>& plan, Matches matches) {
    const std::int32_t count = table_count(plan);
    for (std::int32_t position = 0; position < count; ++position) {
        if (matches(table_at(plan, position))) return position;
    }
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

bool read_table(std::FILE* file, Table& record) { return read_exactly(file, record.bytes.data(), Table::size); }

std::int32_t table_count(const std::vector<std::uint8_t>& plan) {
    return static_cast<std::int32_t>(plan.size() / Table::size);
}

Table table_at(const std::vector<std::uint8_t>& plan, std::int32_t position) {
    Table record;
    const auto start = plan.begin() + static_cast<std::ptrdiff_t>(position) * static_cast<std::ptrdiff_t>(Table::size);
    std::copy(start, start + static_cast<std::ptrdiff_t>(Table::size), record.bytes.begin());
    return record;
}

std::int32_t _Check_Table(const std::vector<std::uint8_t>& plan, const Table& record) {
    const std::string name = record.text(Table::Nom_Table);
    const std::int32_t position =
        find_record(plan, [&](const Table& stored) { return stored.text(Table::Nom_Table) == name; });
    TRACE(GCH, "@@@_Check_Table(%s)=%ld", name.c_str(), static_cast<long>(position));
    return position;
}

std::int32_t Cherche_Place(const std::vector<std::uint8_t>& plan) {
    const std::int32_t position = find_record(plan, [](const Table& stored) { return stored.free_slot(); });
    TRACE(GCH, "@@@Cherche_Place()=%ld", static_cast<long>(position));
    return position;
}

}  // namespace pocket
