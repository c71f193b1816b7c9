/*
 * Carries a job's bytes to a printer over a Winsock socket or a device opened as a file. The two
 * wait differently: sockets are non-blocking and watched with select, while a device is written
 * with overlapped calls that signal an event. Both cut their waits into slices and look for a
 * request to stop in between. The constructor makes the connection that send and receive then use,
 * and the destructor resets it unless finish was called. The define keeps windows.h from bringing
 * in the older winsock.h, whose declarations clash with those of winsock2.h.
 */
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

#include "destinations/port_wait.h"
#include "destinations/printer_port.h"
#include "destinations/runtime_settings.h"
#include "destinations/windows_error.h"

namespace pocket::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices so that a request to stop is seen soon.
constexpr long slice_us = 100000;
// The same tenth of a second as slice_us: select counts in microseconds, WaitForSingleObject in
// milliseconds.
constexpr DWORD slice_ms = 100;
// A device takes the job in pieces, so that a request to stop is seen
// between two of them.
constexpr std::size_t device_piece = 4096;

DeliveryResult failed(std::string why) { return {false, std::move(why)}; }

// Serves Winsock's error codes too, which are numbered together with the system's own.
std::string system_error(std::string_view what, DWORD error) { return std::string(what) + ": " + windows_error(error); }

