// pocket-sim dining-room: the demo restaurant's service, played by its three
// waiters' handhelds against a running server. The handhelds connect, then
// one of them sends a transfer every few seconds, as a waiter does: guests
// seated (a table record and the table's file), an order (kitchen orders for
// each station, stock movements, the table updated), a bill (the receipt,
// the day's journals, sometimes a voided line or a stock control, the table
// freed and its file reset). Ctrl+C or SIGTERM disconnects them and ends.
#include "dining_room.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "destinations/ansi_text.h"
#include "platform/platform.h"
#include "pocket_sim.h"
#include "restaurant.h"
#include "shared/file_utils.h"
#include "shared/record_bytes.h"

namespace pocket::sim {
namespace {

using demo::Dish;
using demo::DemoTable;
using runtime::ansi_from_utf8;
using Bytes = std::vector<std::uint8_t>;

// This is the type that the C and C++ standards let a signal handler write. The handler does no
// more than set it; the loops below look at it between short sleeps.
volatile std::sig_atomic_t stop_requested = 0;
void on_stop(int) { stop_requested = 1; }

// How long the dining room waits for the server to make its exchange folder,
// and, at its end, to take the handhelds' last transfers.
constexpr int server_wait_seconds = 60;
// Counted for each handheld in turn, so the wait at the end can take this long several times over.
constexpr int last_transfer_wait_ms = 5000;

bool stdout_is_terminal() {
#ifdef _WIN32
    return ::_isatty(::_fileno(stdout)) != 0;
#else
    return ::isatty(STDOUT_FILENO) != 0;
#endif
}

// The result must fit in 31 characters, as strftime leaves the buffer's contents undefined when it
// does not. The longest format used here, "%d/%m/%Y %H:%M", gives 16.
std::string local_time(const char* format) {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, format, std::localtime(&now));
    return text;
}

std::string amount(double value) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// A line of a ticket: the text, then the amount at the right of 32 columns.
std::string ticket_line(const std::string& text, const std::string& right) {
    // "TOTAL" and "42.00" take 5 + 5 columns, so 22 spaces go between them. When the two together
    // reach 32 or more, one space still parts them and the line runs over. The text is measured as
    // UTF-8, so the change to the ANSI code page has to come after this call.
    const std::size_t width = 32;
    const std::size_t used = runtime::utf8_width(text) + right.size();
    return text + std::string(used < width ? width - used : 1, ' ') + right;
}

// The bytes start at zero, so fields that the caller does not write stay zero.
Bytes record_of(std::size_t size) { return Bytes(size, 0); }

// A table goes from free to seated to ordered and back to free with the bill; its stage alone
// decides what the next transfer for it is.
enum class Stage { free, seated, ordered };

struct Service {
    Stage stage = Stage::free;
    std::int16_t covers = 0;
    std::string waiter;
    std::string opened;
    // The keys point at the entries of demo::dishes, so a dish chosen twice raises one count
    // instead of making a second line.
    std::map<const Dish*, int> order;
};

struct Transfer {
    std::vector<std::pair<std::string, Bytes>> files;
    std::string summary;

    void add(std::string name, const std::string& text) { files.emplace_back(std::move(name), Bytes(text.begin(), text.end())); }
    void add(std::string name, Bytes bytes) { files.emplace_back(std::move(name), std::move(bytes)); }
};

// Holds the state of every table, under the same index as in demo::tables. Each action changes
// that state and builds the files that tell the server of it. The change is made before anything
// is sent and is not undone if sending fails, so the caller must stop at a failed transfer, as
// run_dining_room does.
class DiningRoom {
public:
    explicit DiningRoom(unsigned seed) : random_(seed) {
        // Starts the numbers from the clock, so that a run begun a second later starts 100 higher.
        // A time of 1700000123 leaves 123, and the first ticket is 12301. The largest start,
        // 999999900, still fits in 32 bits. The seed therefore fixes the random choices but not
        // the ticket numbers.
        ticket_ = static_cast<std::int32_t>(std::time(nullptr) % 10000000) * 100;
        for (std::size_t i = 0; i < demo::tables.size(); ++i) {
            if (!demo::busy_at_start(i)) continue;
            // Tables busy at the start have every seat taken and nothing ordered yet, so the first
            // thing that happens at one of them is an order.
            services_[i] = {Stage::seated, demo::tables[i].seats, std::string(demo::waiters[i % demo::waiters.size()]),
                            "12:00", {}};
        }
    }

