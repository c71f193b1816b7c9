#include "frame/status_page.h"

#include <cstdio>

#include "frame/startup.h"
#include "handheld/connections.h"
#include "handheld/rejected.h"
#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "window/window_commands.h"

namespace pocket {

namespace {

// Where the window runtime keeps its print jobs, in the server's folder.
constexpr const char* spool_folder_name = "Spool";

StatusSettings read_settings() {
    const FileContent library = read_whole_file("POCKET.WDL");
    if (library.read != FileContent::Read::whole) return {};
    return parse_status_settings(std::string(library.bytes.begin(), library.bytes.end()));
}

}  // namespace

StatusPage StatusPage::start() {
    StatusPage page;
    const StatusSettings settings = read_settings();
    std::string problem;
    page.server_ = StatusServer::start(
        settings, {exchange_folder(), data_directory(), rejected_folder_name, spool_folder_name, settings.destinations},
        problem);
    if (!problem.empty()) {
        TRACE(GCH, "  status page off: %s", problem.c_str());
        _Message("Status page off: " + problem);
        return page;
    }
    if (page.server_ == nullptr) return page;
    TRACE(GCH, "  status page on %s", settings.listen.c_str());
    char version[48];
    std::snprintf(version, sizeof version, "%3.2f%s", static_cast<double>(server_version), build_suffix);
    page.kept_.version = version;
    page.kept_.started_at = wall_seconds_now();
    return page;
}

void StatusPage::transfer_taken(const std::string& handheld) {
    if (server_ == nullptr) return;
    ++kept_.transfers_taken;
    kept_.last_transfers[handheld] = wall_seconds_now();
}

void StatusPage::pass_ended(const KeptBackWork& kept_back) {
    if (server_ == nullptr) return;
    auto snapshot = std::make_shared<StatusSnapshot>(kept_);
    snapshot->last_pass_steady_ms = platform().steady_ms();
    snapshot->last_pass_at = wall_seconds_now();
    for (const std::string& name : registered_handhelds()) {
        if (!name.empty()) snapshot->connected.push_back(name);
    }
    for (const auto& [handheld, due] : kept_back.waiting()) {
        const auto wait_ms = static_cast<std::int64_t>(due - std::min(due, snapshot->last_pass_steady_ms));
        snapshot->kept_back[handheld] = snapshot->last_pass_at + (wait_ms + 999) / 1000;
    }
    server_->publish(std::move(snapshot));
}

}  // namespace pocket
