// The POSIX front end. On a terminal the status window is one line redrawn
// in place on standard output; without one (a service manager, a pipe) each
// change of the status is one line, fit for a journal. Message boxes go to
// standard error; a terminal answers them with Enter or Esc, and without
// one they are validated at once. Esc at the terminal, SIGINT and SIGTERM
// end the server as the operator's Esc does.
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "destinations/ansi_text.h"
#include "front_ends/operator_console.h"
#include "front_ends/system_front_end.h"
#include "interpreter/front_end.h"

namespace pocket::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// Other programs writing to the same terminal (the demo's dining room) can
// wipe the status line: it is drawn again at least this often.
constexpr auto redraw_interval = std::chrono::seconds(1);
constexpr std::string_view separator = "  |  ";

std::size_t terminal_width() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// The first `width` characters of a UTF-8 text.
std::string cut_to_width(const std::string& text, std::size_t width) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == width) return text.substr(0, i);
    }
    return text;
}

class ConsoleFrontEnd : public FrontEnd {
public:
    ConsoleFrontEnd() : status_line_(::isatty(STDOUT_FILENO) != 0) { open_console(); }

    ~ConsoleFrontEnd() override {
        close_console();
        // The shell's prompt starts under the last status line, not on it.
        if (!drawn_.empty()) print("\n");
    }

    void show_status(const StatusView& status) override {
        if (status_line_) {
            status_ = status;
            draw();
            return;
        }
        log_change("VERSION: ", status_.version, status.version);
        log_change("CONNECTE: ", status_.connected, status.connected);
        log_change("", status_.activity, status.activity);
        log_change("MESSAGE: ", status_.message, status.message);
        status_ = status;
    }

    void show_dialog(const DialogView* dialog) override {
        if (dialog == nullptr || dialog->text.empty()) return;
        clear_line();
        std::string line = dialog->window + ": " + utf8_from_ansi(dialog->text);
        if (console_has_terminal() && !dialog->validate_label.empty()) {
            line += dialog->escape_label.empty() ? "  [Enter]" : "  [Enter: " + dialog->validate_label +
                                                                     ", Esc: " + dialog->escape_label + "]";
        }
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        draw();
    }

    void show_busy(bool) override {}  // a terminal has no pointer

    std::string_view take_key() override {
        if (status_line_ && Clock::now() - drawn_at_ >= redraw_interval) draw();
        return take_console_key();
    }

    std::string_view wait_for_key() override { return wait_for_console_key(); }

    bool attended() override { return console_has_terminal(); }

    std::int32_t status_window_handle() override { return 0; }

private:
    void print(const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }

    void log_change(std::string_view label, const std::string& before, const std::string& now) {
        if (now == before || now.empty()) return;
        print(std::string(label) + utf8_from_ansi(now) + "\n");
    }

    void clear_line() {
        if (drawn_.empty()) return;
        print("\r\033[K");
        drawn_.clear();
    }

    void draw() {
        drawn_at_ = Clock::now();
        if (!status_line_ || !status_.shown) return;
        std::string line = utf8_from_ansi(status_.version);
        for (const std::string* part : {&status_.connected, &status_.activity, &status_.message}) {
            if (!part->empty()) line += std::string(separator) + utf8_from_ansi(*part);
        }
        // A line that wraps could no longer be redrawn in place.
        drawn_ = cut_to_width(line, terminal_width() - 1);
        print("\r\033[K" + drawn_);
    }

    const bool status_line_;
    StatusView status_;
    std::string drawn_;  // the status line on the terminal now
    Clock::time_point drawn_at_{};
};

}  // namespace

std::unique_ptr<FrontEnd> make_front_end() { return std::make_unique<ConsoleFrontEnd>(); }

}  // namespace pocket::runtime
