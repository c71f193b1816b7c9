#include "print_spool.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "destination_types.h"
#include "job_file.h"

namespace pocket::runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view done_folder_name = "done";
constexpr std::string_view job_extension = ".job";
constexpr std::string_view writing_extension = ".job.tmp";
constexpr auto prune_interval = std::chrono::hours(1);
// Even set to 0, a failed printer is not tried again in a tight loop.
constexpr std::chrono::milliseconds shortest_pause{10};

// The number of a queued job's file name ("00000012.job"); 0 for any other.
std::uint32_t number_in_name(std::string_view name, std::string_view extension) {
    return number_in_file_name(name, "", extension);
}

std::string file_name(std::uint32_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "%08u.job", static_cast<unsigned>(number));
    return name;
}

std::string minutes(std::chrono::milliseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    return seconds < 120 ? std::to_string(seconds) + " seconds" : std::to_string(seconds / 60) + " minutes";
}

}  // namespace

std::string job_name(std::uint32_t number) { return "job " + std::to_string(number); }

PrintSpool::PrintSpool(fs::path folder, RuntimeSettings settings, RuntimeLog& log)
    : folder_(std::move(folder)), settings_(std::move(settings)), log_(log) {
    recover();
}

PrintSpool::~PrintSpool() {
    {
        std::lock_guard lock(mutex_);
        for (auto& [name, worker] : workers_) worker->thread.request_stop();
    }
    wake_.notify_all();
    // Every thread ends before the workers go: a delivery finishing on one
    // thread still looks at the others.
    for (auto& [name, worker] : workers_) worker->thread.join();
    workers_.clear();
}

fs::path PrintSpool::job_path(std::uint32_t number) const { return folder_ / file_name(number); }

fs::path PrintSpool::done_path(std::uint32_t number) const { return folder_ / done_folder_name / file_name(number); }

const Destination& PrintSpool::destination_of(const PrintJob& job) const {
    return job.system_printer ? settings_.destination_for_printer(job.printer)
                              : settings_.destination_for_port(job.printer);
}

