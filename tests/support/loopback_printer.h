// A network receipt printer on the loopback interface, as the tests and the
// benchmark need one: bound to a free port from the start, it refuses
// connections until it listens, and takes each job on a connection of its
// own, as a printer on port 9100 does.
#pragma once

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pocket::testing {

// A TCP socket bound to a free port of the loopback interface, where a test
// printer listens.
class LoopbackSocket {
public:
#ifdef _WIN32
    using Handle = SOCKET;
    static constexpr Handle none = INVALID_SOCKET;
#else
    using Handle = int;
    static constexpr Handle none = -1;
#endif

    LoopbackSocket() {
#ifdef _WIN32
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackSocket() {
        close(socket_);
#ifdef _WIN32
        ::WSACleanup();
#endif
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    Handle get() const { return socket_; }
    std::string port() const { return std::to_string(port_); }

    static void close(Handle handle) {
#ifdef _WIN32
        ::closesocket(handle);
#else
        ::close(handle);
#endif
    }

    // Whether the socket has something to read (a connection to accept)
    // within `limit`.
    static bool ready(Handle handle, std::chrono::milliseconds limit) {
#ifdef _WIN32
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(handle, &readable);
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
        timeval wait{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
        return ::select(0, &readable, nullptr, nullptr, &wait) > 0;
#else
        pollfd watched{handle, POLLIN, 0};
        return ::poll(&watched, 1, static_cast<int>(limit.count())) > 0;
#endif
    }

private:
    Handle socket_ = none;
    int port_ = 0;
};

// A printer that refuses connections until it listens, and takes each job on
// a connection of its own.
class LoopbackPrinter {
public:
    using Handle = LoopbackSocket::Handle;
    static constexpr Handle none = LoopbackSocket::none;

    LoopbackPrinter() = default;
    ~LoopbackPrinter() { drop_connection(); }
    LoopbackPrinter(const LoopbackPrinter&) = delete;
    LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

    std::string port() const { return socket_.port(); }

    void listen() { ::listen(socket_.get(), 16); }

    // Accepts the next connection; false when none comes in time.
    bool accept(std::chrono::milliseconds limit) {
        if (!LoopbackSocket::ready(socket_.get(), limit)) return false;
        drop_connection();
        connection_ = ::accept(socket_.get(), nullptr, nullptr);
        return connection_ != none;
    }

    // Reads what the connection brings until it holds `ending`, without
    // closing it: a printer that takes a job and then hangs.
    std::string read_until(std::string_view ending, std::chrono::milliseconds limit) {
        std::string bytes;
        while (!bytes.ends_with(ending) && read_some(bytes, limit)) {
        }
        return bytes;
    }

    // Reads what the connection brings until nothing more comes for
    // `quiet`, without closing it.
    std::string read_until_quiet(std::chrono::milliseconds quiet) {
        std::string bytes;
        while (read_some(bytes, quiet)) {
        }
        return bytes;
    }

    // The next whole job: a connection read to its end, then closed.
    std::optional<std::string> take_job(std::chrono::milliseconds limit) {
        if (!accept(limit)) return std::nullopt;
        std::string bytes = read_until_quiet(limit);
        drop_connection();
        return bytes;
    }

    void drop_connection() {
        if (connection_ != none) LoopbackSocket::close(connection_);
        connection_ = none;
    }

private:
    // False at the end of the connection or when nothing came in time.
    bool read_some(std::string& bytes, std::chrono::milliseconds limit) {
        if (!LoopbackSocket::ready(connection_, limit)) return false;
        char buffer[4096];
        const auto count = ::recv(connection_, buffer, sizeof buffer, 0);
        if (count <= 0) return false;
        bytes.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    LoopbackSocket socket_;
    Handle connection_ = none;
};

}  // namespace pocket::testing
