#include "spool/print_spool.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "destinations/durable_file.h"
#include "spool/job_file.h"

namespace pocket::runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view done_folder_name = "done";
constexpr std::string_view lock_file_name = "spool.lock";
constexpr std::string_view job_extension = ".job";
// A job written while the server waits for its print call to return.
constexpr std::string_view writing_suffix = ".tmp";
// A job that memory alone held, written later: the server went on long ago.
constexpr std::string_view late_suffix = ".late";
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

std::string waiting(std::size_t jobs) { return jobs == 1 ? "1 job waits" : std::to_string(jobs) + " jobs wait"; }

}  // namespace

std::string job_name(std::uint32_t number) { return "job " + std::to_string(number); }

PrintSpool::PrintSpool(fs::path folder, RuntimeSettings settings, RuntimeLog& log)
    : folder_(std::move(folder)), settings_(std::move(settings)), log_(log) {
    if (take_folder()) {
        status_writer_ = std::jthread([this](std::stop_token stop) { write_status(stop); });
        return;
    }
    locked_out_ = true;
    in_trouble_ = true;
    log_.write("the spool folder " + folder_.string() +
               " is held by another pocket-server: this one neither takes up nor delivers any job");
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
    // The status file ends with what this run leaves for the next.
    if (status_writer_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            status_stop_ = true;
        }
        status_wake_.notify_all();
        status_writer_.join();
    }

    // The last chance of a job that memory alone holds.
    const auto lost = [this](const QueuedJob& job, const std::string& why) {
        log_.write(job_name(job.number) + " for " + job.job->printer + " is LOST: it was not printed and cannot be kept (" +
                   why + "); its lines:");
        log_lines(*job.job);
    };
    for (auto& [name, worker] : workers_) {
        for (const QueuedJob& job : worker->jobs) {
            std::string error;
            if (job.on_disk || write_file_durably(job_path(job.number), job_file_text(*job.job), error, late_suffix) ==
                                   Written::done) {
                continue;
            }
            lost(job, error);
        }
    }
    for (const QueuedJob& job : held_) lost(job, "another pocket-server holds " + folder_.string());
    workers_.clear();
}

fs::path PrintSpool::job_path(std::uint32_t number) const { return folder_ / file_name(number); }

fs::path PrintSpool::done_path(std::uint32_t number) const { return folder_ / done_folder_name / file_name(number); }

const Destination& PrintSpool::destination_of(const PrintJob& job) const {
    return job.system_printer ? settings_.destination_for_printer(job.printer)
                              : settings_.destination_for_port(job.printer);
}

bool PrintSpool::take_folder() {
    std::error_code error;
    fs::create_directories(folder_ / done_folder_name, error);
    if (error) log_.write("the spool folder " + folder_.string() + " cannot be made: " + error.message());
    std::string problem;
    const FolderLock::Taken taken = lock_.take(folder_ / lock_file_name, problem);
    if (taken == FolderLock::Taken::by_another) return false;
    if (taken == FolderLock::Taken::unavailable && !error) {
        log_.write("the spool folder cannot be locked (" + problem +
                   "): a second pocket-server started there would deliver its jobs again");
    }
    recover();
    return true;
}

