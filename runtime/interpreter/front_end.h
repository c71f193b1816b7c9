// The boundary between the command interpreter, which every front end
// shares, and what the operator sees and gives on one system: the status
// window, the message boxes, the keys and the requests to end the server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pocket::runtime {

// The status window as the operator sees it.
struct StatusView {
    bool shown = false;     // the window DESKTOP is open
    std::string title;      // the installation's, from the settings
    std::string version;    // the line VERSION
    std::string connected;  // the line CONNECTE
    std::string activity;   // the last print job: when, on which printer, what became of it
    std::string message;    // the last MESSAGE
    bool operator==(const StatusView&) const = default;
};

// The message box or network-loss window on top, as it stands. An answer
// whose label is empty is not offered as a button; the keys Enter and Esc
// give the answers all the same.
struct DialogView {
    std::string window;  // DANGER, DANGER2, WAIT, CONF, CONFCLI or NETOUT
    std::string title;
    std::string text;
    std::string validate_label;  // answers key_return
    std::string escape_label;    // answers key_escape
    bool operator==(const DialogView&) const = default;
};

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    virtual void show_status(const StatusView& status) = 0;
    // The dialog on top; nullptr when none is open.
    virtual void show_dialog(const DialogView* dialog) = 0;
    // The pointer shows that the server is busy, or no longer.
    virtual void show_busy(bool busy) = 0;

    // The key the operator gave since the last look (key_return or
    // key_escape), or "" for none; never waits. A request to end the server
    // (a stop signal, the system closing the window or the session) is the
    // key key_escape, so that the server ends as on the operator's Esc.
    virtual std::string_view take_key() = 0;
    // Waits for the operator's key. A front end with nobody to ask (no
    // terminal, no screen) answers key_return at once.
    virtual std::string_view wait_for_key() = 0;
    // True when someone can see what the front end shows and answer it:
    // false without a terminal, in a service (Windows session 0) or on a
    // window station without a visible desktop.
    virtual bool attended() = 0;

    // The system handle of the status window; 0 when there is none.
    virtual std::int32_t status_window_handle() = 0;
};

}  // namespace pocket::runtime
