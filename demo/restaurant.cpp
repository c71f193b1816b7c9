/*
 * Turns a table of the demo and its momentary state into a record of the table plan: names and
 * numbers come from the constants of the demo, what changes during service from the given state,
 * and the state's UTF-8 texts are converted on the way.
 */
#include "restaurant.h"

#include <algorithm>

#include "destinations/ansi_text.h"

namespace pocket::demo {

using runtime::ansi_from_utf8;

std::string_view place_name(std::int16_t place) {
    const auto found = std::ranges::find(places, place, &Place::number);
    // A number without a place gives an empty name, which table_record() passes on as it is.
    return found == places.end() ? std::string_view() : found->name;
}

Table table_record(const DemoTable& table, const TableState& state) {
    Table record;
    record.set_text(Table::Nom_Table, std::string(table.name));
    record.set_text(Table::Etat, ansi_from_utf8(state.state));
    record.set_text(Table::Ident, "T" + std::string(table.name));
    record.set_number(Table::NbCouv, state.covers);
    record.set_text(Table::Vendeur_Ouv, ansi_from_utf8(state.waiter));
    record.set_text(Table::Heure_Ouverture, state.opened_time);
    record.set_text(Table::Date_Ouverture, state.opened_date);
    record.set_number(Table::Num_Point, point_number);
    record.set_text(Table::Nom_Point, std::string(point_name));
    record.set_number(Table::Num_Lieu, table.place);
    record.set_text(Table::Nom_Lieu, std::string(place_name(table.place)));
    record.set_text(Table::Monnaie, ansi_from_utf8(state.currency));
    return record;
}

}  // namespace pocket::demo
