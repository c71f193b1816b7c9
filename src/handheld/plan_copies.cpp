#include "handheld/plan_copies.h"

namespace pocket {

void publish_plan_at_start() {}

void plan_check() {}

void marker_step() {}

void plan_refresh(bool) {}

void Make_Plan_Pkt() {}

}  // namespace pocket