// Winsock has to be started before any socket call. Destinations run on threads of their own, so
// call_once lets one of them start it while the others wait; a failed start is remembered and not
// tried again.
bool winsock_ready() {
    static std::once_flag started;
    static bool ready = false;
    std::call_once(started, [] {
        WSADATA data;
        ready = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ready;
}

// Owns a socket until release hands it on, so that an address that fails in the connection loop
// has its socket closed before the next is tried.
class Socket {
public:
    explicit Socket(SOCKET handle) : handle_(handle) {}
    ~Socket() {
        if (handle_ != INVALID_SOCKET) ::closesocket(handle_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return handle_; }
    SOCKET release() { return std::exchange(handle_, INVALID_SOCKET); }

private:
    SOCKET handle_;
};

// Until the socket can be written (or read), or the time is up.
Wait wait_for(SOCKET handle, bool write, std::chrono::milliseconds limit, const std::stop_token& stop) {
    // One fixed deadline for all slices, so that they do not add up to more than the limit. A
    // limit of 0 still looks at the socket once unless a stop was already requested.
    const auto until = Clock::now() + limit;
    while (!stop.stop_requested()) {
        fd_set ready_set;
        fd_set error_set;
        // select overwrites the sets with its answer, so they are filled again for each slice.
        FD_ZERO(&ready_set);
        FD_ZERO(&error_set);
        FD_SET(handle, &ready_set);
        FD_SET(handle, &error_set);
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
        timeval slice{0, static_cast<long>(std::clamp<long long>(left, 0, slice_us))};
        const int ready = ::select(0, write ? nullptr : &ready_set, write ? &ready_set : nullptr, &error_set, &slice);
        // Windows reports a failed non-blocking connect in the error set, not as writable. It is
        // looked at before the count, which includes such a socket and would pass for ready.
        if (ready == SOCKET_ERROR || FD_ISSET(handle, &error_set)) return Wait::failed;
        if (ready > 0) return Wait::ready;
        if (Clock::now() >= until) return Wait::timed_out;
    }
    return Wait::stopped;
}

// Any COM or LPT port opens as \\.\COMn: Windows finds COM1 to COM9 by their
// bare names, but not COM10 and above.
std::string device_path(const std::string& device) {
    // "COM12" becomes \\.\COM12. "COM" without a number, or a path such as C:\out.bin, is no port
    // name and is used as it stands.
    const bool port = device.size() > 3 && (equal_fold_case(device.substr(0, 3), "COM") ||
                                            equal_fold_case(device.substr(0, 3), "LPT")) &&
                      std::all_of(device.begin() + 3, device.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    return port ? "\\\\.\\" + device : device;
}

// A serial port set as the destination says. With flow control the port
// sends nothing while a printer that is off or out of paper says it is busy,
// so the write runs out of time and the job waits, rather than being sent
// into a printer that swallows it.
bool set_serial_port(HANDLE port, const SerialSettings& serial, std::string& error) {
    DCB state{};
    // Windows requires the structure's length to be filled in. The port's present state is then
    // read, so that a key left empty keeps its setting.
    state.DCBlength = sizeof state;
    if (!::GetCommState(port, &state)) {
        error = system_error("cannot read the serial settings", ::GetLastError());
        return false;
    }
    // Windows knows only binary mode and requires this to be set.
    state.fBinary = TRUE;
    // The text has to begin with a number: stoul throws on one that does not.
    if (!serial.baud.empty()) state.BaudRate = static_cast<DWORD>(std::stoul(serial.baud));
    if (!serial.parity.empty()) {
        struct Parity {
            const char* name;
            BYTE code;
        };
        for (const Parity& parity : {Parity{"none", NOPARITY}, Parity{"odd", ODDPARITY}, Parity{"even", EVENPARITY},
                                     Parity{"mark", MARKPARITY}, Parity{"space", SPACEPARITY}}) {
            // The loop leaves the port's present parity in place when no name matches.
            if (equal_fold_case(serial.parity, parity.name)) state.Parity = parity.code;
        }
        // Parity checking follows the code just set: off for none, on for the other four.
        state.fParity = state.Parity != NOPARITY;
    }
    // The digit's own value is the size: '8' - '0' is 8.
    if (!serial.data_bits.empty()) state.ByteSize = static_cast<BYTE>(serial.data_bits[0] - '0');
    if (!serial.stop_bits.empty()) {
        // Anything other than "1" and "1.5" is taken as two stop bits.
        state.StopBits = serial.stop_bits == "1" ? ONESTOPBIT : serial.stop_bits == "1.5" ? ONE5STOPBITS : TWOSTOPBITS;
    }
    if (!serial.flow_control.empty()) {
        const bool rts_cts = equal_fold_case(serial.flow_control, "rts/cts");
        const bool dtr_dsr = equal_fold_case(serial.flow_control, "dtr/dsr");
        const bool xon_xoff = equal_fold_case(serial.flow_control, "xon/xoff");
        // Each scheme is switched on or off here, so choosing one clears another left on the port.
        // RTS and DTR are held raised when they are not used for handshaking, since a printer may
        // wait for them.
        state.fOutxCtsFlow = rts_cts;
        state.fRtsControl = rts_cts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        state.fOutxDsrFlow = dtr_dsr;
        state.fDtrControl = dtr_dsr ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
        state.fOutX = xon_xoff;
        state.fInX = xon_xoff;
        state.XonChar = 0x11;
        state.XoffChar = 0x13;
    }
    if (!::SetCommState(port, &state)) {
        error = system_error("cannot set the serial port", ::GetLastError());
        return false;
    }
    return true;
}

// Owns a file or an event. Both null and INVALID_HANDLE_VALUE mean none, as CreateEvent fails with
// the first and CreateFile with the second.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    // The handle is cleared as it is closed, so that the destructor does not close it a second
    // time.
    bool close() { return ::CloseHandle(std::exchange(handle_, nullptr)); }

private:
    HANDLE handle_;
};

// One overlapped write, waited for in slices; a stop cancels it.
DeliveryResult write_piece(HANDLE file, HANDLE done, std::string_view piece, DWORD& written,
                           const std::stop_token& stop, const std::string& device) {
    OVERLAPPED write{};
    // At the end of a file standing in for a printer; a port has no position.
    write.Offset = 0xFFFFFFFF;
    write.OffsetHigh = 0xFFFFFFFF;
    // WriteFile clears this event when a write starts and it is set when the write ends, so one
    // event serves all the pieces in turn.
    write.hEvent = done;
    // ERROR_IO_PENDING is the normal case: the write goes on after the call returns. One that
    // finishes at once sets the event as well, so both go on to the same wait.
    if (!::WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), nullptr, &write) &&
        ::GetLastError() != ERROR_IO_PENDING) {
        return failed(system_error("cannot write to " + device, ::GetLastError()));
    }
    // The wait has no limit of its own; on a serial port the timeout set in send_to_device ends
    // the write.
    while (::WaitForSingleObject(done, slice_ms) == WAIT_TIMEOUT) {
        // After cancelling, the write still has to be waited for: until it has ended the system
        // may use `write`, which lives on this stack, and the bytes of the piece.
        if (!stop.stop_requested()) continue;
        ::CancelIoEx(file, &write);
        ::GetOverlappedResult(file, &write, &written, TRUE);
        return failed("stopped while writing to " + device);
    }
    // The event is already set, so this only collects the outcome and the count, which is smaller
    // than the piece when a timeout cut the write short.
    if (!::GetOverlappedResult(file, &write, &written, FALSE)) {
        return failed(system_error("cannot write to " + device, ::GetLastError()));
    }
    return {true, {}};
}

}  // namespace

