// Publication of the table plan for the handhelds: the published plan, its
// sorted list and every registered handheld's own copies or no-plan marker.
#pragma once

#include <string>

namespace pocket {

// Once before the first pass.
void publish_plan_at_start();
// In a pass without a transfer: keeps the published files and copies present.
void plan_check();
// Writes the no-plan marker when neither the table plan nor the marker exists.
void marker_step();
// Publishes a newly staged plan; the marker step first when asked.
void plan_refresh(bool with_marker_step);
// Refreshes the plan copies of every registered handheld.
void Make_Plan_Pkt();

}  // namespace pocket
