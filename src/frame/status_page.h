// The manager's status page as the main loop feeds it: started once the
// exchange folder is ready, handed what each pass knows at its end.
#pragma once

#include <memory>
#include <string>

#include "frame/received_files.h"
#include "status/status_server.h"

namespace pocket {

class StatusPage {
public:
    // Reads the [Status] settings of POCKET.WDL and listens as they say. A
    // page that cannot start (a port in use, a network address without a
    // password) is shown on the status line and in the trace; the server
    // runs on without it.
    static StatusPage start();

    // After a pass that took a transfer from this handheld.
    void transfer_taken(const std::string& handheld);
    // At the end of every pass: a snapshot for the page, without a call to
    // the file system. Nothing at all when the page is off.
    void pass_ended(const KeptBackWork& kept_back);

private:
    std::unique_ptr<StatusServer> server_;
    StatusSnapshot kept_;  // what passes add up: start, transfers
};

}  // namespace pocket