// Tries the host's addresses in turn until one connects, each with its own time limit. When none
// does, handle_ stays INVALID_SOCKET and error_ tells of the last one tried.
PrinterConnection::PrinterConnection(const std::string& host, const std::string& port, std::stop_token stop)
    : stop_(std::move(stop)), handle_(static_cast<std::intptr_t>(INVALID_SOCKET)) {
    if (!winsock_ready()) {
        error_ = "the network (winsock) does not start";
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        // On Windows getaddrinfo returns Winsock error codes, so the system can word them.
        error_ = system_error("cannot find " + host + ":" + port, static_cast<DWORD>(error));
        return;
    }
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        Socket connection(::socket(address->ai_family, address->ai_socktype, address->ai_protocol));
        if (connection.get() == INVALID_SOCKET) {
            error_ = system_error("cannot make a socket", ::WSAGetLastError());
            continue;
        }
        // Made non-blocking before connecting, so that connect returns at once with WSAEWOULDBLOCK
        // and the wait below can keep the time limit and see a stop.
        u_long non_blocking = 1;
        ::ioctlsocket(connection.get(), FIONBIO, &non_blocking);
        if (::connect(connection.get(), address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0 &&
            ::WSAGetLastError() != WSAEWOULDBLOCK) {
            error_ = system_error("cannot connect to " + host + ":" + port, ::WSAGetLastError());
            continue;
        }
        const Wait connected = wait_for(connection.get(), true, connect_time_limit, stop_);
        // Ready is enough to know that it worked, as wait_for has already told a refused
        // connection apart through the error set.
        if (connected == Wait::ready) {
            // A status request goes out at once, not held back until the
            // printer acknowledges the job before it.
            const BOOL no_delay = TRUE;
            ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
                         sizeof no_delay);
            handle_ = static_cast<std::intptr_t>(connection.release());
            // An address tried before this one may have left its error.
            error_.clear();
            break;
        }
        error_ = wait_problem(connected, "connecting to " + host + ":" + port);
        if (connected == Wait::stopped) break;
    }
    ::freeaddrinfo(found);
}

