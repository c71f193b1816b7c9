// The two ways a job's bytes reach a printer that is no system printer: a
// TCP connection (a network receipt or kitchen printer, port 9100) and a
// device file (a USB or serial printer: /dev/usb/lp0, /dev/ttyS0; on
// Windows COM1, \\.\COM3, LPT1). Both run on a destination's own thread,
// with time limits, and give up at once when asked to stop: a printer
// that does not answer holds up nothing but its own jobs.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "print_job.h"

namespace pocket::runtime {

inline constexpr std::chrono::seconds connect_time_limit{5};
// A printer that takes no byte for this long is offline (out of paper, its
// cover open).
inline constexpr std::chrono::seconds write_time_limit{10};
// After the last byte the printer closes the connection once it has taken
// the job; one that never does is taken to have it after this.
inline constexpr std::chrono::seconds close_time_limit{3};

DeliveryResult send_to_network_printer(const std::string& host, const std::string& port, std::string_view bytes,
                                       std::stop_token stop);
DeliveryResult send_to_device(const std::string& device, std::string_view bytes, std::stop_token stop);

}  // namespace pocket::runtime
