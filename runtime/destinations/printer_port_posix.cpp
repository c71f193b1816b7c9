/*
 * Carries a job's bytes to a printer over a TCP socket or a device file, with POSIX calls. The
 * descriptors are non-blocking, and waiting on them goes through wait_for, which keeps the time
 * limit and watches for a request to stop. Both routes write with write_all. A connection is made
 * in the constructor and then used by send and receive; the destructor resets it unless finish was
 * called before.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "destinations/port_wait.h"
#include "destinations/printer_port.h"
#include "destinations/runtime_settings.h"

namespace pocket::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices so that a request to stop is seen soon.
constexpr int slice_ms = 100;

// Owns a descriptor and closes it at the end of its scope, so that early returns and failed
// addresses leave none open.
class Descriptor {
public:
    explicit Descriptor(int handle) : handle_(handle) {}
    ~Descriptor() {
        if (handle_ >= 0) ::close(handle_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return handle_; }
    int release() { return std::exchange(handle_, -1); }
    // Reports whether closing worked, which the destructor cannot. The handle is given up first,
    // so that the destructor does not close the same number again when another thread may already
    // have been given it.
    bool close() { return ::close(release()) == 0; }

private:
    int handle_;
};

DeliveryResult failed(std::string why) { return {false, std::move(why)}; }

std::string system_error(std::string_view what, int error) { return std::string(what) + ": " + std::strerror(error); }

// Until the descriptor is ready for `events` or the time is up.
Wait wait_for(int handle, short events, std::chrono::milliseconds limit, const std::stop_token& stop) {
    // One fixed deadline, so that slices and signals do not stretch the wait. A limit of 250 ms is
    // polled in about 100, 100 and 50; a limit of 0 still polls once unless a stop was already
    // requested.
    const auto until = Clock::now() + limit;
    while (!stop.stop_requested()) {
        pollfd watched{handle, events, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        const int ready = ::poll(&watched, 1, static_cast<int>(std::clamp<long long>(left, 0, slice_ms)));
        // A hang-up or an error counts as ready, because the read or write that follows then gets
        // the actual cause. What remains, an invalid descriptor, is a failure.
        if (ready > 0) return (watched.revents & (events | POLLHUP | POLLERR)) != 0 ? Wait::ready : Wait::failed;
        // A signal only cuts the slice short; the loop carries on towards the same deadline.
        if (ready < 0 && errno != EINTR) return Wait::failed;
        if (Clock::now() >= until) return Wait::timed_out;
    }
    return Wait::stopped;
}

// Writes every byte, waiting for room as long as the printer takes some.
DeliveryResult write_all(int handle, std::string_view bytes, const std::stop_token& stop, bool socket) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes writing to a connection the printer has closed an error instead of a
        // SIGPIPE, which by default ends the process. write takes no such flag.
        const ssize_t written = socket ? ::send(handle, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                       : ::write(handle, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        // A full buffer and an interrupting signal are no failures: both go on to the wait below
        // and are tried again.
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return failed(system_error("cannot write", errno));
        }
        // The limit starts afresh with each wait, so a long job may take well over 10 seconds as
        // long as the printer keeps taking bytes.
        const Wait wait = wait_for(handle, POLLOUT, write_time_limit, stop);
        if (wait != Wait::ready) return failed(wait_problem(wait, "writing"));
    }
    return {true, {}};
}

speed_t speed_of(const std::string& baud) {
    struct Speed {
        int baud;
        speed_t speed;
    };
    // The termios constants need not equal the rates they stand for, so each is paired with its
    // number, and the setting is compared with that number written out.
    static constexpr Speed speeds[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},   {9600, B9600},
                                       {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
                                       {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const Speed& speed : speeds) {
        if (std::to_string(speed.baud) == baud) return speed.speed;
    }
    return B0;
}

// A serial port set as the destination says, and raw: the printer gets the
// job's bytes as they are, no line end changed.
bool set_serial_port(int handle, const SerialSettings& serial, std::string& error) {
    termios port{};
    // Starting from the port's present settings lets a key left empty keep what the system has.
    if (::tcgetattr(handle, &port) != 0) {
        error = system_error("cannot read the serial settings", errno);
        return false;
    }
    // With output processing on, the terminal driver could send a line feed as a carriage return
    // and a line feed.
    port.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (!serial.baud.empty()) {
        ::cfsetospeed(&port, speed_of(serial.baud));
        ::cfsetispeed(&port, speed_of(serial.baud));
    }
    if (!serial.parity.empty()) {
        port.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
        // Even parity is PARENB alone and odd adds PARODD. CMSPAR makes the parity bit constant:
        // mark is odd with it, space is even with it.
        if (!equal_fold_case(serial.parity, "none")) port.c_cflag |= PARENB;
        if (equal_fold_case(serial.parity, "odd") || equal_fold_case(serial.parity, "mark")) port.c_cflag |= PARODD;
        if (equal_fold_case(serial.parity, "mark") || equal_fold_case(serial.parity, "space")) port.c_cflag |= CMSPAR;
    }
    if (!serial.data_bits.empty()) {
        constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        // The first digit picks the entry: '8' - '5' is 3, which is CS8. It has to be 5 to 8 for
        // the index to stay inside the table.
        port.c_cflag = (port.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | sizes[serial.data_bits[0] - '5'];
    }
    if (!serial.stop_bits.empty()) {
        port.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        // termios knows one or two stop bits, so 1.5 is set as two.
        if (serial.stop_bits != "1") port.c_cflag |= CSTOPB;
    }
    if (!serial.flow_control.empty()) {
        port.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        port.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        if (equal_fold_case(serial.flow_control, "rts/cts")) port.c_cflag |= CRTSCTS;
        if (equal_fold_case(serial.flow_control, "xon/xoff")) port.c_iflag |= IXON | IXOFF;
    }
    // Without CLOCAL the port would heed the carrier line, and a printer that does not raise it
    // would look like a line hung up.
    port.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(handle, TCSANOW, &port) != 0) {
        error = system_error("cannot set the serial port", errno);
        return false;
    }
    return true;
}

}  // namespace

// Tries the host's addresses in turn until one connects, each with its own time limit. When none
// does, handle_ stays -1 and error_ tells of the last one tried.
PrinterConnection::PrinterConnection(const std::string& host, const std::string& port, std::stop_token stop)
    : stop_(std::move(stop)), handle_(-1) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        error_ = "cannot find " + host + ":" + port + ": " + ::gai_strerror(error);
        return;
    }
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        Descriptor connection(::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                       address->ai_protocol));
        if (connection.get() < 0) {
            error_ = system_error("cannot make a socket", errno);
            continue;
        }
        // A non-blocking connect returns at once; EINPROGRESS means it is under way, and the wait
        // below sees it end.
        if (::connect(connection.get(), address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
            error_ = system_error("cannot connect to " + host + ":" + port, errno);
            continue;
        }
        const Wait connected = wait_for(connection.get(), POLLOUT, connect_time_limit, stop_);
        int error = 0;
        socklen_t length = sizeof error;
        // A socket becomes writable when connecting has failed too, so it takes SO_ERROR to tell
        // the two apart.
        if (connected == Wait::ready) ::getsockopt(connection.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (connected == Wait::ready && error == 0) {
            // A status request goes out at once, not held back until the
            // printer acknowledges the job before it.
            const int no_delay = 1;
            ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
            handle_ = connection.release();
            // An address tried before this one may have left its error.
            error_.clear();
            break;
        }
        error_ = connected == Wait::ready ? system_error("cannot connect to " + host + ":" + port, error)
                                          : wait_problem(connected, "connecting to " + host + ":" + port);
        if (connected == Wait::stopped) break;
    }
    ::freeaddrinfo(found);
}

PrinterConnection::~PrinterConnection() {
    if (handle_ < 0) return;
    if (!finished_) {
        // Lingering for zero seconds makes close throw away unsent bytes and send a reset in place
        // of an orderly end.
        const linger reset{1, 0};
        ::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::close(static_cast<int>(handle_));
}

bool PrinterConnection::connected() const { return handle_ >= 0; }

// Delivered here means that the system has taken all the bytes, not yet that the printer has read
// them.
DeliveryResult PrinterConnection::send(std::string_view bytes) {
    return write_all(static_cast<int>(handle_), bytes, stop_, true);
}

// Returns with the first bytes to arrive, 256 at most; a caller that needs more calls again.
PrinterConnection::Received PrinterConnection::receive(std::string& bytes, std::chrono::milliseconds limit) {
    for (;;) {
        const Wait wait = wait_for(static_cast<int>(handle_), POLLIN, limit, stop_);
        if (wait == Wait::stopped) return Received::stopped;
        if (wait == Wait::timed_out) return Received::nothing_in_time;
        // A failed wait comes through to here as well, so that recv can tell what happened to the
        // connection.
        char buffer[256];
        const ssize_t count = ::recv(static_cast<int>(handle_), buffer, sizeof buffer, MSG_DONTWAIT);
        if (count > 0) {
            bytes.append(buffer, static_cast<std::size_t>(count));
            return Received::some;
        }
        if (count == 0) return Received::closed;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Received::broken;
    }
}

// Ends only the sending half, so receive can still wait for the printer to close its own.
void PrinterConnection::stop_sending() { ::shutdown(static_cast<int>(handle_), SHUT_WR); }

// Only sets the mark; the destructor does the closing, then without the reset.
void PrinterConnection::finish() { finished_ = true; }

// The device is opened without blocking, so that neither a missing carrier holds up the open nor a
// stalled printer a write beyond its time limit. Settings are made before the first byte, so that
// none goes out at the wrong speed.
DeliveryResult send_to_device(const std::string& device, const SerialSettings& serial, std::string_view bytes,
                              std::stop_token stop) {
    // Never created: a device that is missing is a printer unplugged.
    Descriptor file(::open(device.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return failed(system_error("cannot open " + device, errno));
    const bool settings_given = !serial.baud.empty() || !serial.parity.empty() || !serial.data_bits.empty() ||
                                !serial.stop_bits.empty() || !serial.flow_control.empty();
    // Serial settings exist only on a terminal device; a USB printer's device or a plain file is
    // written without them.
    if (settings_given && ::isatty(file.get())) {
        std::string error;
        if (!set_serial_port(file.get(), serial, error)) return failed(device + ": " + error);
    }
    DeliveryResult sent = write_all(file.get(), bytes, stop, false);
    // Some write errors show only on closing, so the job counts as delivered only once that has
    // worked too.
    if (sent.delivered && !file.close()) return failed(system_error("cannot close " + device, errno));
    return sent;
}

}  // namespace pocket::runtime
