#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <mutex>

#include "printer_port.h"
#include "windows_error.h"

namespace pocket::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices so that a request to stop is seen soon.
constexpr long slice_us = 100000;
// A device takes the job in pieces, so that a request to stop is seen
// between two of them.
constexpr std::size_t device_piece = 4096;

DeliveryResult failed(std::string why) { return {false, std::move(why)}; }

std::string system_error(std::string_view what, DWORD error) { return std::string(what) + ": " + windows_error(error); }

bool winsock_ready() {
    static std::once_flag started;
    static bool ready = false;
    std::call_once(started, [] {
        WSADATA data;
        ready = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ready;
}

class Socket {
public:
    explicit Socket(SOCKET handle) : handle_(handle) {}
    ~Socket() {
        if (handle_ != INVALID_SOCKET) ::closesocket(handle_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return handle_; }

private:
    SOCKET handle_;
};

enum class Wait { ready, timed_out, stopped, failed };

// Until the socket can be written (or read), or the time is up.
Wait wait_for(SOCKET handle, bool write, std::chrono::milliseconds limit, const std::stop_token& stop) {
    const auto until = Clock::now() + limit;
    while (!stop.stop_requested()) {
        fd_set ready_set;
        fd_set error_set;
        FD_ZERO(&ready_set);
        FD_ZERO(&error_set);
        FD_SET(handle, &ready_set);
        FD_SET(handle, &error_set);
        timeval slice{0, slice_us};
        const int ready = ::select(0, write ? nullptr : &ready_set, write ? &ready_set : nullptr, &error_set, &slice);
        if (ready == SOCKET_ERROR || FD_ISSET(handle, &error_set)) return Wait::failed;
        if (ready > 0) return Wait::ready;
        if (Clock::now() >= until) return Wait::timed_out;
    }
    return Wait::stopped;
}

std::string wait_problem(Wait wait, std::string_view doing) {
    if (wait == Wait::stopped) return "stopped while " + std::string(doing);
    if (wait == Wait::failed) return "refused or broken while " + std::string(doing);
    return "no answer in time while " + std::string(doing);
}

DeliveryResult write_all(SOCKET handle, std::string_view bytes, const std::stop_token& stop) {
    while (!bytes.empty()) {
        const int piece = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
        const int written = ::send(handle, bytes.data(), piece, 0);
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return failed(system_error("cannot write", ::WSAGetLastError()));
        const Wait wait = wait_for(handle, true, write_time_limit, stop);
        if (wait != Wait::ready) return failed(wait_problem(wait, "writing"));
    }
    return {true, {}};
}

}  // namespace

DeliveryResult send_to_network_printer(const std::string& host, const std::string& port, std::string_view bytes,
                                       std::stop_token stop) {
    if (!winsock_ready()) return failed("the network (winsock) does not start");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        return failed(system_error("cannot find " + host + ":" + port, static_cast<DWORD>(error)));
    }
    std::string problem;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        Socket connection(::socket(address->ai_family, address->ai_socktype, address->ai_protocol));
        if (connection.get() == INVALID_SOCKET) {
            problem = system_error("cannot make a socket", ::WSAGetLastError());
            continue;
        }
        u_long non_blocking = 1;
        ::ioctlsocket(connection.get(), FIONBIO, &non_blocking);
        if (::connect(connection.get(), address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0 &&
            ::WSAGetLastError() != WSAEWOULDBLOCK) {
            problem = system_error("cannot connect to " + host + ":" + port, ::WSAGetLastError());
            continue;
        }
        const Wait connected = wait_for(connection.get(), true, connect_time_limit, stop);
        if (connected != Wait::ready) {
            problem = wait_problem(connected, "connecting to " + host + ":" + port);
            if (connected == Wait::stopped) break;
            continue;
        }
        ::freeaddrinfo(found);

        DeliveryResult sent = write_all(connection.get(), bytes, stop);
        if (!sent.delivered) return sent;
        // The printer closes its side once it has read the job; until then
        // the bytes may still sit in a buffer on the way.
        ::shutdown(connection.get(), SD_SEND);
        char drained[256];
        while (wait_for(connection.get(), false, close_time_limit, stop) == Wait::ready &&
               ::recv(connection.get(), drained, sizeof drained, 0) > 0) {
        }
        if (stop.stop_requested()) return failed("stopped before the printer had taken the job");
        return sent;
    }
    ::freeaddrinfo(found);
    return failed(problem);
}

DeliveryResult send_to_device(const std::string& device, std::string_view bytes, std::stop_token stop) {
    // Never created: a device that is missing is a printer unplugged.
    const HANDLE file = ::CreateFileA(device.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed(system_error("cannot open " + device, ::GetLastError()));
    // A serial port that takes nothing for this long is offline; other
    // devices refuse time limits and keep their own.
    COMMTIMEOUTS limits{};
    limits.WriteTotalTimeoutConstant = static_cast<DWORD>(std::chrono::milliseconds(write_time_limit).count());
    ::SetCommTimeouts(file, &limits);
    // A file standing in for a printer takes each job after the last.
    ::SetFilePointer(file, 0, nullptr, FILE_END);

    DeliveryResult sent{true, {}};
    while (sent.delivered && !bytes.empty()) {
        if (stop.stop_requested()) {
            sent = failed("stopped while writing");
            break;
        }
        const DWORD piece = static_cast<DWORD>(std::min(bytes.size(), device_piece));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), piece, &written, nullptr)) {
            sent = failed(system_error("cannot write to " + device, ::GetLastError()));
        } else if (written == 0) {
            sent = failed("no answer in time while writing to " + device);
        }
        bytes.remove_prefix(written);
    }
    if (!::CloseHandle(file) && sent.delivered) sent = failed(system_error("cannot close " + device, ::GetLastError()));
    return sent;
}

}  // namespace pocket::runtime
