#include "front_ends/operator_console.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include <termios.h>
#include <unistd.h>

#include "interpreter/runtime_block.h"

namespace pocket::runtime {
namespace {

using SignalHandler = void (*)(int);

volatile std::sig_atomic_t stop_signalled = 0;
SignalHandler previous_interrupt_handler = SIG_DFL;
SignalHandler previous_terminate_handler = SIG_DFL;

void on_stop_signal(int) { stop_signalled = 1; }

bool take_stop_signal() {
    const bool signalled = stop_signalled != 0;
    stop_signalled = 0;
    return signalled;
}

class Terminal {
public:
    // Also gives the terminal back when the process exits without FinInstance.
    ~Terminal() { release(); }

    void take() {
        // A process in the background would be stopped by touching the terminal.
        if (!::isatty(STDIN_FILENO) || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
        termios mode{};
        if (::tcgetattr(STDIN_FILENO, &mode) != 0) return;
        saved_ = mode;
        mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        mode.c_cc[VMIN] = 0;  // a read returns at once with what was typed
        mode.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }

    void release() {
        if (!saved_) return;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &*saved_);
        saved_.reset();
    }

    bool present() const { return saved_.has_value(); }

    // The bytes typed since the last look, without waiting.
    std::string typed() {
        std::string keys;
        if (!saved_) return keys;
        char buffer[64];
        ssize_t got;
        while ((got = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
            keys.append(buffer, static_cast<std::size_t>(got));
        }
        return keys;
    }

private:
    std::optional<termios> saved_;
};

Terminal terminal;

// Esc is a lone 0x1B; followed by more bytes it begins the sequence of
// another key (an arrow, a function key).
bool holds_escape(std::string_view keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == '\x1b' && (i + 1 == keys.size() || keys[i + 1] == '\x1b')) return true;
    }
    return false;
}

bool holds_enter(std::string_view keys) { return keys.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

void open_console() {
    stop_signalled = 0;
    previous_interrupt_handler = std::signal(SIGINT, on_stop_signal);
    previous_terminate_handler = std::signal(SIGTERM, on_stop_signal);
    terminal.take();
}

void close_console() {
    terminal.release();
    std::signal(SIGINT, previous_interrupt_handler);
    std::signal(SIGTERM, previous_terminate_handler);
}

bool console_has_terminal() { return terminal.present(); }

std::string_view take_console_key() {
    const std::string keys = terminal.typed();
    if (take_stop_signal() || holds_escape(keys)) return key_escape;
    return holds_enter(keys) ? key_return : std::string_view();
}

std::string_view wait_for_console_key() {
    if (!terminal.present()) return key_return;
    for (;;) {
        const std::string_view key = take_console_key();
        if (!key.empty()) return key;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace pocket::runtime
