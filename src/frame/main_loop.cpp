#include "frame/main_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/message_texts.h"
#include "frame/parameter_file.h"
#include "frame/received_files.h"
#include "frame/startup.h"
#include "frame/trace.h"
#include "handheld/archive.h"
#include "handheld/connections.h"
#include "handheld/data_distribution.h"
#include "handheld/handheld_name.h"
#include "handheld/intake.h"
#include "handheld/plan_copies.h"
#include "handheld/rejected.h"
#include "handheld/settling.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/undo_marker.h"
#include "window/runtime_host.h"
#include "window/window_commands.h"

namespace pocket {

namespace {

// Transient files of the exchange folder, cleared when the loop starts and
// when it ends normally. Transfers (*.TRF) are not among them: a transfer
// waiting there holds what a handheld has finished sending, and is taken in
// by the next passes or the next run.
const char* const start_patterns[] = {"*.CXN",  "*.DXN", "*.TMP", "*.INF", "*.NO",  "*.SORT",
                                      "*.SND", "*.PING", "*.PKT", "*.NEW", "*.JTN"};
const char* const end_patterns[] = {"*.CXN",  "*.DXN", "*.TMP", "*.INF", "*.NO",  "*.SORT", "*.SND",
                                    "*.PING", "*.LOG", "*.PKT", "*.NEW", "*.JTN"};

std::string tell_tale_path() { return exchange_path("Mouchard.txt"); }

// What the handhelds drop into the exchange folder for a pass to take.
const std::vector<std::string> arrival_patterns = {"*.TRF", "*.CXN", "*.DXN"};

// The watch that ends the idle pause when a handheld drops something; none
// where the system cannot watch the exchange folder (some network shares).
std::unique_ptr<FolderWatch> arrivals;
// The exchange folder could be watched at the start: a watch lost since
// (the folder gone with the network) is made again once it can be.
bool arrivals_watched = false;

void watch_for_arrivals() {
    arrivals = platform().watch_folder(exchange_folder(), arrival_patterns);
    TRACE(GCH, "  arrivals in %s %s", exchange_folder().c_str(), arrivals ? "watched" : "not watched");
}

// The pause of a pass without a transfer: 500 milliseconds, ended as soon as
// a transfer or a request arrives, and no longer than a transfer already
// seen needs to have been quiet. An idle server still passes at most once
// every 500 milliseconds: its own changes never end the pause.
void pause_until_arrival() {
    std::uint64_t pause = idle_pass_pause_ms;
    if (const auto settling = next_transfer_settles_in()) pause = std::min(pause, *settling);
    if (!arrivals && arrivals_watched) watch_for_arrivals();
    if (arrivals && arrivals->wait(static_cast<std::uint32_t>(pause)) != FolderWatch::Wake::lost) return;
    if (arrivals) {
        TRACE(GCH, "  the watch on %s is lost: the pause is timed", exchange_folder().c_str());
        arrivals.reset();
    }
    platform().sleep_ms(static_cast<std::uint32_t>(pause));
}

void show_version() {
    char text[160];
    std::snprintf(text, sizeof text, "%s %3.2f %s", _Texte(76), static_cast<double>(server_version), build_suffix);
    _Affiche_Chaine("VERSION", "%s", text);
}

// The handle is taken from the integer result: a single-precision real holds
// 24 bits, too few for a window handle, and would minimise another window or
// none.
void minimise_status_window() {
    _Commande("HANDLE");
    const auto handle = static_cast<std::intptr_t>(window_results.WDEntier);
    _Attend_Saisie("NONBLOCANT");
    platform().minimise_window(handle);
}

// A run killed after unpacking a transfer, before handing its files on,
// left them in the handheld's folder. They are handed on now, not at that
// handheld's next transfer, which may come hours later: a kitchen order
// must not wait for it. The processed-files log then holds their names, so
// that the same files unpacked again from a transfer that was not yet
// deleted are not printed or counted twice.
void hand_on_files_left_in_handheld_folders(KeptBackWork& kept_back) {
    const auto search = find_files(exchange_path("*"));
    if (!search) return;
    do {
        const std::string name = search->name();
        if (!is_handheld_name(name) || !platform().folder_exists(exchange_path(name))) continue;
        TRACE(BUG, "  files left for %s handed on", name.c_str());
        POCKET_ENCOURS = name;
        hand_on_received_files();
        kept_back.note(name);
    } while (search->next());
    POCKET_ENCOURS.clear();
}

// At a normal end the exchange folder loses its transient files, but not a
// blacklist that still names a transfer which could not be deleted: the
// next run would unpack that transfer once more.
void clear_exchange_folder_at_end() {
    const bool blacklist_kept = prune_blacklist();
    for (const char* pattern : end_patterns) {
        if (!blacklist_kept || std::strcmp(pattern, "*.LOG") != 0) {
            FIL_DelAll(exchange_folder(), pattern);
            continue;
        }
        const auto search = find_files(exchange_path(pattern));
        if (!search) continue;
        do {
            if (!equal_fold_case(search->name(), blacklist_name)) FIL_Des(exchange_path(search->name()));
        } while (search->next());
    }
}

void prepare(KeptBackWork& kept_back) {
    _Check_Mouchard();
    ensure_folder(exchange_folder());
    _Ouvre("DESKTOP", 0, 0);
    FIL_Des(exchange_path("Log_Pocket.log"));
    for (const char* pattern : start_patterns) FIL_DelAll(exchange_folder(), pattern);
    // Entries a killed unpacking left half-staged; their transfer is still
    // in the folder and is unpacked again.
    clear_unpack_staging();
    // Files a killed run left half written under their pending name.
    FIL_DelAll(exchange_folder(), std::string("*") + pending_suffix);
    FIL_Des(exchange_path("DAT.SND"));
    FIL_Des(exchange_path("CARTES.SND"));
    Copy_dat();
    Copy_Cartes();
    _Init_Connexions();
    show_version();
    show_connected_count();
    minimise_status_window();
    // A change cut off by a kill is taken back or found complete first: the
    // handhelds are then shown the plan as it stands, never a record that is
    // being put back, and the files handed on next find the plan, the
    // journals and the stock as they were.
    watch_for_arrivals();
    arrivals_watched = arrivals != nullptr;
    recover_interrupted_change(reject_file);
    publish_plan_at_start();
    hand_on_files_left_in_handheld_folders(kept_back);
}

void pass_without_transfer() {
    pause_until_arrival();
    plan_check();
    plan_refresh(true);
}

void pass_with_transfer(KeptBackWork& kept_back) {
    marker_step();
    delete_empty_published_plan();
    plan_refresh(false);
    UnPack();
    hand_on_received_files();
    kept_back.note(POCKET_ENCOURS);
}

}  // namespace

void _Check_Mouchard() {
    TRACE(GCH, "@@@_Check_Mouchard()");
    ensure_folder(exchange_folder());
    write_marker_file(tell_tale_path());
    platform().sleep_ms(single_instance_wait_ms);
    if (FIL_Existe(tell_tale_path()) == 0) {
        TRACE(GCH, "  another server runs on %s", exchange_folder().c_str());
        std::exit(1);
    }
}

void Boucle_Impression() {
    TRACE(GCH, "@@@Boucle_Impression()");
    KeptBackWork kept_back;
    prepare(kept_back);
    for (;;) {
        _Attend_Saisie("NONBLOCANT");
        if (FIL_Existe(tell_tale_path()) == 1) FIL_Des(tell_tale_path());
        if (_Evenement("ESC") == 1) break;
        _Scan_Connect_Pocket();
        _Scan_DeConnect_Pocket();
        TRACE(VEN, "  scanning %s for transfers", exchange_folder().c_str());
        if (_Scan_Receive_Pocket() == 1) {
            pass_with_transfer(kept_back);
        } else {
            pass_without_transfer();
        }
        kept_back.retry_due();
    }
    Ferme();
    clear_exchange_folder_at_end();
}

}  // namespace pocket
