// The demo restaurant: its places and tables, its menu and kitchen stations,
// its waiters and their handhelds. The installation generator lays the
// point-of-sale files out from it, and pocket-sim's dining room plays its
// service, so that both speak of the same tables and dishes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tables/table_plan.h"

namespace pocket::demo {

struct Place {
    std::int16_t number;  // Num_Lieu
    std::string_view name;
};

struct DemoTable {
    std::string_view name;  // Nom_Table: no '-', which separates the parts of a file name
    std::int16_t place;
    std::int16_t seats;
};

// Kitchen stations, as the parameter file numbers them.
enum Station : int { kitchen = 1, bar = 2, pastry = 3 };

enum class Course { starter, main, drink, dessert };

struct Dish {
    std::string_view code;  // the stock key
    std::string_view name;  // UTF-8
    float price;
    Course course;

    Station station() const {
        return course == Course::drink ? bar : course == Course::dessert ? pastry : kitchen;
    }
};

inline constexpr std::int16_t point_number = 1;
inline constexpr std::string_view point_name = "Restaurant";
inline constexpr std::string_view restaurant_name = "THE DEMO BISTRO";

inline constexpr std::array<Place, 3> places = {{{1, "Dining room"}, {2, "Terrace"}, {3, "Bar"}}};

inline constexpr std::array<DemoTable, 20> tables = {{
    {"1", 1, 2},  {"2", 1, 2},  {"3", 1, 4},  {"4", 1, 4},  {"5", 1, 4},  {"6", 1, 6},  {"7", 1, 6},
    {"8", 1, 2},  {"9", 1, 4},  {"10", 1, 8}, {"11", 1, 4}, {"12", 1, 2}, {"T1", 2, 2}, {"T2", 2, 2},
    {"T3", 2, 4}, {"T4", 2, 4}, {"T5", 2, 6}, {"T6", 2, 4}, {"B1", 3, 2}, {"B2", 3, 3},
}};

inline constexpr std::array<Dish, 14> dishes = {{
    {"SOUP", "Onion soup", 7.50f, Course::starter},
    {"SALAD", "Goat cheese salad", 9.00f, Course::starter},
    {"TERRINE", "Country terrine", 8.50f, Course::starter},
    {"STEAK", "Steak and fries", 19.50f, Course::main},
    {"SALMON", "Grilled salmon", 21.00f, Course::main},
    {"RISOTTO", "Mushroom risotto", 16.50f, Course::main},
    {"DUCK", "Duck confit", 22.00f, Course::main},
    {"WATER", "Sparkling water", 3.50f, Course::drink},
    {"WINE", "Glass of red wine", 6.00f, Course::drink},
    {"BEER", "Draft beer", 5.50f, Course::drink},
    {"COFFEE", "Espresso", 2.50f, Course::drink},
    {"CREME", "Crème brûlée", 7.00f, Course::dessert},
    {"TART", "Lemon tart", 6.50f, Course::dessert},
    {"MOUSSE", "Chocolate mousse", 6.50f, Course::dessert},
}};

inline constexpr std::array<std::string_view, 3> waiters = {"Alice", "Bruno", "Chloé"};
// Network addresses of the waiters' handhelds, their names in the exchange folder.
inline constexpr std::array<std::string_view, 3> handhelds = {"00D0C9A1B201", "00D0C9A1B202", "00D0C9A1B203"};

// The printers of IMPRIM5.DAT, in their order: receipts print on printer 0.
inline constexpr std::array<std::string_view, 3> printer_names = {"Receipt", "Kitchen", "Bar"};
inline constexpr int receipt_printer = 0;

std::string_view place_name(std::int16_t place);

// A third of the tables have guests when the demo starts.
inline bool busy_at_start(std::size_t table_index) { return table_index % 3 == 0; }

// A table record as the point-of-sale program and the handhelds write it.
// Texts are given in UTF-8 and stored in the Windows code page; an empty
// state and no covers mark a free table.
struct TableState {
    std::string state;
    std::int16_t covers = 0;
    std::string waiter;
    std::string opened_time;  // HH:MM
    std::string opened_date;  // DD/MM/YYYY
    std::string currency;
};
Table table_record(const DemoTable& table, const TableState& state);

}  // namespace pocket::demo
