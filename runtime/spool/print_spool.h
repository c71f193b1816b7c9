// The print spool: every job is kept on disk before the server's print call
// returns, and delivered by a thread of its destination, so that no printer
// ever holds up the server's pass. A job stays in the folder Spool, as
// 00000001.job, 00000002.job, ... until its destination has taken it; it
// then moves to Spool/done, which is pruned by age. A destination that fails
// is tried again with a growing pause, its jobs in order; one destination's
// outage delays no other. Jobs left by a stop or a kill are delivered, in
// order, after the next start: a job cut off in the middle of its delivery
// is delivered again from its start, a duplicate rather than a loss.
//
// One spool alone works in a folder: a second server started there by
// mistake finds the folder locked, and neither takes up nor delivers the
// first one's jobs.
//
// What the spool holds is told to the server's status page through
// Spool/status.txt (spool_status.h), written whole by its own thread after
// each change, so that neither the server's print call nor a delivery
// waits for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "destinations/destination_types.h"
#include "destinations/print_job.h"
#include "destinations/runtime_settings.h"
#include "spool/folder_lock.h"
#include "spool/runtime_log.h"
#include "spool/spool_status.h"

namespace pocket::runtime {

inline constexpr std::string_view spool_folder_name = "Spool";

struct SpoolReceipt {
    std::string job;    // "job 12"
    bool kept = false;  // false: the job could not be written to the disk and is only held in memory
};

class PrintSpool {
public:
    // Takes up the jobs an earlier run left in the folder and starts their
    // destinations' threads. The log outlives the spool.
    PrintSpool(std::filesystem::path folder, RuntimeSettings settings, RuntimeLog& log);
    // Stops every thread and waits for them: a delivery that waits on its
    // printer gives up at once, and what is left stays on disk for the next
    // start. A job that memory alone still holds is written to the disk a
    // last time, or named in the log as lost, with its lines.
    ~PrintSpool();
    PrintSpool(const PrintSpool&) = delete;
    PrintSpool& operator=(const PrintSpool&) = delete;

    // Writes the job to the disk and queues it for its destination; never
    // waits for a printer.
    SpoolReceipt add(PrintJob job);

    // Every destination that has failed longer than the report delay (one
    // that POCKET.WDL describes wrongly at once), the jobs that only memory
    // holds, and a folder another server holds, as one line for the status
    // window; "" when all is well.
    std::string trouble() const;

private:
    using Clock = std::chrono::steady_clock;

    struct QueuedJob {
        std::uint32_t number = 0;
        std::shared_ptr<const PrintJob> job;
        bool on_disk = false;  // false: memory alone holds it (a full disk)
    };

    struct Worker {
        Destination destination;
        DestinationMemory memory;  // the worker's thread alone uses it
        std::deque<QueuedJob> jobs;
        int failures = 0;  // in a row
        Clock::time_point failing_since;
        std::int64_t failing_since_wall = 0;  // seconds since 1970, for the status page
        std::string error;
        bool reported = false;
        std::jthread thread;  // last: stopped and joined before the rest goes
    };

    const Destination& destination_of(const PrintJob& job) const;
    // Locks the folder and takes up what the last run left; false while
    // another server holds it.
    bool take_folder();
    void recover();
    // With mutex_ not held: writes jobs that memory alone holds.
    void keep_unsaved_jobs(Worker& worker);
    void queue(QueuedJob job);  // with mutex_ held
    void deliver_jobs(Worker& worker, std::stop_token stop);
    void delivered(Worker& worker);
    void move_to_done(std::uint32_t number);
    void failed(Worker& worker, const QueuedJob& job, const std::string& error);
    std::chrono::milliseconds pause_after(int failures) const;
    void prune_done();
    void log_lines(const PrintJob& job);
    void update_trouble();  // with mutex_ held
    void status_changed();  // with mutex_ held
    SpoolStatus status() const;  // with mutex_ held
    void write_status(std::stop_token stop);

    std::filesystem::path job_path(std::uint32_t number) const;
    std::filesystem::path done_path(std::uint32_t number) const;

    const std::filesystem::path folder_;
    const RuntimeSettings settings_;
    RuntimeLog& log_;
    FolderLock lock_;

    mutable std::mutex mutex_;
    // A plain condition variable, and stops requested under mutex_: a wait
    // given the stop token itself ends in a stop callback, whose hand-over
    // loses its wake-up now and then in MinGW's C++ library, and the
    // server then hangs at its end.
    std::condition_variable wake_;
    std::uint32_t next_number_ = 1;
    Clock::time_point pruned_at_;
    std::map<std::string, std::unique_ptr<Worker>, FoldedLess> workers_;
    std::size_t unsaved_ = 0;  // queued jobs that memory alone holds
    // While another server holds the folder, jobs wait here, in memory.
    bool locked_out_ = false;
    std::vector<QueuedJob> held_;
    std::atomic<bool> in_trouble_{false};
    // The status file: changes counted under mutex_, written by the thread.
    std::uint64_t delivered_count_ = 0;
    std::deque<DeliveredJob> recent_;
    std::uint64_t status_changes_ = 0;
    bool status_stop_ = false;
    std::condition_variable status_wake_;
    std::jthread status_writer_;
};

// "job 12": how the log and the status line name a job.
std::string job_name(std::uint32_t number);

}  // namespace pocket::runtime
