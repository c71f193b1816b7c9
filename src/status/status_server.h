// The status page's HTTP server, on threads of its own: the main loop hands
// it a snapshot at the end of each pass and never waits for it; a request
// is answered from the latest snapshot and from folder facts read at most
// every facts_refresh_ms, so that a phone refreshing the page, or a hundred
// requests at once, cost the shared folders nothing more.
//
// Bounded: status_workers threads answer, status_backlog connections wait
// for one (then the listening socket takes no more until one is free),
// every read or write of a connection waits at most status_io_timeout_s,
// a request line or header is at most 8 KB and a body at most 1 KB.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "status/status_facts.h"
#include "status/status_settings.h"
#include "status/status_snapshot.h"

namespace pocket {

inline constexpr std::size_t status_workers = 4;
inline constexpr std::size_t status_backlog = 16;
inline constexpr int status_io_timeout_s = 3;
inline constexpr std::size_t status_body_limit = 1024;
inline constexpr std::uint64_t facts_refresh_ms = 2000;

class StatusServer {
public:
    // Listens as the settings say; nullptr with `problem` set when it
    // cannot (an address in use, not an address of this PC, settings the
    // page refuses). Listen empty answers nullptr and no problem.
    static std::unique_ptr<StatusServer> start(const StatusSettings& settings, StatusPaths paths,
                                               std::string& problem);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Takes the snapshot of the pass that just ended; returns at once.
    void publish(std::shared_ptr<const StatusSnapshot> snapshot);

    int port() const;

    class Impl;

private:
    explicit StatusServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace pocket
