// The table plan TBL\PLAN7.INF: the restaurant's open tables, a flat array of
// 619-byte table records without header, shared with the point-of-sale
// program (which writes it too) and published to the handhelds. A handheld
// sends the same record, one per file, when a waiter opens, changes or
// closes a table.
//
// The server reads only the fields it names below; every other byte of a
// record travels from the handheld to the plan as it came.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pocket {

// One field of the record: where it starts and how many bytes it takes.
struct TableField {
    std::size_t offset;
    std::size_t size;
};

struct Table {
    static constexpr std::size_t size = 619;

    // Texts are NUL-terminated within their width; 16-bit numbers are signed.
    static constexpr TableField Nom_Table{0, 21};  // an empty name marks a free slot
    static constexpr TableField Etat{21, 21};      // the state, as the user's language shows it
    static constexpr TableField Ident{168, 31};
    static constexpr TableField Statut{199, 2};  // -1 asks for the table's removal
    static constexpr TableField NbCouv{224, 2};
    static constexpr TableField Vendeur_Ouv{247, 31};
    static constexpr TableField Heure_Ouverture{336, 6};
    static constexpr TableField Date_Ouverture{342, 11};
    static constexpr TableField Num_Point{372, 2};
    static constexpr TableField Nom_Point{374, 21};
    static constexpr TableField Num_Lieu{395, 2};
    static constexpr TableField Nom_Lieu{397, 21};
    // An amount (32-bit float) the server only writes to its trace.
    static constexpr TableField amount{484, 4};
    static constexpr TableField Monnaie{601, 7};
    static constexpr TableField Monnaie2{608, 7};

    std::array<std::uint8_t, size> bytes{};

    std::string text(TableField field) const;
    void set_text(TableField field, const std::string& value);
    std::int16_t number(TableField field) const;
    void set_number(TableField field, std::int16_t value);
    float real(TableField field) const;
    bool free_slot() const { return bytes[Nom_Table.offset] == 0; }
};

// Every field of the record in order, the unnamed ones (carried unchanged)
// included: each begins where the one before ends, and the last ends at 619.
inline constexpr TableField table_layout[] = {
    Table::Nom_Table, Table::Etat,      {42, 2},           {44, 11},          {55, 41},
    {96, 41},         {137, 31},        Table::Ident,      Table::Statut,     {201, 2},
    {203, 21},        Table::NbCouv,    {226, 21},         Table::Vendeur_Ouv, {278, 21},
    {299, 31},        {330, 2},         {332, 2},          {334, 2},          Table::Heure_Ouverture,
    Table::Date_Ouverture, {353, 6},    {359, 11},         {370, 2},          Table::Num_Point,
    Table::Nom_Point, Table::Num_Lieu,  Table::Nom_Lieu,   {418, 21},         {439, 4},
    {443, 2},         {445, 31},        {476, 4},          {480, 4},          Table::amount,
    {488, 21},        {509, 21},        {530, 21},         {551, 21},         {572, 4},
    {576, 4},         {580, 21},        Table::Monnaie,    Table::Monnaie2,   {615, 4},
};

constexpr bool fields_follow_one_another() {
    std::size_t end = 0;
    for (const TableField& field : table_layout) {
        if (field.offset != end) return false;
        end = field.offset + field.size;
    }
    return end == Table::size;
}
static_assert(fields_follow_one_another());
static_assert(sizeof(Table) == Table::size);

// Same table: equal Num_Point, equal Num_Lieu, and Nom_Table equal when the
// letters A to Z are compared without regard to case.
bool same_table(const Table& a, const Table& b);

// The plan and its folder under the data directory.
std::string table_folder();
std::string table_plan_path();

// Reads the next whole record of a stream; false at the end (a trailing
// partial record is not one) or where the read fell short.
bool read_table(std::FILE* file, Table& record);

// A plan's bytes, read whole under the table-folder token: how many whole
// records they hold, and the record at a position.
std::int32_t table_count(const std::vector<std::uint8_t>& plan);
Table table_at(const std::vector<std::uint8_t>& plan, std::int32_t position);

// Position (from 0) of the first record of the plan whose Nom_Table equals
// the record's byte for byte; -1 when the plan holds none.
std::int32_t _Check_Table(const std::vector<std::uint8_t>& plan, const Table& record);
// Position of the first free slot; -1 when the plan has none.
std::int32_t Cherche_Place(const std::vector<std::uint8_t>& plan);

}  // namespace pocket
