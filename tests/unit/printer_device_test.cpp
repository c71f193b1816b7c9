// A printer on a device: a serial port set as its destination says, and a
// write the device does not take cancelled by a stop.
#include "destinations/printer_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace pocket::runtime {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32

// A printer on a port that takes nothing (off, with flow control): a stop
// cancels the write under way. A pipe that nobody reads stands in for it.
TEST(PrinterDevice, AStopCancelsAWriteTheDeviceDoesNotTake) {
    const char* device = "\\\\.\\pipe\\pocket-test-printer";
    const HANDLE pipe = ::CreateNamedPipeA(device, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 16, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::stop_source stop;
    auto sending = std::async(std::launch::async, [&] {
        return send_to_device(device, {}, std::string(100000, 'x'), stop.get_token());
    });
    EXPECT_EQ(sending.wait_for(500ms), std::future_status::timeout) << "a printer that takes nothing took it all";
    stop.request_stop();
    ASSERT_EQ(sending.wait_for(2s), std::future_status::ready) << "the write was not cancelled";
    const DeliveryResult sent = sending.get();
    EXPECT_FALSE(sent.delivered);
    EXPECT_NE(sent.error.find("stopped while writing"), std::string::npos) << sent.error;
    ::CloseHandle(pipe);
}

#else

// A serial port is set as the destination says, and raw: the printer gets
// the job's bytes as they are. A pseudo-terminal stands in for the port.
TEST(PrinterDevice, ASerialPortIsSetAsTheDestinationSays) {
    const int port = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0);
    ASSERT_EQ(::grantpt(port), 0);
    ASSERT_EQ(::unlockpt(port), 0);
    const std::string device = ::ptsname(port);

    const DeliveryResult sent = send_to_device(device, {"19200", "even", "7", "2", "rts/cts"}, "A\nB", {});
    ASSERT_TRUE(sent.delivered) << sent.error;
    char received[16] = {};
    ASSERT_EQ(::read(port, received, sizeof received), 3);
    EXPECT_EQ(std::string(received, 3), "A\nB") << "a line end changed on the way";

    const int again = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    termios settings{};
    ASSERT_EQ(::tcgetattr(again, &settings), 0);
    // Parity and data bits too, but a pseudo-terminal keeps 8 bits and no
    // parity whatever it is told.
    EXPECT_EQ(::cfgetospeed(&settings), B19200);
    EXPECT_NE(settings.c_cflag & CSTOPB, 0u);
    EXPECT_NE(settings.c_cflag & CRTSCTS, 0u);
    ::close(again);
    ::close(port);
}

#endif

}  // namespace
}  // namespace pocket::runtime
