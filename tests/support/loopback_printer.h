// A network receipt printer on the loopback interface, as the tests and the
// benchmark need one: bound to a free port from the start, it refuses
// connections until it listens, and takes each job on a connection of its
// own, as a printer on port 9100 does. POSIX only.
#pragma once

#ifndef _WIN32

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace pocket::testing {

class LoopbackPrinter {
public:
    LoopbackPrinter() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackPrinter() {
        if (connection_ >= 0) ::close(connection_);
        ::close(socket_);
    }
    LoopbackPrinter(const LoopbackPrinter&) = delete;
    LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

    std::string port() const { return std::to_string(port_); }

    void listen() { ::listen(socket_, 16); }

    // Accepts the next connection; false when none comes in time.
    bool accept(std::chrono::milliseconds limit) {
        if (!ready(socket_, limit)) return false;
        drop_connection();
        connection_ = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }

    // Reads what the connection brings until it holds `ending`, without
    // closing it: a printer that takes a job and then hangs.
    std::string read_until(std::string_view ending, std::chrono::milliseconds limit) {
        std::string bytes;
        while (!bytes.ends_with(ending) && ready(connection_, limit)) {
            char buffer[4096];
            const ssize_t count = ::read(connection_, buffer, sizeof buffer);
            if (count <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
        return bytes;
    }

    // Reads what the connection brings until nothing more comes for
    // `quiet`, without closing it.
    std::string read_until_quiet(std::chrono::milliseconds quiet) {
        std::string bytes;
        for (char buffer[4096]; ready(connection_, quiet);) {
            const ssize_t count = ::read(connection_, buffer, sizeof buffer);
            if (count <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
        return bytes;
    }

    // The next whole job: a connection read to its end, then closed.
    std::optional<std::string> take_job(std::chrono::milliseconds limit) {
        if (!accept(limit)) return std::nullopt;
        std::string bytes;
        for (char buffer[4096]; ready(connection_, limit);) {
            const ssize_t count = ::read(connection_, buffer, sizeof buffer);
            if (count <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
        drop_connection();
        return bytes;
    }

    void drop_connection() {
        if (connection_ >= 0) ::close(connection_);
        connection_ = -1;
    }

private:
    static bool ready(int handle, std::chrono::milliseconds limit) {
        pollfd watched{handle, POLLIN, 0};
        return ::poll(&watched, 1, static_cast<int>(limit.count())) > 0;
    }

    int socket_;
    int connection_ = -1;
    int port_ = 0;
};

}  // namespace pocket::testing

#endif
