#include "frame/main_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/received_files.h"
#include "frame/startup.h"
#include "frame/status_page.h"
#include "handheld/archive.h"
#include "handheld/connections.h"
#include "handheld/data_distribution.h"
#include "handheld/handheld_name.h"
#include "handheld/intake.h"
#include "handheld/plan_copies.h"
#include "handheld/rejected.h"
#include "handheld/settling.h"
#include "installation/message_texts.h"
#include "installation/network.h"
#include "installation/parameter_file.h"
#include "installation/trace.h"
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

bool tell_tale_held_elsewhere() {
    const GuardedOpen look = platform().hold_file(tell_tale_path());
    if (look.stream != nullptr) platform().close_file(look.stream);
    return look.answer == OpenAnswer::held;
}

// Writes the tell-tale file: false when another server holds it, which then
// cannot be replaced. The write is tried once at a time, so that a hold
// taken meanwhile is found by the next look rather than waited for.
bool write_tell_tale() {
    for (;;) {
        if (tell_tale_held_elsewhere()) return false;
        PendingFile file = PendingFile::attempt(tell_tale_path());
        if (file.stream() != nullptr && file.write("JETON", 5) && file.close()) return true;
        TRACE(GCH, "  %s cannot be written yet", tell_tale_path().c_str());
        _Network();
        platform().sleep_ms(open_retry_pause_ms);
    }
}

// At a normal end the server's tell-tale file goes, as it goes at the first
// pass of a server that could not hold it.
void release_tell_tale(TellTale own) {
    if (own.held == nullptr) return;
    const bool is_own = platform().file_identity(tell_tale_path()) == own.identity;
    platform().close_file(std::exchange(own.held, nullptr));
    if (is_own) FIL_Des(tell_tale_path());
}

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
        hand_on_received_files({name, ""});
        kept_back.note(name);
    } while (search->next());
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

// Folders where the server writes files under their pending name, as
// relative names in the data directory; a kill leaves a half-written one
// behind, which no search takes for a file of its own but which would stay
// for good. The table files' folders (TBL\PT...) and the rejected files'
// (Rejected\<handheld> in the server's folder) are searched for.
const char* const pending_file_folders[] = {"",   "Pocket", "TBL", "_Receive_Pocket", "_Receive_Pocket\\Data",
                                            "_Receive_Pocket\\MNU", "_Receive_Pocket\\Tmp"};

void delete_pending_files_in_subfolders(const std::string& folder, const std::string& pattern) {
    const auto search = find_files(folder + "\\" + pattern);
    if (!search) return;
    do {
        const std::string subfolder = folder + "\\" + search->name();
        if (platform().folder_exists(subfolder)) FIL_DelAll(subfolder, std::string("*") + pending_suffix);
    } while (search->next());
}

void delete_pending_files_left_by_a_kill() {
    for (const char* folder : pending_file_folders) {
        FIL_DelAll(data_directory() + folder, std::string("*") + pending_suffix);
    }
    delete_pending_files_in_subfolders(data_directory() + "TBL", "PT*");
    FIL_DelAll(".", std::string("*") + pending_suffix);
    delete_pending_files_in_subfolders(rejected_folder_name, "*");
}

TellTale prepare(KeptBackWork& kept_back) {
    TellTale tell_tale = _Check_Mouchard();
    ensure_folder(exchange_folder());
    _Ouvre("DESKTOP", 0, 0);
    FIL_Des(exchange_path("Log_Pocket.log"));
    for (const char* pattern : start_patterns) FIL_DelAll(exchange_folder(), pattern);
    // Entries a killed unpacking left half-staged; their transfer is still
    // in the folder and is unpacked again.
    clear_unpack_staging();
    delete_pending_files_left_by_a_kill();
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
    return tell_tale;
}

void pass_without_transfer(PublicationWatch& publication) {
    // A table a handheld changed in the last pass reaches the others' copies
    // now, not after a pause.
    if (!plan_change_waiting()) pause_until_arrival();
    plan_check(&publication);
    plan_refresh(true);
}

void pass_with_transfer(const HandheldFiles& taken, KeptBackWork& kept_back) {
    marker_step();
    delete_empty_published_plan();
    plan_refresh(false);
    UnPack(taken);
    hand_on_received_files(taken);
    kept_back.note(taken.handheld);
}

}  // namespace

TellTale::TellTale(TellTale&& other) noexcept
    : held(std::exchange(other.held, nullptr)), identity(std::move(other.identity)) {}

TellTale::~TellTale() {
    if (held != nullptr) platform().close_file(held);
}

TellTale _Check_Mouchard() {
    TRACE(GCH, "@@@_Check_Mouchard()");
    ensure_folder(exchange_folder());
    for (;;) {
        const bool written = write_tell_tale();
        platform().sleep_ms(single_instance_wait_ms);
        // A running server deletes the file a new one wrote, or holds it for
        // good; an antivirus scanning it holds it for a moment only, and the
        // check starts over.
        const bool another_runs = written ? FIL_Existe(tell_tale_path()) == 0 : tell_tale_held_elsewhere();
        if (another_runs) {
            TRACE(GCH, "  another server runs on %s", exchange_folder().c_str());
            std::exit(1);
        }
        if (written) break;
    }
    TellTale own;
    const GuardedOpen held = platform().hold_file(tell_tale_path());
    if (held.answer != OpenAnswer::opened) {
        TRACE(GCH, "  %s cannot be held: the deletes alone keep a second server out", tell_tale_path().c_str());
        return own;
    }
    own.identity = platform().file_identity(tell_tale_path());
    if (!own.identity || !own.identity->tells_apart()) {
        // Without knowing it again, each pass would take it for another
        // server's, or another server's for it.
        TRACE(GCH, "  %s cannot be told apart: not held", tell_tale_path().c_str());
        own.identity.reset();
        platform().close_file(held.stream);
        return own;
    }
    own.held = held.stream;
    return own;
}

void delete_other_tell_tale(const TellTale& own) {
    if (FIL_Existe(tell_tale_path()) == 0) return;
    if (own.identity && platform().file_identity(tell_tale_path()) == own.identity) return;
    FIL_Des(tell_tale_path());
}

void Boucle_Impression() {
    TRACE(GCH, "@@@Boucle_Impression()");
    KeptBackWork kept_back;
    TellTale tell_tale = prepare(kept_back);
    StatusPage status_page = StatusPage::start();
    PublicationWatch publication;
    for (;;) {
        _Attend_Saisie("NONBLOCANT");
        delete_other_tell_tale(tell_tale);
        if (_Evenement("ESC") == 1) break;
        _Scan_Connect_Pocket();
        _Scan_DeConnect_Pocket();
        TRACE(VEN, "  scanning %s for transfers", exchange_folder().c_str());
        HandheldFiles taken;
        if (_Scan_Receive_Pocket(taken) == 1) {
            pass_with_transfer(taken, kept_back);
            status_page.transfer_taken(taken.handheld);
        } else {
            pass_without_transfer(publication);
        }
        kept_back.retry_due();
        status_page.pass_ended(kept_back);
    }
    Ferme();
    clear_exchange_folder_at_end();
    release_tell_tale(std::move(tell_tale));
}

}  // namespace pocket
