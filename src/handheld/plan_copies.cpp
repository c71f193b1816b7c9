#include "handheld/plan_copies.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handheld/connections.h"
#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/token_lock.h"
#include "tables/table_list.h"
#include "tables/table_plan.h"

namespace pocket {

namespace {

std::string published_plan() { return exchange_path(published_plan_name); }
std::string published_list() { return exchange_path(published_list_name); }
std::string staged_plan() { return exchange_path(staged_plan_name); }
std::string no_plan_marker() { return exchange_path(no_plan_marker_name); }

// The handhelds of the registry's slots, slot 1 first; a handheld accepted
// without a slot gets no copies.
template <typename Work>
void for_each_registered(Work work) {
    for (const std::string& name : registered_handhelds()) {
        if (!name.empty()) work(exchange_path(name));
    }
}

// Renews a handheld's copy: false when it could not be made. A missing
// source makes none and leaves the copy as it is; a copy that cannot be made
// leaves none, so that the next plan check makes it again rather than let
// the handheld keep an old one. The published plan and the no-plan marker
// it is made from are its source after a power cut too.
bool renew_copy(const std::string& source, const std::string& copy) {
    if (FIL_Existe(source) == 0) return false;
    if (copy_into_place(source, copy, Push::left_to_cache) == 0) return true;
    FIL_Des(copy);
    return false;
}

// Makes a copy that is missing (or empty) again, from a source that is not
// empty: false when the copy is not as it should be. Only lengths are
// measured: an unchanged copy is never read.
bool keep_copy(const std::string& source, std::int32_t source_length, const std::string& copy) {
    const std::int32_t length = FIL_Len(copy);
    bool kept = length != 0 || FIL_Des(copy) == 0;
    if (length <= 0 && source_length > 0) {
        TRACE(BUG, "  %s made again", copy.c_str());
        kept = renew_copy(source, copy) && kept;
    }
    return kept;
}

const std::vector<std::string> publication_patterns = {"*.INF", "*.SORT", "*.NO"};
// About ten seconds of idle passes.
constexpr int watch_asking_interval = 20;
// A watch is trusted only so far: a file server may drop a change
// notification without a word (the watch then reports nothing, not a loss).
// So about every half minute of idle passes the check looks all the same,
// and a copy a handheld removed comes back whatever the watch saw.
constexpr int quiet_checks_limit = 60;

// The table plan changed and could not be staged (the point-of-sale program
// held it): the plan refresh stages it as soon as it can. The published
// plan stays meanwhile: a plan held for a moment is neither empty nor gone.
bool staging_owed = false;
// A change of the table plan was staged since the last plan refresh.
bool change_staged = false;

std::int32_t delete_if_empty(const std::string& path) {
    const std::int32_t length = FIL_Len(path);
    if (length == 0) FIL_Des(path);
    return length;
}

// The plan check's work, the published plan measured: false when a file is
// not as it should be.
bool keep_plan_copies(std::int32_t plan_length) {
    const std::int32_t list_length = delete_if_empty(published_list());
    bool whole = plan_length != 0 && list_length != 0;
    for_each_registered([&](const std::string& handheld) {
        whole = FIL_Des(handheld + ".NO") == 0 && whole;
        whole = keep_copy(published_plan(), plan_length, handheld + ".INF") && whole;
        whole = keep_copy(published_list(), list_length, handheld + ".SORT") && whole;
    });
    return whole;
}

bool keep_no_plan_markers() {
    bool whole = true;
    for_each_registered([&](const std::string& handheld) {
        whole = FIL_Des(handheld + ".INF") == 0 && whole;
        whole = FIL_Des(handheld + ".SORT") == 0 && whole;
        if (FIL_Existe(handheld + ".NO") == 0) {
            TRACE(BUG, "  %s.NO made again", handheld.c_str());
            whole = renew_copy(no_plan_marker(), handheld + ".NO") && whole;
        }
    });
    return whole;
}

void write_change_flag() {
    static const char flag[] = {'J', 'E', 'T', 'O', 'N', '\0'};
    write_whole_file(exchange_path(change_flag_name), flag, sizeof flag);
}

void write_empty_staged_plan() { write_whole_file(staged_plan(), "", 0); }

}  // namespace

void Make_Inf_Pocket() {
    TRACE(BUG, "==>Make_Inf_Pocket()");
    const std::optional<std::int32_t> length = file_length(table_plan_path());
    bool staged = false;
    if (!length) {
        TRACE(BUG, "  %s held: staged later", table_plan_path().c_str());
    } else if (*length > 0) {
        // A copy that fails leaves the staged plan as it was, an earlier
        // plan whole, never a part of this one.
        staged = copy_into_place(table_plan_path(), staged_plan()) == 0;
    } else {
        write_empty_staged_plan();
        staged = true;
    }
    staging_owed = !staged;
    if (staged) write_change_flag();
    change_staged = change_staged || staged;
}

bool plan_change_waiting() { return change_staged; }

int _Check_Modif_Pkt() {
    const int changed = FIL_DelAll(exchange_folder(), "*.new");
    if (changed == 1) TRACE(BUG, "==>_Check_Modif_Pkt()=1");
    return changed;
}

void Is_Plan_Pkt() { keep_plan_copies(delete_if_empty(published_plan())); }

void Make_Plan_Pkt() {
    TRACE(BUG, "==>Make_Plan_Pkt()");
    if (FIL_Len(published_plan()) <= 0) {
        FIL_Des(published_plan());
        FIL_Des(published_list());
        return;
    }
    for_each_registered([](const std::string& handheld) {
        FIL_Des(handheld + ".NO");
        renew_copy(published_plan(), handheld + ".INF");
        renew_copy(published_list(), handheld + ".SORT");
    });
}

void Is_NoPlan_Pkt() { keep_no_plan_markers(); }

void Make_NoPlan_Pkt() {
    TRACE(BUG, "==>Make_NoPlan_Pkt()");
    for_each_registered([](const std::string& handheld) {
        FIL_Des(handheld + ".INF");
        FIL_Des(handheld + ".SORT");
        renew_copy(no_plan_marker(), handheld + ".NO");
    });
}

void Ecrit_NoPlan() {
    TRACE(BUG, "@@@Ecrit_NoPlan()");
    // The marker step writes it again should a power cut take it away.
    write_marker_file(no_plan_marker(), Push::left_to_cache);
}

void Del_NoPlan() {
    TRACE(BUG, "@@@Del_NoPlan()");
    FIL_Des(no_plan_marker());
}

void publish_plan_at_start() {
    TRACE(BUG, "==>publish_plan_at_start()");
    const std::optional<std::int32_t> length = file_length(table_plan_path());
    if (!length) {
        TRACE(BUG, "  %s held: published by a later pass", table_plan_path().c_str());
        staging_owed = true;
    } else if (*length <= 0) {
        FIL_DelAll(exchange_folder(), "*.SORT");
        FIL_DelAll(exchange_folder(), "*.INF");
        Ecrit_NoPlan();
    } else {
        Autorise_Acces();
        copy_into_place(table_plan_path(), published_plan());
        copy_into_place(table_plan_path(), staged_plan());
        Init_Jeton();
        Del_NoPlan();
    }
    ensure_folder(exchange_folder());
    FIL_Des(published_list());
    FIL_DelAll(exchange_folder(), "*.SORT");
    _Liste_Table();
}

bool PublicationWatch::unchanged() {
    const std::array<std::string, registry_slot_count> now = registered_handhelds();
    if (watch) {
        const FolderWatch::Wake wake = watch->wait(0);
        if (wake == FolderWatch::Wake::lost) {
            TRACE(BUG, "  the watch on %s is lost: every pass checks the copies", exchange_folder().c_str());
            watch.reset();
        } else if (wake == FolderWatch::Wake::timeout && last_check_whole && now == registry &&
                   ++quiet_checks < quiet_checks_limit) {
            return true;
        }
    }
    // Made before the check runs, so that a copy removed during the check
    // is reported to the next one.
    if (!watch && --passes_before_asking <= 0) {
        watch = platform().watch_changes(exchange_folder(), publication_patterns);
        if (!watch) passes_before_asking = watch_asking_interval;
    }
    registry = now;
    quiet_checks = 0;
    return false;
}

void plan_check(PublicationWatch* publication) {
    if (publication != nullptr && publication->unchanged()) return;
    const std::int32_t length = delete_if_empty(published_plan());
    const bool whole = length > 0 ? keep_plan_copies(length) : keep_no_plan_markers() && length != 0;
    if (publication != nullptr) publication->last_check_whole = whole;
}

void marker_step() {
    if (FIL_Existe(table_plan_path()) == 0 && FIL_Existe(no_plan_marker()) == 0) Ecrit_NoPlan();
}

void delete_empty_published_plan() { delete_if_empty(published_plan()); }

void plan_refresh(bool with_marker_step) {
    if (staging_owed) {
        Autorise_Acces();
        Make_Inf_Pocket();
        Init_Jeton();
    }
    change_staged = false;
    if (FIL_Existe(staged_plan()) == 0 || _Check_Modif_Pkt() == 0) return;
    if (with_marker_step) marker_step();
    Autorise_Acces();
    const std::optional<std::int32_t> length = file_length(staged_plan());
    Init_Jeton();
    const std::int32_t staged_length = length.value_or(-1);
    TRACE(BUG, "==>plan_refresh() staged=%ld", static_cast<long>(staged_length));
    if (!length) {
        // Held for a moment: the handhelds keep the plan published before.
        write_change_flag();
    } else if (staged_length > 0) {
        Autorise_Acces();
        const bool published = copy_into_place(staged_plan(), published_plan()) == 0;
        Init_Jeton();
        if (!published) {
            // The handhelds keep the plan published before; the flag is
            // raised again so that a later pass publishes the new one.
            TRACE(BUG, "  staged plan not published: tried again");
            write_change_flag();
            return;
        }
        FIL_Des(published_list());
        FIL_DelAll(exchange_folder(), "*.SORT");
        _Liste_Table();
        Make_Plan_Pkt();
        Del_NoPlan();
    } else if (staged_length == 0) {
        FIL_DelAll(exchange_folder(), "*.INF");
        FIL_DelAll(exchange_folder(), "*.SORT");
        Ecrit_NoPlan();
        Make_NoPlan_Pkt();
    }
}

}  // namespace pocket