    // The next thing a waiter does, at a table busy more often than not.
    Transfer next(std::size_t handheld) {
        std::vector<std::size_t> busy;
        std::vector<std::size_t> free;
        for (std::size_t i = 0; i < demo::tables.size(); ++i) {
            (services_[i].stage == Stage::free ? free : busy).push_back(i);
        }
        // When one list is empty the other is taken without a draw, so the chosen list has an
        // entry as long as there are tables, which pick needs.
        const bool take_busy = !busy.empty() && (free.empty() || chance(0.6));
        const std::vector<std::size_t>& choice = take_busy ? busy : free;
        const std::size_t table = choice[pick(choice.size())];
        const std::string handheld_number = std::to_string(handheld + 1);
        switch (services_[table].stage) {
        case Stage::free:
            // The waiter is settled here, from the handheld that seats the guests. Orders and
            // bills keep that name even when another handheld sends them.
            return seat(table, std::string(demo::waiters[handheld % demo::waiters.size()]), handheld_number);
        case Stage::seated:
            return take_order(table, handheld_number);
        case Stage::ordered:
            return bill(table, handheld_number);
        }
        return {};
    }

private:
    bool chance(double probability) { return std::uniform_real_distribution<double>(0, 1)(random_) < probability; }
    // Both ends of the range are included, hence the - 1. The count must be at least 1: 0 - 1
    // would wrap round to a huge number.
    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }

    std::string where(std::size_t table) const {
        const DemoTable& t = demo::tables[table];
        return "table " + std::string(t.name) + " (" + std::string(demo::place_name(t.place)) + ")";
    }

    // The table file's name: point, place and table.
    std::string table_file(std::size_t table, const char* extension) const {
        const DemoTable& t = demo::tables[table];
        return std::to_string(demo::point_number) + "-" + std::to_string(t.place) + "-" + std::string(t.name) + extension;
    }

    // Reads the table's state as it stands at the call, so the caller has to update the service
    // first.
    void add_table_record(Transfer& transfer, std::size_t table, const std::string& handheld_number) const {
        const Service& service = services_[table];
        // "XX" stands for the busy state in the server's language.
        const demo::TableState state{service.stage == Stage::free ? "" : "XX", service.covers, service.waiter,
                                     service.opened, local_time("%d/%m/%Y"), ""};
        const Table record = demo::table_record(demo::tables[table], state);
        transfer.add(handheld_number + "-" + std::string(demo::tables[table].name) + ".INF",
                     Bytes(record.bytes.begin(), record.bytes.end()));
    }

    std::string table_file_text(std::size_t table) const {
        const Service& service = services_[table];
        std::string text = "Table " + std::string(demo::tables[table].name) + ";" + std::to_string(service.covers) +
                           ";" + service.waiter + ";" + service.opened + "\r\n";
        for (const auto& [dish, count] : service.order) text += std::to_string(count) + ";" + std::string(dish->code) + "\r\n";
        return ansi_from_utf8(text);
    }

    Transfer seat(std::size_t table, std::string waiter, const std::string& handheld_number) {
        Service& service = services_[table];
        // With four seats pick gives 0 to 3, so one to four guests sit down. The new service is
        // stored before the record and the table's file are made, since both are read from it.
        service = {Stage::seated,
                   static_cast<std::int16_t>(1 + pick(static_cast<std::size_t>(demo::tables[table].seats))), waiter,
                   local_time("%H:%M"), {}};
        Transfer transfer;
        add_table_record(transfer, table, handheld_number);
        transfer.add(table_file(table, ".TAB"), table_file_text(table));
        transfer.summary = where(table) + ": " + std::to_string(service.covers) +
                           (service.covers == 1 ? " guest seated" : " guests seated");
        return transfer;
    }

