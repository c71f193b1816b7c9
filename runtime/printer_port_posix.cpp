#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "printer_port.h"

namespace pocket::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices so that a request to stop is seen soon.
constexpr int slice_ms = 100;

class Descriptor {
public:
    explicit Descriptor(int handle) : handle_(handle) {}
    ~Descriptor() {
        if (handle_ >= 0) ::close(handle_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return handle_; }
    bool close() {
        const int handle = handle_;
        handle_ = -1;
        return ::close(handle) == 0;
    }

private:
    int handle_;
};

DeliveryResult failed(std::string why) { return {false, std::move(why)}; }

std::string system_error(std::string_view what, int error) { return std::string(what) + ": " + std::strerror(error); }

enum class Wait { ready, timed_out, stopped, failed };

// Until the descriptor is ready for `events` or the time is up.
Wait wait_for(int handle, short events, std::chrono::milliseconds limit, const std::stop_token& stop) {
    const auto until = Clock::now() + limit;
    while (!stop.stop_requested()) {
        pollfd watched{handle, events, 0};
        const int ready = ::poll(&watched, 1, slice_ms);
        if (ready > 0) return (watched.revents & (events | POLLHUP | POLLERR)) != 0 ? Wait::ready : Wait::failed;
        if (ready < 0 && errno != EINTR) return Wait::failed;
        if (Clock::now() >= until) return Wait::timed_out;
    }
    return Wait::stopped;
}

std::string wait_problem(Wait wait, std::string_view doing) {
    if (wait == Wait::stopped) return "stopped while " + std::string(doing);
    if (wait == Wait::failed) return "refused or broken while " + std::string(doing);
    return "no answer in time while " + std::string(doing);
}

// Writes every byte, waiting for room as long as the printer takes some.
DeliveryResult write_all(int handle, std::string_view bytes, const std::stop_token& stop, bool socket) {
    while (!bytes.empty()) {
        const ssize_t written = socket ? ::send(handle, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                       : ::write(handle, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return failed(system_error("cannot write", errno));
        }
        const Wait wait = wait_for(handle, POLLOUT, write_time_limit, stop);
        if (wait != Wait::ready) return failed(wait_problem(wait, "writing"));
    }
    return {true, {}};
}

}  // namespace

DeliveryResult send_to_network_printer(const std::string& host, const std::string& port, std::string_view bytes,
                                       std::stop_token stop) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        return failed("cannot find " + host + ":" + port + ": " + ::gai_strerror(error));
    }
    std::string problem;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        Descriptor connection(::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                       address->ai_protocol));
        if (connection.get() < 0) {
            problem = system_error("cannot make a socket", errno);
            continue;
        }
        if (::connect(connection.get(), address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
            problem = system_error("cannot connect to " + host + ":" + port, errno);
            continue;
        }
        const Wait connected = wait_for(connection.get(), POLLOUT, connect_time_limit, stop);
        int error = 0;
        socklen_t length = sizeof error;
        if (connected == Wait::ready) ::getsockopt(connection.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (connected != Wait::ready || error != 0) {
            problem = connected == Wait::ready ? system_error("cannot connect to " + host + ":" + port, error)
                                               : wait_problem(connected, "connecting to " + host + ":" + port);
            if (connected == Wait::stopped) break;
            continue;
        }
        ::freeaddrinfo(found);

        DeliveryResult sent = write_all(connection.get(), bytes, stop, true);
        if (!sent.delivered) return sent;
        // The printer closes its side once it has read the job; until then
        // the bytes may still sit in a buffer on the way.
        ::shutdown(connection.get(), SHUT_WR);
        char drained[256];
        while (wait_for(connection.get(), POLLIN, close_time_limit, stop) == Wait::ready &&
               ::recv(connection.get(), drained, sizeof drained, 0) > 0) {
        }
        if (stop.stop_requested()) return failed("stopped before the printer had taken the job");
        connection.close();
        return sent;
    }
    ::freeaddrinfo(found);
    return failed(problem);
}

DeliveryResult send_to_device(const std::string& device, std::string_view bytes, std::stop_token stop) {
    // Never created: a device that is missing is a printer unplugged.
    Descriptor file(::open(device.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return failed(system_error("cannot open " + device, errno));
    DeliveryResult sent = write_all(file.get(), bytes, stop, false);
    if (sent.delivered && !file.close()) return failed(system_error("cannot close " + device, errno));
    return sent;
}

}  // namespace pocket::runtime