PrinterConnection::~PrinterConnection() {
    if (!connected()) return;
    const auto socket = static_cast<SOCKET>(handle_);
    if (!finished_) {
        // Lingering for zero seconds makes closesocket throw away unsent bytes and send a reset in
        // place of an orderly end.
        const linger reset{1, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
    }
    ::closesocket(socket);
}

bool PrinterConnection::connected() const { return static_cast<SOCKET>(handle_) != INVALID_SOCKET; }

DeliveryResult PrinterConnection::send(std::string_view bytes) {
    const auto socket = static_cast<SOCKET>(handle_);
    while (!bytes.empty()) {
        // Winsock takes the length as an int, so a call is given 1,048,576 bytes at most. Were
        // each taken whole, a job of 3,000,000 would go as two such pieces and one of 902,848.
        const int piece = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
        const int written = ::send(socket, bytes.data(), piece, 0);
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        // WSAEWOULDBLOCK only means that the send buffer is full. The time limit starts afresh
        // with each wait, so it bounds a standstill and not the whole job.
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return failed(system_error("cannot write", ::WSAGetLastError()));
        const Wait wait = wait_for(socket, true, write_time_limit, stop_);
        if (wait != Wait::ready) return failed(wait_problem(wait, "writing"));
    }
    return {true, {}};
}

// Returns with the first bytes to arrive, 256 at most; a caller that needs more calls again.
PrinterConnection::Received PrinterConnection::receive(std::string& bytes, std::chrono::milliseconds limit) {
    const auto socket = static_cast<SOCKET>(handle_);
    for (;;) {
        const Wait wait = wait_for(socket, false, limit, stop_);
        if (wait == Wait::stopped) return Received::stopped;
        if (wait == Wait::timed_out) return Received::nothing_in_time;
        if (wait == Wait::failed) return Received::broken;
        char buffer[256];
        const int count = ::recv(socket, buffer, sizeof buffer, 0);
        if (count > 0) {
            bytes.append(buffer, static_cast<std::size_t>(count));
            return Received::some;
        }
        // A count of zero is the printer's orderly close, which a caller can tell from a
        // connection that broke.
        if (count == 0) return Received::closed;
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return Received::broken;
    }
}

// Ends only the sending half, so receive can still wait for the printer to close its own.
void PrinterConnection::stop_sending() { ::shutdown(static_cast<SOCKET>(handle_), SD_SEND); }

// Only sets the mark; the destructor does the closing, then without the reset.
void PrinterConnection::finish() { finished_ = true; }

DeliveryResult send_to_device(const std::string& device, const SerialSettings& serial, std::string_view bytes,
                              std::stop_token stop) {
    // Never created: a device that is missing is a printer unplugged.
    Handle file(::CreateFileA(device_path(device).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr));
    // The device is opened unshared, so this is also where a port held by another program ends up:
    // the job is reported as undelivered.
    if (!file.valid()) return failed(system_error("cannot open " + device, ::GetLastError()));
    DCB state{};
    state.DCBlength = sizeof state;
    // Doubles as the test for a serial port: the call fails on a plain file, which is then written
    // without settings or timeouts.
    if (::GetCommState(file.get(), &state)) {
        std::string error;
        if (!set_serial_port(file.get(), serial, error)) return failed(device + ": " + error);
        // A serial port that takes nothing for this long is offline.
        COMMTIMEOUTS limits{};
        // The limit holds for one write of up to 4096 bytes. At 1200 baud and 10 bits a byte,
        // about 1200 bytes go out in the 10 seconds; the write then ends with that count and the
        // loop sends the rest.
        limits.WriteTotalTimeoutConstant = static_cast<DWORD>(std::chrono::milliseconds(write_time_limit).count());
        ::SetCommTimeouts(file.get(), &limits);
    }
    const Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done.valid()) return failed(system_error("cannot write to " + device, ::GetLastError()));

    // A job of 10,000 bytes goes in pieces of 4096, 4096 and 1808. The loop moves on by what was
    // written, not by the size of the piece, so a write cut short loses nothing.
    while (!bytes.empty()) {
        DWORD written = 0;
        const DeliveryResult piece =
            write_piece(file.get(), done.get(), bytes.substr(0, device_piece), written, stop, device);
        if (!piece.delivered) return piece;
        // Not one byte in the whole time means the printer is at a standstill; without this check
        // the loop would offer the same piece for ever.
        if (written == 0) return failed("no answer in time while writing to " + device);
        bytes.remove_prefix(written);
    }
    // An error may show only on closing, so the job counts as delivered only once that has worked
    // too.
    if (!file.close()) return failed(system_error("cannot close " + device, ::GetLastError()));
    return {true, {}};
}

}  // namespace pocket::runtime