    Transfer take_order(std::size_t table, const std::string& handheld_number) {
        Service& service = services_[table];
        // Adds one portion of a random dish of the course. Each course needs at least one dish in
        // demo::dishes, or pick would be asked to choose among none. A dish not ordered before
        // starts from 0.
        const auto add = [&](demo::Course course) {
            std::vector<const Dish*> choice;
            for (const Dish& dish : demo::dishes) {
                if (dish.course == course) choice.push_back(&dish);
            }
            ++service.order[choice[pick(choice.size())]];
        };
        for (int guest = 0; guest < service.covers; ++guest) {
            if (chance(0.5)) add(demo::Course::starter);
            // Every guest takes a main course, the other courses by chance, so four guests order 4
            // to 16 items. An order is thus never empty, and bill relies on that.
            add(demo::Course::main);
            if (chance(0.8)) add(demo::Course::drink);
            if (chance(0.3)) add(demo::Course::dessert);
        }
        service.stage = Stage::ordered;
        // One number serves all the files of this order; the bill later takes a new one.
        const std::int32_t ticket = ++ticket_;

        Transfer transfer;
        int items = 0;
        for (const demo::Station station : {demo::kitchen, demo::bar, demo::pastry}) {
            // Kitchen fonts: 6 bold, 2 the article, 7 notes in red, 5 the control line.
            std::string order = "\\6" + ansi_from_utf8("TABLE " + std::string(demo::tables[table].name) + " - " +
                                                        std::to_string(service.covers) + " covers") + "\r\n";
            bool any = false;
            // Each station gets the dishes that are its own. The heading is written before it is
            // known whether there are any; if there are none, the text is dropped and no file is
            // sent for that station.
            for (const auto& [dish, count] : service.order) {
                if (dish->station() != station) continue;
                any = true;
                order += "\\2" + std::to_string(count) + " x " + ansi_from_utf8(dish->name) + "\r\n";
                if (dish->course == demo::Course::main && chance(0.15)) order += "\\7   no salt, allergy\r\n";
            }
            if (!any) continue;
            order += "\\5" + ansi_from_utf8(local_time("%H:%M") + " " + service.waiter + " #" + std::to_string(ticket)) + "\r\n";
            transfer.add(std::to_string(station) + "-" + std::string(demo::tables[table].name) + "-" +
                             std::to_string(ticket) + ".CUI",
                         order);
        }
        Bytes movements;
        for (const auto& [dish, count] : service.order) {
            // One record of fixed size for each different dish, put one after the other: three
            // dishes make 3 x 234 = 702 bytes.
            Bytes record = record_of(234);
            write_text(record.data(), 85, 62, std::string(dish->code));
            write_int16(record.data(), 147, static_cast<std::int16_t>(count));
            movements.insert(movements.end(), record.begin(), record.end());
            // Counts portions, not dishes: two of one dish and one of another are three items.
            items += count;
        }
        transfer.add(std::to_string(ticket) + ".STO", movements);
        add_table_record(transfer, table, handheld_number);
        transfer.add(table_file(table, ".TAB"), table_file_text(table));
        transfer.summary = where(table) + ": " + std::to_string(items) + (items == 1 ? " item ordered" : " items ordered");
        return transfer;
    }

