// The sorted table list PLAN7.SORT of the exchange folder: the records of the
// published plan, without free slots and direct tables, by place and then by
// table name, as the handhelds show their open tables.
#pragma once

#include <cstdint>
#include <string>

namespace pocket {

// One listed record while the list is sorted: the records themselves stay
// in the file and are read a second time when the list is written.
struct SortEntry {
    std::int32_t position;  // of the record in the plan copy
    std::int16_t Num_Lieu;
    char name[24];  // Nom_Table, always NUL-terminated
};

// Rebuilds PLAN7.SORT from the published plan PLAN7.INF; absent afterwards
// when the plan is missing or lists no table. Always 1.
int _Liste_Table();
// Heap-sorts the listed records of `source` into `output`: 1 when an output
// was written, 0 when the source is missing, empty, lists no table, or the
// output could not be written whole (it is then removed).
int _Tri_Table(const std::string& source, const std::string& output);
// Order of two table names: their first 8 characters, '-' read as '.';
// names that both begin with a digit compare as numbers, others byte for byte.
int Comp_Table(const char* a, const char* b);
// Order of two entries: by Num_Lieu, then by Comp_Table on the names.
int compare_entries(const SortEntry& a, const SortEntry& b);

}  // namespace pocket
