// The status page's settings, in the [Status] section of POCKET.WDL:
//
//   [Status]
//   Listen=127.0.0.1:8710     address:port; empty turns the page off
//   Password=...              HTTP basic authentication, any user name
//
// Without a password the page listens on the loopback address only: on
// the network, anyone on the restaurant's Wi-Fi could read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pocket {

inline constexpr const char* default_status_listen = "127.0.0.1:8710";

struct StatusSettings {
    std::string listen = default_status_listen;
    std::string password;
    // The names of the [Destination ...] sections, for the page's list.
    std::vector<std::string> destinations;
};

struct ListenAddress {
    std::string host;
    int port = 0;
};

// The settings of POCKET.WDL's text; its other sections are the window
// runtime's. Section names and keys match without regard to case.
StatusSettings parse_status_settings(std::string_view text);

// "host:port" or "[v6 address]:port"; nullopt for anything else. Port 0
// takes any free port (tests).
std::optional<ListenAddress> parse_listen_address(std::string_view text);

bool is_loopback_host(const std::string& host);

// Why the page does not start with these settings; "" when it may. A page
// turned off (Listen empty) has nothing to say either: check `listen`.
std::string status_refusal(const StatusSettings& settings);

}  // namespace pocket