    Transfer bill(std::size_t table, const std::string& handheld_number) {
        Service& service = services_[table];
        const std::int32_t ticket = ++ticket_;
        const std::string day = local_time("%d-%m-%y");
        const std::string table_name(demo::tables[table].name);

        // Receipt fonts: 1 the title, 4 small print, 2 the articles, 3 the total.
        std::string receipt = "\\1" + std::string(demo::restaurant_name) + "\r\n";
        receipt += "\\4" + ansi_from_utf8(ticket_line("Table " + table_name + "  " + std::to_string(service.covers) + " covers",
                                                      service.waiter)) + "\r\n";
        receipt += "\\4" + ticket_line(local_time("%d/%m/%Y %H:%M"), "#" + std::to_string(ticket)) + "\r\n";
        double total = 0;
        Bytes lines;
        for (const auto& [dish, count] : service.order) {
            const double price = count * static_cast<double>(dish->price);
            total += price;
            // Padded first and converted afterwards, because ticket_line measures UTF-8.
            receipt += "\\2" + ansi_from_utf8(ticket_line(std::to_string(count) + " x " + std::string(dish->name), amount(price))) + "\r\n";
            // The fields written here partly adjoin: the name fills 0 to 20 and the ticket starts
            // at 21; the dish fills 79 to 119, the count 120 and 121, and the price starts at 122.
            // A changed length would run into the next field.
            Bytes line = record_of(654);
            write_text(line.data(), 0, 21, table_name);
            write_int32(line.data(), 21, ticket);
            write_text(line.data(), 79, 41, ansi_from_utf8(dish->name));
            write_int16(line.data(), 120, static_cast<std::int16_t>(count));
            write_float(line.data(), 122, static_cast<float>(price));
            line[621] = 1;
            lines.insert(lines.end(), line.begin(), line.end());
        }
        receipt += "\\3" + ticket_line("TOTAL", amount(total)) + "\r\n\\4Thank you for your visit!\r\n";

        Transfer transfer;
        transfer.add(std::to_string(demo::receipt_printer) + "-" + table_name + "-" +
                         std::to_string(demo::tables[table].place) + "-" + std::to_string(ticket) + ".TIC",
                     receipt);
        // The day's journals of one bill share this stem and differ in their extension, so the
        // ticket number ties them together.
        const std::string journal = handheld_number + "-" + day + "-" + std::to_string(ticket);
        Bytes sale = record_of(327);
        write_text(sale.data(), 0, 21, table_name);
        write_int32(sale.data(), 21, ticket);
        write_float(sale.data(), 25, static_cast<float>(total));
        write_text(sale.data(), 105, 31, ansi_from_utf8(service.waiter));
        sale[296] = 1;
        transfer.add(journal + ".JDC", sale);
        transfer.add(journal + ".LGN", lines);
        if (chance(0.15)) {  // a line the waiter took back before the bill
            // A record of its own layout: the ticket stands at 43 here, not at 21 as in the sale.
            // The voided line has no part in the total.
            Bytes voided = record_of(264);
            write_text(voided.data(), 0, 21, table_name);
            write_int32(voided.data(), 43, ticket);
            voided[112] = 1;
            transfer.add(journal + ".VOI", voided);
        }
        // Orders use up numbers from the same counter, so this is every fourth ticket number and
        // not every fourth bill.
        if (ticket % 4 == 0) {  // the stock of a dish counted at the pass
            Bytes control = record_of(234);
            // The order has at least one dish once the table's stage is ordered, so begin() points
            // at an entry.
            write_text(control.data(), 85, 62, std::string(service.order.begin()->first->code));
            transfer.add(std::to_string(ticket) + ".CTRL", control);
        }
        // Comes after the last use of the order and before the table record, which has to show the
        // table free, without covers or waiter. The summary below can use just the local values
        // and the table's name.
        service = {};
        add_table_record(transfer, table, handheld_number);
        transfer.add(table_file(table, ".RAZ"), std::string("RAZ\r\n"));
        transfer.summary = where(table) + ": paid " + amount(total) + ", ticket " + std::to_string(ticket);
        return transfer;
    }

    std::mt19937 random_;
    std::int32_t ticket_;
    std::array<Service, demo::tables.size()> services_{};
};

// On a terminal the escape goes back to the first column and clears the line; redirected output
// gets the plain text. The flush makes each line appear at once in a pipe or a log as well.
void say(const std::string& line) {
    // The server's status line may stand on the terminal's last line.
    std::printf("%s%s\n", stdout_is_terminal() ? "\r\033[K" : "", line.c_str());
    std::fflush(stdout);
}

bool write_bytes(const std::string& path, const Bytes& bytes) {
    std::FILE* file = platform().open_file(path, "wb");
    if (file == nullptr) return false;
    const bool written = platform().write_file(file, bytes.data(), bytes.size());
    // The file is closed even when the write failed, so closing stands first in the condition. A
    // failed close counts as a failure too, since buffered bytes may be written just then.
    return platform().close_file(file) && written;
}

// Waits a while, or less when asked to stop.
void pause(int milliseconds) {
    // Sleeps in steps of 100 ms, so a stop is noticed within about one step. The time is rounded
    // up: 250 ms becomes 300. Zero returns at once.
    for (int waited = 0; waited < milliseconds && stop_requested == 0; waited += 100) {
        platform().sleep_ms(100);
    }
}

int send_transfer(const std::string& data_dir, const std::string& work, std::size_t handheld, const Transfer& transfer) {
    std::vector<std::string> paths;
    int result = done;
    for (const auto& [name, bytes] : transfer.files) {
        // The path is noted before the file is written, so that a half-written file is deleted
        // below as well.
        paths.push_back(work + "/" + name);
        if (!write_bytes(paths.back(), bytes)) result = fail("cannot write %s", paths.back().c_str());
    }
    // Nothing is sent unless every file was written. The files are deleted as soon as send
    // returns, whatever its result, so send must be finished with them by then.
    if (result == done) result = send(data_dir, std::string(demo::handhelds[handheld]), paths);
    for (const std::string& path : paths) platform().delete_file(path);
    return result;
}

