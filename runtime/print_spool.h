// The print spool: every job is kept on disk before the server's print call
// returns, and delivered by a thread of its destination, so that no printer
// ever holds up the server's pass. A job stays in the folder Spool, as
// 00000001.job, 00000002.job, ... until its destination has taken it; it
// then moves to Spool/done, which is pruned by age. A destination that fails
// is tried again with a growing pause, its jobs in order; one destination's
// outage delays no other. Jobs left by a stop or a kill are delivered, in
// order, after the next start: a job cut off in the middle of its delivery
// is delivered again from its start, a duplicate rather than a loss.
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

#include "print_job.h"
#include "runtime_log.h"
#include "runtime_settings.h"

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
    // start.
    ~PrintSpool();
    PrintSpool(const PrintSpool&) = delete;
    PrintSpool& operator=(const PrintSpool&) = delete;

    // Writes the job to the disk and queues it for its destination; never
    // waits for a printer.
    SpoolReceipt add(PrintJob job);

    // A destination that has failed longer than the report delay, as one
    // line for the status window; "" when none has.
    std::string trouble() const;

private:
    using Clock = std::chrono::steady_clock;

    struct QueuedJob {
        std::uint32_t number = 0;
        std::shared_ptr<const PrintJob> job;
        bool on_disk = false;
    };

    struct Worker {
        Destination destination;
        std::deque<QueuedJob> jobs;
        int failures = 0;  // in a row
        Clock::time_point failing_since;
        std::string error;
        bool reported = false;
        std::jthread thread;  // last: stopped and joined before the rest goes
    };

    const Destination& destination_of(const PrintJob& job) const;
    void recover();
    void queue(QueuedJob job);  // with mutex_ held
    void deliver_jobs(Worker& worker, std::stop_token stop);
    void delivered(Worker& worker, const QueuedJob& job);
    void failed(Worker& worker, const QueuedJob& job, const std::string& error);
    std::chrono::milliseconds pause_after(int failures) const;
    void prune_done();

    std::filesystem::path job_path(std::uint32_t number) const;
    std::filesystem::path done_path(std::uint32_t number) const;

    const std::filesystem::path folder_;
    const RuntimeSettings settings_;
    RuntimeLog& log_;

    mutable std::mutex mutex_;
    // A plain condition variable, and stops requested under mutex_: a wait
    // given the stop token itself ends in a stop callback, whose hand-over
    // loses its wake-up now and then in MinGW's C++ library, and the
    // server then hangs at its end.
    std::condition_variable wake_;
    std::uint32_t next_number_ = 1;
    Clock::time_point pruned_at_;
    std::map<std::string, std::unique_ptr<Worker>, FoldedLess> workers_;
    std::atomic<bool> in_trouble_{false};
};

// "job 12": how the log and the status line name a job.
std::string job_name(std::uint32_t number);

}  // namespace pocket::runtime
