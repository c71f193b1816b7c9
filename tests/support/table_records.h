// Table records and plan files for the tests. A record's unnamed bytes are
// filled with a pattern, so that a test sees whether they were carried.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "tables/table_plan.h"

namespace pocket::testing {

inline Table table(const std::string& name, int point = 1, int place = 1) {
    Table record;
    for (std::size_t i = 0; i < Table::size; ++i) record.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    record.set_text(Table::Nom_Table, name);
    record.set_text(Table::Etat, "Open");
    record.set_text(Table::Ident, "ID-" + name);
    record.set_number(Table::Statut, 0);
    record.set_number(Table::Num_Point, static_cast<std::int16_t>(point));
    record.set_number(Table::Num_Lieu, static_cast<std::int16_t>(place));
    return record;
}

// A slot the point-of-sale program freed: no name, the rest left as the
// table it held had it.
inline Table free_slot() { return table("", 7, 9); }

inline std::string plan_bytes(const std::vector<Table>& records) {
    std::string bytes;
    for (const Table& record : records) bytes.append(reinterpret_cast<const char*>(record.bytes.data()), Table::size);
    return bytes;
}

inline void write_plan(const std::filesystem::path& path, const std::vector<Table>& records) {
    write_file(path, plan_bytes(records));
}

// The whole records of a plan file.
inline std::vector<Table> read_plan(const std::filesystem::path& path) {
    const std::string bytes = read_file(path);
    std::vector<Table> records(bytes.size() / Table::size);
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::copy_n(bytes.data() + i * Table::size, Table::size, reinterpret_cast<char*>(records[i].bytes.data()));
    }
    return records;
}

inline std::vector<std::string> names_of(const std::vector<Table>& records) {
    std::vector<std::string> names;
    for (const Table& record : records) names.push_back(record.text(Table::Nom_Table));
    return names;
}

}  // namespace pocket::testing
