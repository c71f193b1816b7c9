#include "status/status_settings.h"

#include <charconv>

#include "platform/platform.h"

namespace pocket {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool same(std::string_view a, std::string_view b) { return equal_fold_case(std::string(a), std::string(b)); }

}  // namespace

StatusSettings parse_status_settings(std::string_view text) {
    StatusSettings settings;
    // The window runtime's own destination, which POCKET.WDL may redefine.
    settings.destinations.emplace_back("Spool");
    std::string section;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = trimmed(line.substr(1, line.size() - 2));
            constexpr std::string_view destination = "Destination ";
            if (section.size() > destination.size() && same(section.substr(0, destination.size()), destination)) {
                const std::string name(trimmed(std::string_view(section).substr(destination.size())));
                if (!same(name, "Spool")) settings.destinations.push_back(name);
            }
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!same(section, "Status") || equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (same(key, "Listen")) settings.listen = value;
        if (same(key, "Password")) settings.password = value;
    }
    return settings;
}

std::optional<ListenAddress> parse_listen_address(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    ListenAddress address{std::string(host), 0};
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || address.port < 0 ||
        address.port > 65535) {
        return std::nullopt;
    }
    return address;
}

bool is_loopback_host(const std::string& host) {
    const bool dotted = host.find_first_not_of("0123456789.") == std::string::npos;
    return (dotted && host.starts_with("127.")) || host == "::1" || equal_fold_case(host, "localhost");
}

std::string status_refusal(const StatusSettings& settings) {
    if (settings.listen.empty()) return "";
    const auto address = parse_listen_address(settings.listen);
    if (!address) return "POCKET.WDL [Status] Listen=" + settings.listen + " is not address:port";
    if (!is_loopback_host(address->host) && settings.password.empty()) {
        return "POCKET.WDL [Status] Listen=" + settings.listen +
               " is on the network and has no Password: the page stays off";
    }
    return "";
}

}  // namespace pocket