// What a stop or a kill left: whole jobs still to deliver, in the order
// they were printed, and a job being written when the runtime stopped.
void PrintSpool::recover() {
    std::vector<std::uint32_t> queued;
    std::uint32_t highest = 0;
    std::error_code error;
    for (fs::directory_iterator entry(folder_, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::error_code ignored;
        if (const std::uint32_t number = number_in_name(name, std::string(job_extension) += writing_suffix);
            number != 0) {
            // The server was still waiting for this job to be kept, so it
            // never went on to delete the ticket: it prints that ticket again
            // at its start. Delivered too, the order would print twice.
            fs::remove(entry->path(), ignored);
            highest = std::max(highest, number);
        } else if (const std::uint32_t late = number_in_name(name, std::string(job_extension) += late_suffix);
                   late != 0) {
            // Memory alone held this job, whose ticket is long gone: whole, it
            // is the only copy of the order.
            const std::optional<std::string> text = read_whole_file(entry->path());
            if (text && job_from_file_text(*text)) {
                fs::rename(entry->path(), job_path(late), ignored);
                if (!ignored) queued.push_back(late);
            } else {
                log_.write(job_name(late) + " is LOST: the runtime stopped while it was kept on disk at last; its lines "
                           "are earlier in this log");
                fs::remove(entry->path(), ignored);
            }
            highest = std::max(highest, late);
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

SpoolReceipt PrintSpool::add(PrintJob printed) {
    const auto job = std::make_shared<const PrintJob>(std::move(printed));
    std::unique_lock lock(mutex_);
    const std::uint32_t number = next_number_++;
    if (locked_out_) {
        held_.push_back({number, job, false});
        lock.unlock();
        log_.write(job_name(number) + " for " + job->printer + " is not printed: another pocket-server holds " +
                   folder_.string() + "; its lines:");
        log_lines(*job);
        return {job_name(number), false};
    }
    lock.unlock();
    std::string error;
    const bool kept = write_file_durably(job_path(number), job_file_text(*job), error, writing_suffix) == Written::done;
    if (!kept) {
        // Its lines stay in the log, where the operator can print them again
        // should the server stop before the printer has them.
        log_.write(job_name(number) + " for " + job->printer + " is not kept on disk: " + error + "; its lines:");
        log_lines(*job);
    }
    lock.lock();
    queue({number, job, kept});
    return {job_name(number), kept};
}

void PrintSpool::log_lines(const PrintJob& job) {
    for (const JobLine& line : job.lines) log_.write("| " + std::string(without_line_end(line.text)));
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
    if (!job.on_disk) ++unsaved_;
    held->second->jobs.push_back(std::move(job));
    update_trouble();
    status_changed();
    wake_.notify_all();
}

void PrintSpool::deliver_jobs(Worker& worker, std::stop_token stop) {
    // A destination POCKET.WDL describes wrongly takes no job: its jobs wait
    // for the settings to be mended.
    const DestinationType* type =
        worker.destination.problem.empty() ? find_destination_type(worker.destination.type) : nullptr;
    std::optional<Clock::time_point> pruned_at;
    std::unique_lock lock(mutex_);
    // Once stopped, the queued jobs still go to a destination that takes
    // them at once (a folder); one that would wait gives up on the stop.
    for (;;) {
        wake_.wait(lock, [&] { return stop.stop_requested() || !worker.jobs.empty(); });
        if (worker.jobs.empty()) return;
        lock.unlock();
        keep_unsaved_jobs(worker);
        lock.lock();
        const QueuedJob job = worker.jobs.front();
        lock.unlock();
        const DeliveryResult result = type != nullptr ? type->deliver(*job.job, worker.destination, worker.memory, stop)
                                                      : DeliveryResult{false, worker.destination.problem};
        if (result.delivered) {
            delivered(worker);
            // The order first, then the destination's old files.
            if (type->prune != nullptr && (!pruned_at || Clock::now() - *pruned_at >= prune_interval)) {
                pruned_at = Clock::now();
                type->prune(worker.destination, settings_.spool().keep_delivered);
            }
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

// A full disk that has room again: the jobs memory alone held are kept on
// it, and outlive a stop or a kill from now on.
void PrintSpool::keep_unsaved_jobs(Worker& worker) {
    std::vector<QueuedJob> unsaved;
    {
        std::lock_guard lock(mutex_);
        if (unsaved_ == 0) return;
        for (const QueuedJob& job : worker.jobs) {
            if (!job.on_disk) unsaved.push_back(job);
        }
    }
    for (const QueuedJob& job : unsaved) {
        std::string error;
        if (write_file_durably(job_path(job.number), job_file_text(*job.job), error, late_suffix) != Written::done) {
            return;  // no room yet
        }
        std::lock_guard lock(mutex_);
        const auto kept = std::ranges::find(worker.jobs, job.number, &QueuedJob::number);
        if (kept != worker.jobs.end() && !kept->on_disk) {
            kept->on_disk = true;
            --unsaved_;
        }
        update_trouble();
        log_.write(job_name(job.number) + " is kept on disk now");
    }
}

void PrintSpool::delivered(Worker& worker) {
    std::unique_lock lock(mutex_);
    const QueuedJob job = worker.jobs.front();
    lock.unlock();
    if (job.on_disk) move_to_done(job.number);
    lock.lock();
    if (!job.on_disk) --unsaved_;
    worker.jobs.pop_front();
    const int failures = std::exchange(worker.failures, 0);
    worker.reported = false;
    update_trouble();
    ++delivered_count_;
    recent_.push_back({job.number, wall_seconds(), worker.destination.name, job.job->printer});
    if (recent_.size() > spool_status_recent_jobs) recent_.pop_front();
    status_changed();
    const bool prune = Clock::now() - pruned_at_ >= prune_interval;
    if (prune) pruned_at_ = Clock::now();
    lock.unlock();
    if (failures > 0) {
        log_.write(worker.destination.name + " takes jobs again, after " + std::to_string(failures) + " failed tries");
    }
    if (prune) prune_done();
}

// A job that stayed in the queue folder would be delivered again at the
// next start.
void PrintSpool::move_to_done(std::uint32_t number) {
    std::error_code error;
    fs::rename(job_path(number), done_path(number), error);
    if (!error) return;
    // Spool/done deleted while the server runs: made again.
    std::error_code ignored;
    fs::create_directories(folder_ / done_folder_name, ignored);
    fs::rename(job_path(number), done_path(number), error);
    if (!error) return;
    const std::string why = error.message();
    if (fs::remove(job_path(number), error)) {
        log_.write(job_name(number) + " was delivered and cannot be kept in " + (folder_ / done_folder_name).string() +
                   " (" + why + "): it is deleted");
        return;
    }
    log_.write(job_name(number) + " was delivered but stays queued, and prints again at the next start: " + why);
}

void PrintSpool::failed(Worker& worker, const QueuedJob& job, const std::string& error) {
    std::unique_lock lock(mutex_);
    const Clock::time_point now = Clock::now();
    // A printer that stays off changes nothing the status page shows: its
    // state file is written again only for a new reason.
    if (worker.failures == 0 || worker.error != error) status_changed();
    if (worker.failures++ == 0) {
        worker.failing_since = now;
        worker.failing_since_wall = wall_seconds();
    }
    worker.error = error;
    const bool first = worker.failures == 1;
    // Mended settings alone make such a destination print: no need to wait
    // before saying so.
    const bool report = !worker.reported && (now - worker.failing_since >= settings_.spool().report_after ||
                                             !worker.destination.problem.empty());
    if (report) {
        worker.reported = true;
        update_trouble();
    }
    const std::size_t jobs = worker.jobs.size();
    lock.unlock();
    if (first) {
        log_.write(worker.destination.name + " does not take " + job_name(job.number) + " for " + job.job->printer +
                   ": " + error + "; it is tried again");
    }
    if (report) {
        log_.write(worker.destination.name + " has not printed for " +
                   minutes(std::chrono::duration_cast<std::chrono::milliseconds>(now - worker.failing_since)) + ": " +
                   error + "; " + waiting(jobs) + ", none is dropped");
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

void PrintSpool::update_trouble() {
    in_trouble_ = locked_out_ || unsaved_ > 0 ||
                  std::ranges::any_of(workers_, [](const auto& held) { return held.second->reported; });
}

void PrintSpool::status_changed() {
    ++status_changes_;
    status_wake_.notify_one();
}

SpoolStatus PrintSpool::status() const {
    SpoolStatus status{delivered_count_, {}, {recent_.begin(), recent_.end()}};
    for (const auto& [name, worker] : workers_) {
        DestinationStatus& destination = status.destinations.emplace_back();
        destination.name = name;
        if (worker->failures > 0) {
            destination.failing_since = worker->failing_since_wall;
            destination.error = worker->error;
        }
        for (const QueuedJob& job : worker->jobs) destination.waiting.push_back({job.number, job.job->printer});
    }
    return status;
}

// Changes that come while a file is written are taken together into the
// next one: a burst of jobs costs two writes, not one each.
void PrintSpool::write_status(std::stop_token stop) {
    const fs::path path = folder_ / spool_status_name;
    std::uint64_t written = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        status_wake_.wait(lock, [&] { return status_stop_ || status_changes_ != written; });
        if (status_changes_ == written) return;
        written = status_changes_;
        const std::string text = spool_status_text(status());
        lock.unlock();
        std::string error;
        // A status the page cannot read costs no job: the next change tries again.
        if (write_file_durably(path, text, error) != Written::done && !stop.stop_requested()) {
            log_.write_once("the status page cannot be told the spool's state: " + error);
        }
        lock.lock();
    }
}

std::string PrintSpool::trouble() const {
    if (!in_trouble_) return {};
    std::lock_guard lock(mutex_);
    std::string line;
    const auto add = [&line](const std::string& part) { line += (line.empty() ? "" : "; ") + part; };
    if (locked_out_) {
        add("Spool NOT printing: another pocket-server holds " + folder_.string() + " (" + waiting(held_.size()) + ")");
    }
    for (const auto& [name, worker] : workers_) {
        if (worker->reported) add(name + " NOT printing: " + worker->error + " (" + waiting(worker->jobs.size()) + ")");
    }
    if (unsaved_ > 0) add(std::to_string(unsaved_) + (unsaved_ == 1 ? " job" : " jobs") + " NOT kept on disk");
    return line;
}

}  // namespace pocket::runtime