// What a stop or a kill left: whole jobs still to deliver, in the order
// they were printed, and a job being written when the server was killed.
void PrintSpool::recover() {
    std::error_code error;
    fs::create_directories(folder_ / done_folder_name, error);
    if (error) log_.write("the spool folder " + folder_.string() + " cannot be made: " + error.message());

    std::vector<std::uint32_t> queued;
    std::uint32_t highest = 0;
    for (fs::directory_iterator entry(folder_, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (const std::uint32_t number = number_in_name(name, writing_extension); number != 0) {
            // Flushed whole before its rename, the job had been taken: it is
            // finished here. Cut short, it was never taken, and the server
            // prints its ticket again.
            const std::optional<std::string> text = read_whole_file(entry->path());
            std::error_code ignored;
            if (text && job_from_file_text(*text)) {
                fs::rename(entry->path(), job_path(number), ignored);
                if (!ignored) queued.push_back(number);
            } else {
                fs::remove(entry->path(), ignored);
            }
        } else if (const std::uint32_t number = number_in_name(name, job_extension); number != 0) {
            queued.push_back(number);
        }
    }
    for (fs::directory_iterator entry(folder_ / done_folder_name, error), end; !error && entry != end;
         entry.increment(error)) {
        highest = std::max(highest, number_in_name(entry->path().filename().string(), job_extension));
    }
    std::ranges::sort(queued);
    if (!queued.empty()) highest = std::max(highest, queued.back());
    next_number_ = highest + 1;

    std::unique_lock lock(mutex_);
    for (const std::uint32_t number : queued) {
        const std::optional<std::string> text = read_whole_file(job_path(number));
        std::optional<PrintJob> job = text ? job_from_file_text(*text) : std::nullopt;
        if (!job) {
            // Never dropped: an installer can look at it where it lies.
            log_.write(job_name(number) + " in " + job_path(number).string() + " cannot be read; it stays there");
            continue;
        }
        queue({number, std::make_shared<const PrintJob>(std::move(*job)), true});
    }
    pruned_at_ = Clock::now();
    lock.unlock();
    if (!queued.empty()) log_.write(std::to_string(queued.size()) + " print jobs left by the last run are delivered now");
    prune_done();
}

SpoolReceipt PrintSpool::add(PrintJob job) {
    std::unique_lock lock(mutex_);
    const std::uint32_t number = next_number_++;
    lock.unlock();
    std::string error;
    const bool kept = write_file_durably(job_path(number), job_file_text(job), error);
    if (!kept) {
        // Its lines stay in the log, where the operator can print them again
        // should the server stop before the printer has them.
        log_.write(job_name(number) + " for " + job.printer + " is not kept on disk: " + error + "; its lines:");
        for (const JobLine& line : job.lines) log_.write("| " + std::string(without_line_end(line.text)));
    }
    lock.lock();
    queue({number, std::make_shared<const PrintJob>(std::move(job)), kept});
    return {job_name(number), kept};
}

void PrintSpool::queue(QueuedJob job) {
    const Destination& destination = destination_of(*job.job);
    auto [held, added] = workers_.try_emplace(destination.name);
    if (added) {
        held->second = std::make_unique<Worker>();
        Worker& worker = *held->second;
        worker.destination = destination;
        worker.thread = std::jthread([this, &worker](std::stop_token stop) { deliver_jobs(worker, stop); });
    }
    held->second->jobs.push_back(std::move(job));
    wake_.notify_all();
}

void PrintSpool::deliver_jobs(Worker& worker, std::stop_token stop) {
    const DestinationType& type = *find_destination_type(worker.destination.type);
    std::unique_lock lock(mutex_);
    // Once stopped, the queued jobs still go to a destination that takes
    // them at once (a folder); one that would wait gives up on the stop.
    for (;;) {
        wake_.wait(lock, [&] { return stop.stop_requested() || !worker.jobs.empty(); });
        if (worker.jobs.empty()) return;
        const QueuedJob job = worker.jobs.front();
        lock.unlock();
        const DeliveryResult result = type.deliver(*job.job, worker.destination, stop);
        if (result.delivered) {
            delivered(worker, job);
            lock.lock();
            continue;
        }
        if (stop.stop_requested()) return;
        failed(worker, job, result.error);
        lock.lock();
        // Woken early only by the stop.
        wake_.wait_for(lock, pause_after(worker.failures), [&] { return stop.stop_requested(); });
        if (stop.stop_requested()) return;
    }
}

void PrintSpool::delivered(Worker& worker, const QueuedJob& job) {
    if (job.on_disk) {
        // A job that stays in the queue folder after this is delivered
        // again at the next start: a duplicate, never a loss.
        std::error_code error;
        fs::rename(job_path(job.number), done_path(job.number), error);
        if (error) log_.write(job_name(job.number) + " was delivered but stays queued: " + error.message());
    }
    std::unique_lock lock(mutex_);
    worker.jobs.pop_front();
    const int failures = std::exchange(worker.failures, 0);
    const bool was_reported = std::exchange(worker.reported, false);
    if (was_reported) in_trouble_ = std::ranges::any_of(workers_, [](const auto& w) { return w.second->reported; });
    const bool prune = Clock::now() - pruned_at_ >= prune_interval;
    if (prune) pruned_at_ = Clock::now();
    lock.unlock();
    if (failures > 0) {
        log_.write(worker.destination.name + " takes jobs again, after " + std::to_string(failures) + " failed tries");
    }
    if (prune) prune_done();
}

void PrintSpool::failed(Worker& worker, const QueuedJob& job, const std::string& error) {
    std::unique_lock lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (worker.failures++ == 0) worker.failing_since = now;
    worker.error = error;
    const bool first = worker.failures == 1;
    const bool report = !worker.reported && now - worker.failing_since >= settings_.spool().report_after;
    if (report) {
        worker.reported = true;
        in_trouble_ = true;
    }
    const std::size_t waiting = worker.jobs.size();
    lock.unlock();
    if (first) {
        log_.write(worker.destination.name + " does not take " + job_name(job.number) + " for " + job.job->printer +
                   ": " + error + "; it is tried again");
    }
    if (report) {
        log_.write(worker.destination.name + " has not printed for " +
                   minutes(std::chrono::duration_cast<std::chrono::milliseconds>(now - worker.failing_since)) + ": " +
                   error + "; " + std::to_string(waiting) + " jobs wait, none is dropped");
    }
}

std::chrono::milliseconds PrintSpool::pause_after(int failures) const {
    const SpoolSettings& spool = settings_.spool();
    std::chrono::milliseconds pause = std::max(spool.retry_first, shortest_pause);
    for (int i = 1; i < failures && pause < spool.retry_longest; ++i) pause *= 2;
    return std::max(std::min(pause, spool.retry_longest), shortest_pause);
}

// Outside the lock: the server's next job never waits for it.
void PrintSpool::prune_done() {
    const auto oldest = fs::file_time_type::clock::now() - settings_.spool().keep_delivered;
    std::error_code error;
    for (fs::directory_iterator entry(folder_ / done_folder_name, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code ignored;
        if (number_in_name(entry->path().filename().string(), job_extension) != 0 &&
            entry->last_write_time(ignored) < oldest && !ignored) {
            fs::remove(entry->path(), ignored);
        }
    }
}

std::string PrintSpool::trouble() const {
    if (!in_trouble_) return {};
    std::lock_guard lock(mutex_);
    for (const auto& [name, worker] : workers_) {
        if (!worker->reported) continue;
        return name + " NOT printing: " + worker->error + " (" + std::to_string(worker->jobs.size()) +
               " jobs wait)";
    }
    return {};
}

}  // namespace pocket::runtime
