// Publication of the table plan for the handhelds, in the exchange folder:
// the staged plan PLAN7.pkt with its change flag, the published plan
// PLAN7.INF with its sorted list PLAN7.SORT, and every registered handheld's
// own copies of both (<handheld>.INF, <handheld>.SORT) or, while there is no
// plan to show, the no-plan marker NOPLAN.INF and its copies <handheld>.NO.
//
// The handhelds read and remove their copies at any moment without a lock:
// every copy is written under a temporary name and put in place in one step.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "handheld/connections.h"
#include "platform/platform.h"

namespace pocket {

inline constexpr const char* published_plan_name = "PLAN7.INF";
inline constexpr const char* published_list_name = "PLAN7.SORT";
inline constexpr const char* staged_plan_name = "PLAN7.pkt";
inline constexpr const char* change_flag_name = "999.new";
inline constexpr const char* no_plan_marker_name = "NOPLAN.INF";

// Once before the first pass: publishes the table plan as it stands, or the
// no-plan marker, and builds the sorted list.
void publish_plan_at_start();
// The plan check looks at every copy only when something may have changed
// since the last one. Where the exchange folder reports every change of the
// published files, copies and markers (a local disk, a Windows share), a
// pass in which none was reported, the registry unchanged and the last check
// whole, has nothing to make again, and asks nothing of the folder: on the
// till's file server every question is a round trip. The server's own
// writes are reported too, and cost one more check, which finds nothing to
// do. Where the folder cannot be watched, every pass checks. The main loop
// keeps one for its run; the watch holds the exchange folder open.
struct PublicationWatch {
    std::unique_ptr<FolderWatch> watch;
    // The registry as the last check found it: a handheld registered since
    // gets its copies though no file changed.
    std::array<std::string, registry_slot_count> registry;
    bool last_check_whole = false;
    // Passes left before a folder that refused a watch is asked again.
    int passes_before_asking = 0;
    // Checks skipped in a row since the last one that looked.
    int quiet_checks = 0;

    // True when nothing the plan check looks at can have changed since the
    // last check.
    bool unchanged();
};

// In a pass without a transfer: keeps the published files and every
// registered handheld's copies or markers present; with a watch, only when
// something may have changed.
void plan_check(PublicationWatch* publication = nullptr);
// Writes the no-plan marker when neither the table plan nor the marker exists.
void marker_step();
// Deletes the published plan when it is empty.
void delete_empty_published_plan();
// Publishes a newly staged plan (when one is staged and flagged); the marker
// step first when asked.
void plan_refresh(bool with_marker_step);

// Stages the table plan for the next pass and raises the change flag. The
// caller holds the table-folder token.
void Make_Inf_Pocket();
// True when this run changed the table plan since the last plan refresh:
// the next pass publishes it at once, without the idle pause.
bool plan_change_waiting();
// 1 when a change flag was present (every flag is then removed), 0 otherwise.
int _Check_Modif_Pkt();

// For every registered handheld: keep its plan copies present, renew them,
// keep its no-plan marker present, renew it.
void Is_Plan_Pkt();
void Make_Plan_Pkt();
void Is_NoPlan_Pkt();
void Make_NoPlan_Pkt();

// The no-plan marker: written (replacing an earlier one), deleted.
void Ecrit_NoPlan();
void Del_NoPlan();

}  // namespace pocket
