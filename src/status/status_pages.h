// The status page for the manager's phone, /status.json for programs and
// /metrics for a Prometheus server: the same facts, drawn three ways.
#pragma once

#include <cstdint>
#include <string>

#include "status/status_facts.h"
#include "status/status_snapshot.h"

namespace pocket {

// A loop that has not finished a pass for this long is shown as stalled.
inline constexpr std::uint64_t stalled_after_ms = 10000;
// The page reloads itself this often.
inline constexpr int page_refresh_seconds = 5;

struct StatusView {
    const StatusSnapshot& snapshot;
    const FolderFacts& facts;
    const std::vector<std::string>& configured_destinations;
    std::int64_t now = 0;  // seconds since 1970
    std::uint64_t steady_now_ms = 0;
};

std::string status_html(const StatusView& view);
std::string status_json(const StatusView& view);
std::string status_metrics(const StatusView& view);

}  // namespace pocket