// A handheld is connected once the server has given it its copy of the plan,
// or the marker that there is none. A request the server clears as stale
// while it starts is made again.
bool connect(const std::string& data_dir, const std::string& handheld) {
    const std::string exchange = exchange_folder_of(data_dir) + "\\" + handheld;
    // 60 seconds in steps of 100 ms are 600 rounds. A request to stop ends the wait with false as
    // well, so the caller has to look at stop_requested to tell it from a server that does not
    // answer.
    for (int waited = 0; waited < server_wait_seconds * 1000 && stop_requested == 0; waited += 100) {
        if (FIL_Existe(exchange + ".INF") == 1 || FIL_Existe(exchange + ".NO") == 1) return true;
        // The first round makes the request; later ones leave it alone while it is still there.
        if (FIL_Existe(exchange + ".CXN") == 0 && drop_request(data_dir, handheld, ".CXN") != done) return false;
        platform().sleep_ms(100);
    }
    return false;
}

}  // namespace

int run_dining_room(const std::string& data_dir, const DiningRoomOptions& options) {
    // Cleared for a second run in the same process, which would otherwise end at once.
    stop_requested = 0;
    std::signal(SIGINT, on_stop);
    std::signal(SIGTERM, on_stop);

    const std::string exchange = exchange_folder_of(data_dir);
    for (int waited = 0; !platform().folder_exists(exchange); ++waited) {
        if (waited == 0) say("dining room: waiting for the server");
        // Here waited counts rounds and not milliseconds: 60 x 10 rounds of 100 ms are the 60
        // seconds.
        if (waited == server_wait_seconds * 10 || stop_requested != 0) return check_exchange(exchange);
        platform().sleep_ms(100);
    }
    // A working folder of its own, made anew: another dining room started in
    // the same second must not write into it, nor remove it when it leaves.
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    const std::string stem = "pocket-dining-room-" + std::to_string(std::time(nullptr)) + "-";
    std::filesystem::path work;
    for (int attempt = 0; work.empty(); ++attempt) {
        const std::filesystem::path candidate = temp / (stem + std::to_string(attempt));
        // create_directory answers false without an error when the folder exists already, and the
        // loop then tries the next number: with "-0" taken, "-1" is next. A real error ends the
        // run, so the loop cannot go on for ever.
        if (std::filesystem::create_directory(candidate, error)) work = candidate;
        if (error) return fail("cannot create the working folder %s", candidate.string().c_str());
    }

    for (std::string_view handheld : demo::handhelds) {
        if (!connect(data_dir, std::string(handheld))) {
            std::filesystem::remove_all(work, error);
            // Being asked to stop while connecting is a normal end; silence from the server is a
            // failure.
            return stop_requested != 0 ? done : fail("%s got no answer from the server", std::string(handheld).c_str());
        }
        say(local_time("%H:%M:%S") + "  " + std::string(handheld) + "  connected");
    }
    DiningRoom room(options.seed);
    int result = done;
    // A limit of 0 means no limit. The handhelds take turns: with three of them, transfer 3 comes
    // from the first again.
    for (int sent = 0; stop_requested == 0 && (options.transfers == 0 || sent < options.transfers); ++sent) {
        pause(options.every_ms);
        // The pause ends early on a stop, so without this check one more transfer would go out
        // after Ctrl+C.
        if (stop_requested != 0) break;
        const std::size_t handheld = static_cast<std::size_t>(sent) % demo::handhelds.size();
        const Transfer transfer = room.next(handheld);
        if (send_transfer(data_dir, work.string(), handheld, transfer) != done) {
            // Leaves the loop but not the function: the handhelds still disconnect and the working
            // folder is still removed.
            result = failed;
            break;
        }
        say(local_time("%H:%M:%S") + "  " + std::string(demo::handhelds[handheld]) + "  " + transfer.summary);
    }
    // A handheld leaves once the server has its last transfer: a transfer
    // taken after the disconnection would register the handheld again.
    for (std::string_view handheld : demo::handhelds) {
        const std::string transfer = exchange + "\\" + std::string(handheld) + ".TRF";
        // The wait also ends when the exchange folder has gone, since nobody is left to take the
        // transfer.
        for (int waited = 0; waited < last_transfer_wait_ms && platform().folder_exists(exchange) &&
                             FIL_Existe(transfer) == 1;
             waited += 100) {
            platform().sleep_ms(100);
        }
        // The result is not looked at: a request that cannot be made keeps neither the other
        // handhelds from leaving nor changes what the run returns.
        drop_request(data_dir, std::string(handheld), ".DXN");
    }
    std::filesystem::remove_all(work, error);
    say("dining room: the handhelds have left");
    return result;
}

}  // namespace pocket::sim
