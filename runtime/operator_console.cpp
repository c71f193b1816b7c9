#include "operator_console.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "runtime_block.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <conio.h>
#include <windows.h>
#else
#include <optional>

#include <termios.h>
#include <unistd.h>
#endif

namespace pocket::runtime {
namespace {

using SignalHandler = void (*)(int);

volatile std::sig_atomic_t stop_signalled = 0;
SignalHandler previous_interrupt_handler = SIG_DFL;
SignalHandler previous_terminate_handler = SIG_DFL;

void on_stop_signal([[maybe_unused]] int signal_number) {
    stop_signalled = 1;
#ifdef _WIN32
    // The Windows C runtime resets a handler to the default before running it.
    std::signal(signal_number, on_stop_signal);
#endif
}

bool take_stop_signal() {
    const bool signalled = stop_signalled != 0;
    stop_signalled = 0;
    return signalled;
}

#ifdef _WIN32

class Terminal {
public:
    // Only a console reaches the keyboard: standard input redirected from a
    // file or from NUL, or a process without a console, has no operator.
    void take() {
        DWORD mode;
        present_ = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    }
    void release() { present_ = false; }
    bool present() const { return present_; }

    // The keys typed since the last look, without waiting.
    std::string typed() {
        std::string keys;
        while (present_ && _kbhit()) {
            const int key = _getch();
            // Function and arrow keys come as a prefix and a code: not ours.
            if (key == 0 || key == 0xE0) {
                _getch();
                continue;
            }
            keys.push_back(static_cast<char>(key));
        }
        return keys;
    }

private:
    bool present_ = false;
};

#else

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

#endif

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

bool take_escape() {
    const bool typed_escape = holds_escape(terminal.typed());
    return take_stop_signal() || typed_escape;
}

std::string_view wait_for_validation() {
    if (!terminal.present()) return key_return;
    for (;;) {
        const std::string keys = terminal.typed();
        if (take_stop_signal() || holds_escape(keys)) return key_escape;
        if (holds_enter(keys)) return key_return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace pocket::runtime
