#include "handheld/connections.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "handheld/archive.h"
#include "handheld/handheld_name.h"
#include "handheld/intake.h"
#include "handheld/plan_copies.h"
#include "installation/message_texts.h"
#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/record_bytes.h"
#include "window/window_commands.h"

namespace pocket {

std::int32_t NbConnecte = 0;

namespace {

// The slots MAC_Adress1 to MAC_Adress10; an empty text marks a free slot.
using Slot = std::array<char, registry_name_width>;
std::array<Slot, registry_slot_count> MAC_Adress{};

// A handheld name the intake could keep whole: a longer one could never match
// the name the intake takes from its transfers.
static_assert(handheld_name_limit < registry_name_width);

using StationNumber = std::array<std::uint8_t, station_number_size>;
static_assert(sizeof(StationNumber) == sizeof(std::int32_t));

bool slot_free(const Slot& slot) { return slot[0] == '\0'; }

bool slot_holds(const Slot& slot, const std::string& name) {
    return std::strncmp(slot.data(), name.c_str(), registry_name_width) == 0;
}

std::string counter_path() { return data_directory() + station_counter_name; }

// Requests handled once that could not be deleted (held open, read-only, a
// folder of that name): passed over from then on, so that they hold up no
// request behind them.
std::vector<std::string> undeletable_requests;

std::vector<std::string>::iterator find_undeletable(const std::string& request) {
    return std::find_if(undeletable_requests.begin(), undeletable_requests.end(),
                        [&](const std::string& name) { return equal_fold_case(name, request); });
}

// The first request of the exchange folder matching the pattern that is not
// passed over, "" when there is none; further requests wait for later passes.
// A request passed over is tried for deletion again, and goes once it can.
std::string next_request(const char* pattern) {
    const auto search = find_files(exchange_path(pattern));
    if (!search) return std::string();
    do {
        const std::string request = search->name();
        const auto passed_over = find_undeletable(request);
        if (passed_over == undeletable_requests.end()) return request;
        if (FIL_Des(exchange_path(request)) == 0) undeletable_requests.erase(passed_over);
    } while (search->next());
    return std::string();
}

// Deletes a handled request by the name it was found under.
void remove_request(const std::string& request) {
    if (FIL_Des(exchange_path(request)) == 0) return;
    TRACE(BUG, "  %s cannot be deleted: passed over from now on", request.c_str());
    undeletable_requests.push_back(request);
}

StationNumber number_bytes(std::int32_t value) {
    StationNumber bytes;
    write_int32(bytes.data(), 0, value);
    return bytes;
}

// A counter that is not written whole would hand the same station number out
// again: the write is waited for until it is in place.
void write_counter(std::int32_t value) {
    const StationNumber bytes = number_bytes(value);
    write_whole_file(counter_path(), bytes.data(), bytes.size());
    TRACE(BUG, "  %s=%ld", station_counter_name, static_cast<long>(value));
}

// The counter starts at 1 when there is none; one that another run or
// program made meanwhile is kept.
void make_missing_counter() {
    const StationNumber first = number_bytes(1);
    if (FIL_Existe(counter_path()) == 0 && create_missing_file(counter_path(), first.data(), first.size())) {
        TRACE(BUG, "  %s=1", station_counter_name);
    }
}

// The counter is shared with every run of the server: while it cannot be
// opened, the wait runs the network check. A counter too short to hold a
// number counts as a new one.
std::int32_t read_counter() {
    const auto bytes = read_shared_file(counter_path(), sizeof(StationNumber));
    if (!bytes || bytes->size() != sizeof(StationNumber)) {
        TRACE(BUG, "  %s holds %d bytes: taken as 1", station_counter_name, bytes ? static_cast<int>(bytes->size()) : -1);
        return 1;
    }
    return read_int32(bytes->data(), 0);
}

}  // namespace

void _Init_Connexions() {
    TRACE(BUG, "==>_Init_Connexions()");
    for (Slot& slot : MAC_Adress) slot.fill('\0');
    NbConnecte = 0;
    undeletable_requests.clear();
}

void _Scan_Connect_Pocket() {
    const std::string request = next_request("*.CXN");
    if (request.empty()) return;
    const std::string name = handheld_name_of(request);
    TRACE(BUG, "==>_Scan_Connect_Pocket()");
    TRACE(BUG, "  request=%s name=%s", request.c_str(), name.c_str());
    // A refused handheld gets neither a folder nor a station number. The
    // request goes by the name it was found under: one whose base name holds
    // a second dot is not the name + ".CXN" that the refusal removes.
    if (!is_handheld_name(name)) {
        _Msg_Pocket_Notallowed(name, 0);
        remove_request(request);
        return;
    }
    ensure_folder(exchange_path(name));
    make_missing_counter();
    const std::string station_path = data_directory() + name + ".pkt";
    if (FIL_Existe(station_path) == 0) Make_Chrono_Pocket(station_path);
    if (_Check_Autorisation_Connexion(name, 0) == 1) {
        TRACE(BUG, "  already registered");
        remove_request(request);
        return;
    }
    _Autorise_Connexion(name);
    if (FIL_Existe(exchange_path("PLAN7.INF")) == 1) Make_Plan_Pkt();
    remove_request(request);
    plan_check();
}

void _Scan_DeConnect_Pocket() {
    const std::string request = next_request("*.DXN");
    if (request.empty()) return;
    const std::string name = handheld_name_of(request);
    TRACE(BUG, "==>_Scan_DeConnect_Pocket()");
    TRACE(BUG, "  request=%s name=%s", request.c_str(), name.c_str());
    if (is_handheld_name(name)) ensure_folder(exchange_path(name));
    _Deconnexion_Pocket(name);
    remove_request(request);
}

int _Check_Autorisation_Connexion(const std::string& name, int option) {
    TRACE(BUG, "==>_Check_Autorisation_Connexion(%s,%d)", name.c_str(), option);
    if (!is_handheld_name(name)) return 0;
    for (const Slot& slot : MAC_Adress) {
        if (slot_holds(slot, name)) return 1;
    }
    return option == 1 ? _Autorise_Connexion(name) : 0;
}

int _Autorise_Connexion(const std::string& name) {
    TRACE(BUG, "==>_Autorise_Connexion(%s)", name.c_str());
    if (!is_handheld_name(name)) return 0;
    std::int32_t occupied = 0;
    for (const Slot& slot : MAC_Adress) {
        if (!slot_free(slot)) ++occupied;
    }
    NbConnecte = occupied + 1;
    for (Slot& slot : MAC_Adress) {
        if (slot_free(slot)) {
            std::memcpy(slot.data(), name.c_str(), name.size() + 1);
            break;
        }
    }
    TRACE(BUG, "  NbConnecte=%ld", static_cast<long>(NbConnecte));
    show_connected_count();
    return 1;
}

void _Deconnexion_Pocket(const std::string& name) {
    TRACE(BUG, "==>_Deconnexion_Pocket(%s)", name.c_str());
    if (name.empty()) return;
    for (Slot& slot : MAC_Adress) {
        if (slot_holds(slot, name)) {
            slot.fill('\0');
            --NbConnecte;
            break;
        }
    }
    if (NbConnecte < 1) NbConnecte = 0;
    TRACE(BUG, "  NbConnecte=%ld", static_cast<long>(NbConnecte));
    show_connected_count();
}

void _Msg_Pocket_Notallowed(const std::string& name, int option) {
    TRACE(BUG, "==>_Msg_Pocket_Notallowed(%s,%d)", name.c_str(), option);
    // No reply to a name that would make the reply's file name a device.
    if (option == 0 && is_safe_entry_name((name + ".NOC").c_str())) {
        ensure_folder(exchange_folder());
        write_marker_file(exchange_path(name + ".NOC"));
    }
    FIL_Des(exchange_path(name + ".PKT"));
    FIL_Des(exchange_path(name + ".CXN"));
}

void Make_Chrono_Pocket(const std::string& path) {
    TRACE(BUG, "==>Make_Chrono_Pocket(%s)", path.c_str());
    make_missing_counter();
    const std::int32_t number = read_counter();
    if (number == std::numeric_limits<std::int32_t>::max()) {
        TRACE(BUG, "  %s is at its last number: none given", station_counter_name);
        return;
    }
    // The counter moves on before the number is given: a kill between the
    // two writes skips a number, where the other order would give it to two
    // handhelds.
    write_counter(number + 1);
    const StationNumber bytes = number_bytes(number);
    if (!create_missing_file(path, bytes.data(), bytes.size())) {
        TRACE(BUG, "  %s already there: number %ld not given", path.c_str(), static_cast<long>(number));
        return;
    }
    TRACE(BUG, "  number=%ld", static_cast<long>(number));
}

std::array<std::string, registry_slot_count> registered_handhelds() {
    std::array<std::string, registry_slot_count> names;
    for (std::size_t i = 0; i < registry_slot_count; ++i) names[i] = MAC_Adress[i].data();
    return names;
}

void show_connected_count() {
    const std::string text = std::string(_Texte(2349)) + " " + std::to_string(NbConnecte);
    _Affiche_Chaine("CONNECTE", "%s", text);
}

}  // namespace pocket
