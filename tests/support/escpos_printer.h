// An ESC/POS receipt printer on the loopback interface, served by a thread of
// its own as a printer on port 9100 serves its connections, one at a time:
// it answers the real-time status requests (DLE EOT n) as its state says and
// prints what else it reads. It can be put out of paper, hung, chattering or
// silent, as printers are on a real night.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <netinet/tcp.h>
#endif

#include "support/loopback_printer.h"

namespace pocket::testing {

class EscposPrinter {
public:
    enum class State {
        ready,
        paper_out,
        cover_open,
        hung,        // reads nothing, and its connections wait in the system's queue
        chattering,  // takes a connection, sends status bytes on and on, reads nothing
        silent,      // answers no status request; prints, and closes at the end of a job
        stalled,     // answers the first request, then reads the job and answers no more
    };

    EscposPrinter() {
        ::listen(listener_.get(), 16);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~EscposPrinter() {
        thread_.request_stop();
        thread_.join();
    }
    EscposPrinter(const EscposPrinter&) = delete;
    EscposPrinter& operator=(const EscposPrinter&) = delete;

    std::string port() const { return listener_.port(); }
    void set(State state) { state_ = state; }
    // A slow printer: it waits this long before each read of what comes.
    void read_slowly(std::chrono::milliseconds pause) { read_pause_ms_ = static_cast<int>(pause.count()); }

    // What it printed: each connection's bytes but the status requests.
    std::vector<std::string> printed() const {
        std::lock_guard lock(mutex_);
        return printed_;
    }
    std::size_t printed_count() const {
        std::lock_guard lock(mutex_);
        return printed_.size();
    }
    bool printed_at_least(std::size_t jobs, std::chrono::milliseconds limit) const {
        for (const auto until = std::chrono::steady_clock::now() + limit;;) {
            if (printed_count() >= jobs) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Bytes of a job it is reading now, before the connection ends.
    std::size_t reading() const { return reading_; }

private:
    using Handle = LoopbackSocket::Handle;
    static constexpr Handle none = LoopbackSocket::none;
    static constexpr char dle = 0x10;
    static constexpr char eot = 0x04;

    static bool readable(Handle handle, int milliseconds) {
        return LoopbackSocket::ready(handle, std::chrono::milliseconds(milliseconds));
    }

    // The answer to DLE EOT n in the printer's state: bits 1 and 4 always
    // set; 1: bit 3 offline; 2: bit 2 cover open, bit 5 paper end; 4: bits 5
    // and 6 no paper.
    char answer(char request) const {
        const State state = state_;
        const bool paper_out = state == State::paper_out;
        const bool cover_open = state == State::cover_open;
        char bits = 0x12;
        if (request == 1 && (paper_out || cover_open)) bits |= 0x08;
        if (request == 2 && paper_out) bits |= 0x20;
        if (request == 2 && cover_open) bits |= 0x04;
        if (request == 4 && paper_out) bits |= 0x60;
        return bits;
    }

    void serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            // Looked at once a connection waits: a printer hangs between two.
            if (!readable(listener_.get(), 20) || state_ == State::hung) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const Handle connection = ::accept(listener_.get(), nullptr, nullptr);
            if (connection == none) continue;
            // Answers go out at once, as a printer's do.
            const int no_delay = 1;
            ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
                         sizeof no_delay);
            if (state_ == State::chattering) {
                chatter(connection, stop);
            } else {
                take(connection, stop);
            }
            LoopbackSocket::close(connection);
        }
    }

    // Automatic status bytes, which no status request asked for.
    void chatter(Handle connection, const std::stop_token& stop) {
        while (!stop.stop_requested() && state_ == State::chattering &&
               ::send(connection, "\x14\x00\x00\x0f", 4, 0) == 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void take(Handle connection, const std::stop_token& stop) {
        std::string job;
        std::string pending;
        int answered = 0;
        reading_ = 0;
        while (!stop.stop_requested()) {
            if (!readable(connection, 20)) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(read_pause_ms_));
            char buffer[4096];
            const auto count = ::recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(count));
            for (std::size_t at; (at = pending.find(std::string{dle, eot})) != std::string::npos &&
                                 at + 2 < pending.size();) {
                job += pending.substr(0, at);
                const char request = pending[at + 2];
                pending.erase(0, at + 3);
                const State state = state_;
                if (state == State::silent || (state == State::stalled && answered > 0)) continue;
                const char reply = answer(request);
                ::send(connection, &reply, 1, 0);
                ++answered;
            }
            const std::size_t keep = pending.ends_with(dle) ? 1 : pending.ends_with(std::string{dle, eot}) ? 2 : 0;
            job += pending.substr(0, pending.size() - keep);
            pending.erase(0, pending.size() - keep);
            reading_ = job.size();
        }
        reading_ = 0;
        if (job.empty()) return;
        std::lock_guard lock(mutex_);
        printed_.push_back(std::move(job));
    }

    LoopbackSocket listener_;
    std::atomic<State> state_{State::ready};
    std::atomic<std::size_t> reading_{0};
    std::atomic<int> read_pause_ms_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> printed_;
    std::jthread thread_;  // last: stopped before the rest goes
};

}  // namespace pocket::testing
