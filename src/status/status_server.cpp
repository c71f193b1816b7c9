// httplib first: on Windows its winsock headers must come before windows.h.
#include <httplib.h>

#include "status/status_server.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "status/status_pages.h"

namespace pocket {
namespace {

// A fixed set of threads answers; accepted connections wait for one in a
// bounded queue, and once it is full the listening thread waits too, so
// that further clients wait in the system's backlog instead of taking the
// server's memory and sockets.
class BoundedPool : public httplib::TaskQueue {
public:
    // The threads start in the constructor's body, when all members, also those declared after
    // backlog_, are ready for work to use.
    BoundedPool(std::size_t workers, std::size_t backlog) : backlog_(backlog) {
        for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> task) override {
        std::unique_lock lock(mutex_);
        // Blocks the caller until a worker has taken a task out; the lock is released while it
        // waits, or no worker could get at the queue.
        room_.wait(lock, [&] { return tasks_.size() < backlog_; });
        tasks_.push_back(std::move(task));
        ready_.notify_one();
    }

    // Every queued connection is still answered or closed: each holds a socket.
    void shutdown() override {
        {
            // Set under the lock, so that a worker which has just found nothing to do cannot miss
            // the wake-up between its test and its sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            // Reached with an empty queue only when stopping_ is set, so tasks still queued at
            // shutdown are run before the threads end.
            if (tasks_.empty()) return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            room_.notify_one();
            // The task runs without the lock; holding it would let only one connection be served
            // at a time and block enqueue meanwhile.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    const std::size_t backlog_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// A port another program listens on must be refused, never shared: the
// library's default would let a second server share it on Linux, and on
// Windows let another program take it over.
void exclusive_address(socket_t socket) {
    int yes = 1;
#if defined(_WIN32)
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    // Only a port left in TIME_WAIT by the last run is taken again.
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

// Collects six bits per character and takes out a byte once eight are there. "TW" is 19 and 22:
// bits become 19 * 64 + 22 = 1238 with a count of 12, and 1238 >> 4 is 77, "M", leaving 4 bits.
// Decoding ends at the first "="; leftover bits are dropped, and a character outside the alphabet
// gives nullopt.
std::optional<std::string> decoded_base64(std::string_view text) {
    std::string decoded;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        if (c >= '0' && c <= '9') value = c - '0' + 52;
        if (c == '+') value = 62;
        if (c == '/') value = 63;
        if (c == '=') break;
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if ((count += 6) >= 8) decoded += static_cast<char>((bits >> (count -= 8)) & 0xFF);
    }
    return decoded;
}

// The same time whatever the guess: a wrong password tells nothing of how
// much of it was right.
bool same_secret(std::string_view given, std::string_view secret) {
    // Unequal lengths already set a bit that later steps cannot clear, since they only add bits.
    // The loop runs over the given text alone, with the secret's index wrapping round, and has no
    // early exit.
    unsigned char difference = given.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ secret[i % std::max<std::size_t>(secret.size(), 1)]);
    }
    return difference == 0;
}

// Basic authentication, any user name: "Basic base64(user:password)".
bool authorised(const httplib::Request& request, const std::string& password) {
    // Without a password in the settings, every request is let through.
    if (password.empty()) return true;
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view scheme = "Basic ";
    if (!header.starts_with(scheme)) return false;
    const auto credentials = decoded_base64(std::string_view(header).substr(scheme.size()));
    if (!credentials) return false;
    // The first colon ends the user name, so a password may hold colons itself: "boss:a:b" gives
    // "a:b".
    const std::size_t colon = credentials->find(':');
    return colon != std::string::npos && same_secret(std::string_view(*credentials).substr(colon + 1), password);
}

}  // namespace

class StatusServer::Impl {
public:
    Impl(StatusSettings settings, StatusPaths paths) : settings_(std::move(settings)), paths_(std::move(paths)) {}

