// The two ways a job's bytes reach a printer that is no system printer: a
// TCP connection (a network receipt or kitchen printer, port 9100) and a
// device file (a USB or serial printer: /dev/usb/lp0, /dev/ttyS0; on
// Windows COM1, COM12, LPT1). Both run on a destination's own thread,
// with time limits, and give up at once when asked to stop: a printer
// that does not answer holds up nothing but its own jobs.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "destinations/print_job.h"

namespace pocket::runtime {

inline constexpr std::chrono::seconds connect_time_limit{5};
// A printer that takes no byte for this long is offline (out of paper, its
// cover open).
inline constexpr std::chrono::seconds write_time_limit{10};

// A TCP connection to a network printer.
class PrinterConnection {
public:
    enum class Received { some, nothing_in_time, closed, broken, stopped };

    // Connects within connect_time_limit; `error()` says why it did not.
    PrinterConnection(const std::string& host, const std::string& port, std::stop_token stop);
    // Closes the connection. One not ended by `finish` is reset, so that a
    // printer that reads it later finds nothing of a job counted as undelivered.
    ~PrinterConnection();
    PrinterConnection(const PrinterConnection&) = delete;
    PrinterConnection& operator=(const PrinterConnection&) = delete;

    bool connected() const;
    const std::string& error() const { return error_; }

    // Sends every byte, waiting as long as the printer takes one at least
    // every write_time_limit.
    DeliveryResult send(std::string_view bytes);
    // Appends what the printer sends within `limit` to `bytes`.
    Received receive(std::string& bytes, std::chrono::milliseconds limit);
    // No more bytes will come from this side: the printer closes its own
    // once it has read them all.
    void stop_sending();
    // Closes the connection as done.
    void finish();

private:
    std::stop_token stop_;
    std::string error_;
    std::intptr_t handle_;
    bool finished_ = false;
};

// The settings of a serial port, from the destination's keys; an empty
// text leaves the port as the system has it.
struct SerialSettings {
    std::string baud;          // "9600"
    std::string parity;        // none, odd, even, mark, space
    std::string data_bits;     // 5 to 8
    std::string stop_bits;     // 1, 1.5, 2
    std::string flow_control;  // none, rts/cts, dtr/dsr, xon/xoff
};

DeliveryResult send_to_device(const std::string& device, const SerialSettings& serial, std::string_view bytes,
                              std::stop_token stop);

}  // namespace pocket::runtime
