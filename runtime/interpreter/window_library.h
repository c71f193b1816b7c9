// The window library the runtime holds: every window, field and procedure
// the server drives. A window is named by its file name less ".WDW", matched
// without regard to case.
#pragma once

#include <span>
#include <string_view>

namespace pocket::runtime {

enum class WindowKind {
    status,               // DESKTOP
    message,              // DANGER, DANGER2, WAIT, CONF, NETOUT: shown while open
    client_confirmation,  // CONFCLI: asks as it opens; a cancel leaves the file Cancel.cli
    system_printer,       // Impwin2
    port_printer,         // Implpt1, Implpt2, Impcom1 to Impcom4
};

struct WindowDefinition {
    std::string_view name;
    WindowKind kind;
    std::span<const std::string_view> fields;
    std::span<const std::string_view> procedures;  // without "PRO."
    std::string_view port;                         // port_printer: LPT1 ... COM4

    // Message boxes: the field that holds the text, or the window's own text
    // when it has no field, and the answers offered as buttons.
    std::string_view text_field;
    std::string_view own_text;
    std::string_view validate_label;
    std::string_view escape_label;

    bool holds_field(std::string_view field) const;
    bool holds_procedure(std::string_view procedure) const;
    bool is_printer() const { return kind == WindowKind::system_printer || kind == WindowKind::port_printer; }
};

// The window of that name; nullptr when the library holds none.
const WindowDefinition* find_window(std::string_view name);

}  // namespace pocket::runtime