    // Sets up limits and routes first, then binds the port, and only then starts the listening
    // thread, so no request meets a half-made server. On false, problem holds the reason and no
    // thread was started.
    bool start(const ListenAddress& address, std::string& problem) {
        // The library takes ownership of the pool and shuts it down when its listening loop ends.
        server_.new_task_queue = [] { return new BoundedPool(status_workers, status_backlog); };
        server_.set_socket_options(exclusive_address);
        server_.set_read_timeout(status_io_timeout_s, 0);
        server_.set_write_timeout(status_io_timeout_s, 0);
        server_.set_keep_alive_timeout(status_io_timeout_s);
        server_.set_keep_alive_max_count(20);
        server_.set_payload_max_length(status_body_limit);
        // Runs ahead of the routing, so the password covers every path, also unknown ones. Handled
        // ends the request here; the WWW-Authenticate header makes a browser ask for the password.
        server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            if (authorised(request, settings_.password)) return httplib::Server::HandlerResponse::Unhandled;
            response.status = 401;
            response.set_header("WWW-Authenticate", "Basic realm=\"Pocket server\", charset=\"UTF-8\"");
            response.set_content("A password is needed.\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        });
        server_.Get("/", [this](const httplib::Request&, httplib::Response& response) {
            answer(response, status_html, "text/html; charset=utf-8");
        });
        server_.Get("/status.json", [this](const httplib::Request&, httplib::Response& response) {
            answer(response, status_json, "application/json");
        });
        server_.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
            answer(response, status_metrics, "text/plain; version=0.0.4; charset=utf-8");
        });
        // Reads the job straight from the spool's folder, without the snapshot or the kept facts,
        // so it answers even before the first publish.
        server_.Get(R"(/job/(\d{1,8}))", [this](const httplib::Request& request, httplib::Response& response) {
            const auto text = print_job_text(paths_, request.matches[1].str());
            if (!text) {
                response.status = 404;
                response.set_content("No such job.\n", "text/plain; charset=utf-8");
                return;
            }
            response.set_content(*text, "text/plain; charset=utf-8");
        });
        // Whatever a handler throws ends as this fixed text; the exception's own message is not
        // passed on.
        server_.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            response.status = 500;
            response.set_content("The page could not be made.\n", "text/plain; charset=utf-8");
        });
        // Port 0 asks the system for a free one: bind_to_any_port binds at once and returns its
        // number, or a negative one on failure. A given port is only noted here and bound in the
        // next condition.
        port_ = address.port == 0 ? server_.bind_to_any_port(address.host) : address.port;
        if (port_ <= 0 || (address.port != 0 && !server_.bind_to_port(address.host, address.port))) {
            problem = settings_.listen + " cannot be listened on (in use, or not an address of this PC)";
            return false;
        }
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the listening loop runs would find nothing to stop,
        // and the loop would then run for good.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

    // The thread and the handlers use this object, so the loop must have ended before the members
    // go. After a failed start there is no thread to join.
    ~Impl() {
        server_.stop();
        if (listener_.joinable()) listener_.join();
    }

    void publish(std::shared_ptr<const StatusSnapshot> snapshot) {
        std::lock_guard lock(snapshot_mutex_);
        snapshot_ = std::move(snapshot);
    }

    int port() const { return port_; }

private:
    template <typename Render>
    void answer(httplib::Response& response, Render render, const char* type) {
        // Takes its own share of the snapshot under the lock and draws without it, so a slow page
        // does not hold up publish, and a newer snapshot cannot free this one.
        std::shared_ptr<const StatusSnapshot> snapshot;
        {
            std::lock_guard lock(snapshot_mutex_);
            snapshot = snapshot_;
        }
        if (snapshot == nullptr) {
            response.status = 503;
            response.set_content("The server is starting.\n", "text/plain; charset=utf-8");
            return;
        }
        // The view holds only references, so this share keeps the facts alive until render is
        // done, even if another request replaces them.
        const std::shared_ptr<const FolderFacts> facts = folder_facts();
        const StatusView view{*snapshot, *facts, settings_.destinations, wall_seconds_now(), platform().steady_ms()};
        response.set_header("Cache-Control", "no-store");
        response.set_content(render(view), type);
    }

    // One reading of the folders serves every request of the next two
    // seconds; requests that come meanwhile wait for it rather than read again.
    std::shared_ptr<const FolderFacts> folder_facts() {
        std::lock_guard lock(facts_mutex_);
        // Read after the lock is held: a time taken before the wait could be earlier than
        // facts_read_at_, and the unsigned difference would wrap and force another reading.
        const std::uint64_t now = platform().steady_ms();
        if (facts_ == nullptr || now - facts_read_at_ >= facts_refresh_ms) {
            facts_ = std::make_shared<const FolderFacts>(read_folder_facts(paths_));
            facts_read_at_ = now;
        }
        return facts_;
    }

    const StatusSettings settings_;
    const StatusPaths paths_;
    httplib::Server server_;
    std::thread listener_;
    int port_ = 0;
    // Separate from facts_mutex_, which is held for a whole reading of the folders; with one
    // mutex, publish would have to wait for the disk.
    std::mutex snapshot_mutex_;
    std::shared_ptr<const StatusSnapshot> snapshot_;
    std::mutex facts_mutex_;
    std::shared_ptr<const FolderFacts> facts_;
    std::uint64_t facts_read_at_ = 0;
};

// Returns nullptr in two cases: with a text in problem when the settings are refused or the port
// cannot be had, and with problem empty when no listen address is set.
std::unique_ptr<StatusServer> StatusServer::start(const StatusSettings& settings, StatusPaths paths,
                                                  std::string& problem) {
    problem = status_refusal(settings);
    if (settings.listen.empty() || !problem.empty()) return nullptr;
    // Dereferenced without a test, so it relies on status_refusal having reported an address that
    // does not parse.
    const ListenAddress address = *parse_listen_address(settings.listen);
    auto impl = std::make_unique<Impl>(settings, std::move(paths));
    if (!impl->start(address, problem)) return nullptr;
    return std::unique_ptr<StatusServer>(new StatusServer(std::move(impl)));
}

StatusServer::StatusServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
StatusServer::~StatusServer() = default;

void StatusServer::publish(std::shared_ptr<const StatusSnapshot> snapshot) { impl_->publish(std::move(snapshot)); }

// The port really bound, which matters when the settings ask for port 0.
int StatusServer::port() const { return impl_->port(); }

std::int64_t wall_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace pocket
