/*
 * Turns the text of POCKET.WDL into a RuntimeSettings and answers which destination a printer's or
 * a port's jobs go to. parse_ini cuts the text into entries, and read walks them several times:
 * types first, then the keys of each destination, then a check of the finished destinations, and
 * last the routes and other settings. Each pass relies on the one before, so their order matters.
 * What cannot be understood adds a line to `problems` and reading goes on. Lookups later fall back
 * from the name itself to "*" and then to the default destination.
 */
#include "destinations/runtime_settings.h"

#include <algorithm>
#include <array>
#include <charconv>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "destinations/destination_types.h"

namespace pocket::runtime {
namespace {

// Folds only a to z, without a locale. Bytes above 127 compare as they stand, so an accented
// letter in a name must be written in the same case on both sides.
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The result is a view into the caller's text and must not outlive it. '\r' counts as blank so
// that lines ending in "\r\n" read like those ending in "\n"; blanks inside the text stay.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

constexpr std::string_view destination_prefix = "Destination ";

// The code pages whose texts the destinations know how to print.
constexpr std::string_view known_code_pages = "1250, 1252";

// The whole text must be the number: "1252x" stops from_chars before the end and is refused.
// `code_page` is written only on success, so a refused setting leaves the earlier value in place.
bool read_code_page(std::string_view text, int& code_page) {
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || (number != 1250 && number != 1252)) return false;
    code_page = number;
    return true;
}

// Windows' ANSI code page is the one the point-of-sale program and the
// handhelds write in; elsewhere there is none, and Western is assumed.
int system_code_page() {
#ifdef _WIN32
    return static_cast<int>(::GetACP());
#else
    return 1252;
#endif
}

// Receipts name the default printer "D", kitchen orders "DEFAULT".
std::string printer_key(std::string_view printer) {
    // Applied both when a route is stored and when a printer is looked up, so that "D", "d" and
    // "DEFAULT" meet in one map key. Dropping it on either side would part them.
    return equal_fold_case(printer, "D") ? std::string("DEFAULT") : std::string(printer);
}

constexpr std::array<std::string_view, 6> port_names = {"LPT1", "LPT2", "COM1", "COM2", "COM3", "COM4"};

bool is_port_name(std::string_view name) {
    // "*" is accepted here because a [Ports] line may use it for the ports no other line names.
    return name == any_other_name ||
           std::ranges::any_of(port_names, [name](std::string_view port) { return equal_fold_case(name, port); });
}

// The name of a "[Destination <name>]" section; "" for any other section.
std::string destination_named_by(std::string_view section) {
    // The prefix ends in a blank, so "DestinationReceipts" does not match. The size test comes
    // first: "[Destination ]" reaches here trimmed to "Destination", shorter than the prefix, and
    // names nothing.
    if (section.size() <= destination_prefix.size() ||
        !equal_fold_case(section.substr(0, destination_prefix.size()), destination_prefix)) {
        return {};
    }
    return std::string(trimmed(section.substr(destination_prefix.size())));
}

std::string problem(const IniEntry& entry, std::string_view what) {
    return "POCKET.WDL line " + std::to_string(entry.line) + ": " + std::string(what);
}

// A destination that prints nothing, for the reason given.
Destination broken_destination(std::string name, std::string type, std::string problem) {
    // The keys stay empty, and `type` may be a word no type answers to. Code that looks the type
    // up must therefore test `problem` first.
    Destination destination;
    destination.name = std::move(name);
    destination.type = std::move(type);
    destination.problem = std::move(problem);
    return destination;
}

// The type must exist, since the lookup's result is dereferenced unchecked: callers pass a name
// taken from a found type or the default type. Empty defaults are not stored, because setting()
// gives "" for an absent key anyway.
Destination new_destination(std::string name, std::string_view type_name) {
    const DestinationType& type = *find_destination_type(type_name);
    Destination destination;
    destination.name = std::move(name);
    destination.type = type.name;
    for (const DestinationKey& key : type.keys) {
        if (!key.default_value.empty()) destination.keys[std::string(key.name)] = key.default_value;
    }
    return destination;
}

// Call it only for a destination without a problem: the type of a broken one may not be found, and
// the pointer is dereferenced unchecked.
bool type_has_key(const Destination& destination, std::string_view key) {
    const DestinationType& type = *find_destination_type(destination.type);
    return std::ranges::any_of(type.keys, [key](const DestinationKey& held) { return equal_fold_case(held.name, key); });
}

// A number such as "30" or "0.5", from 0 to `largest`; false for anything else.
bool read_number(std::string_view text, double largest, double& number) {
    // from_chars also reads "inf" and "nan"; the range test turns both away, as no comparison with
    // nan holds. `number` may have been changed even when the result is false.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size() && number >= 0 && number <= largest;
}

// Past these the clocks' arithmetic would overflow: a year of seconds and a
// century of days are more than any installation asks for.
constexpr double most_seconds = 365.0 * 86400;
constexpr double most_days = 36500;

void read_spool_setting(const IniEntry& entry, SpoolSettings& spool, std::vector<std::string>& problems) {
    using std::chrono::duration_cast;
    // KeepDelivered is told apart from the rest because it is counted in days and stored in hours,
    // so it has no `target`. The branches below rely on this: `target` is dereferenced only once
    // an unknown key and KeepDelivered are ruled out.
    const bool days = equal_fold_case(entry.key, "KeepDelivered");
    std::chrono::milliseconds* target = nullptr;
    if (equal_fold_case(entry.key, "RetryFirst")) target = &spool.retry_first;
    if (equal_fold_case(entry.key, "RetryLongest")) target = &spool.retry_longest;
    if (equal_fold_case(entry.key, "ReportAfter")) target = &spool.report_after;
    double number = 0;
    if (target == nullptr && !days) {
        problems.push_back(problem(entry, "unknown setting \"" + entry.key + "\" in [" + entry.section + "]"));
    } else if (!read_number(entry.value, days ? most_days : most_seconds, number)) {
        problems.push_back(problem(entry, "\"" + entry.value + "\" is no number of " + (days ? "days" : "seconds")));
    } else if (days) {
        // The cast cuts off fractions of an hour: 1.5 days become 36 hours, 0.03 days (0.72 hours)
        // become 0. The settings in seconds are cut to the millisecond in the same way, so 0.5
        // gives 500.
        spool.keep_delivered = duration_cast<std::chrono::hours>(std::chrono::duration<double, std::ratio<86400>>(number));
    } else {
        *target = duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(number));
    }
}

}  // namespace

bool FoldedLess::operator()(std::string_view a, std::string_view b) const {
    // Must agree with equal_fold_case on which names are the same; both go through fold.
    return std::ranges::lexicographical_compare(a, b, {}, fold, fold);
}

bool equal_fold_case(std::string_view a, std::string_view b) { return std::ranges::equal(a, b, {}, fold, fold); }

IniText parse_ini(std::string_view text) {
    IniText ini;
    std::string section;
    int number = 0;
    while (!text.empty()) {
        // Without a final '\n', find gives npos and the minimum takes the rest of the text as the
        // last line. The same clipping below keeps remove_prefix within the text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        // Counted before blank lines and comments are skipped, so the number is the one an editor
        // shows.
        ++number;

        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        // A lone "[" does not pass, since one character cannot be both brackets. The line thus has
        // at least two characters and size() - 2 cannot wrap around.
        if (line.front() == '[' && line.back() == ']') {
            // Only entries carry the section's name onward. A "[Destination X]" heading with no
            // setting below it leaves no entry, and so creates no destination.
            section = trimmed(line.substr(1, line.size() - 2));
            continue;
        }
        // The first "=" divides the line: "Title=a=b" has the key "Title" and the value "a=b". An
        // empty value is kept, an empty key makes the line unreadable.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || trimmed(line.substr(0, equals)).empty()) {
            ini.unreadable_lines.push_back(number);
            continue;
        }
        ini.entries.push_back({section, std::string(trimmed(line.substr(0, equals))),
                               std::string(trimmed(line.substr(equals + 1))), number});
    }
    return ini;
}

std::filesystem::path path_of_setting(const std::string& text) {
#ifdef _WIN32
    // The standard library would take the bytes as UTF-8 or as Latin-1.
    std::wstring wide(text.size(), L'\0');
    // The length is passed explicitly, so no terminating zero is converted or counted. The call
    // returns 0 when it fails, as it does for an empty text, and the path is then empty.
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                             static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(std::max(length, 0)));
    return std::filesystem::path(wide);
#else
    return std::filesystem::path(text);
#endif
}

std::string Destination::setting(std::string_view key) const {
    const auto found = keys.find(key);
    return found == keys.end() ? std::string() : found->second;
}

// Puts the default destination in place before any text is read; route() depends on finding it.
RuntimeSettings::RuntimeSettings() : code_page_(system_code_page()) {
    const std::string name(default_destination_name);
    destinations_[name] = new_destination(name, default_destination_type);
}

RuntimeSettings RuntimeSettings::read(std::string_view text, std::vector<std::string>& problems) {
    RuntimeSettings settings;
    const IniText ini = parse_ini(text);
    for (int line : ini.unreadable_lines) {
        problems.push_back("POCKET.WDL line " + std::to_string(line) + ": not a section, a setting or a comment");
    }

    // Destinations first: the routes name them. A section's type decides
    // which keys it holds, wherever its Type line stands.
    std::map<std::string, const IniEntry*, FoldedLess> type_lines;
    for (const IniEntry& entry : ini.entries) {
        const std::string name = destination_named_by(entry.section);
        if (name.empty() || !equal_fold_case(entry.key, "Type")) continue;
        // Points into ini.entries, which must not change while this map is in use. When a
        // destination has two Type lines, the later one replaces both this pointer and the
        // destination.
        type_lines[name] = &entry;
        const DestinationType* type = find_destination_type(entry.value);
        if (type != nullptr) {
            settings.destinations_[name] = new_destination(name, type->name);
            continue;
        }
        const std::string why = problem(entry, "unknown destination type \"" + entry.value + "\" (this system has " +
                                                   destination_type_names() + ")");
        problems.push_back(why);
        settings.destinations_[name] = broken_destination(name, entry.value, why);
    }
    for (const IniEntry& entry : ini.entries) {
        const std::string name = destination_named_by(entry.section);
        if (name.empty() || equal_fold_case(entry.key, "Type")) continue;
        // A section without a Type line was not created by the first pass; it gets the default
        // type and that type's defaults here.
        auto [held, added] = settings.destinations_.try_emplace(name);
        Destination& destination = held->second;
        if (added) destination = new_destination(name, default_destination_type);
        // A type that does not exist has no keys to check them against.
        if (!destination.problem.empty()) continue;
        if (!type_has_key(destination, entry.key)) {
            problems.push_back(problem(entry, "unknown setting \"" + entry.key + "\" for type " + destination.type));
        } else if (!entry.value.empty()) {
            // An empty value never gets this far, so "Folder=" keeps the type's default. The map
            // ignores case, so "folder=x" replaces the default held under "Folder".
            std::string value = entry.value;
            // Written for Windows or not, a folder works on both: both take "/".
            if (equal_fold_case(entry.key, "Folder")) std::ranges::replace(value, '\\', '/');
            destination.keys[entry.key] = value;
        }
    }
    // Runs once all keys are in, because a type's check looks at the destination as a whole.
    // Destinations already marked broken keep their first problem.
    for (auto& [name, destination] : settings.destinations_) {
        const DestinationType* type = find_destination_type(destination.type);
        if (!destination.problem.empty() || type == nullptr || type->check == nullptr) continue;
        if (const std::string missing = type->check(destination); !missing.empty()) {
            const auto typed = type_lines.find(name);
            destination.problem = typed != type_lines.end()
                                      ? problem(*typed->second, "destination " + name + ": " + missing)
                                      : "POCKET.WDL: destination " + name + ": " + missing;
            problems.push_back(destination.problem);
        }
    }

    // Routes wait until here because read_route looks their destinations up; a route may thus
    // stand above the section it names.
    for (const IniEntry& entry : ini.entries) {
        const bool printers = equal_fold_case(entry.section, "Printers");
        const bool ports = equal_fold_case(entry.section, "Ports");
        const bool runtime = equal_fold_case(entry.section, "Runtime");
        if (runtime && equal_fold_case(entry.key, "Log") && !entry.value.empty()) {
            settings.log_file_ = entry.value;
        } else if (runtime && equal_fold_case(entry.key, "Title")) {
            settings.title_ = entry.value;
        } else if (runtime && equal_fold_case(entry.key, "CodePage")) {
            if (!read_code_page(entry.value, settings.code_page_)) {
                problems.push_back(problem(entry, "\"" + entry.value + "\" is no code page this runtime knows (" +
                                                      std::string(known_code_pages) + ")"));
            }
        } else if (printers || ports) {
            settings.read_route(entry, problems);
        } else if (equal_fold_case(entry.section, "Spool")) {
            read_spool_setting(entry, settings.spool_, problems);
        } else if (equal_fold_case(entry.section, "Status")) {
            // The server's own status page reads this section itself.
        } else if (destination_named_by(entry.section).empty()) {
            problems.push_back(problem(entry, "unknown setting \"" + entry.key + "\" in [" + entry.section + "]"));
        }
    }
    // Done last, since CodePage may stand anywhere in the text and read_route may have added
    // placeholders.
    for (auto& [name, destination] : settings.destinations_) destination.code_page = settings.code_page_;
    return settings;
}

// A route to a destination that does not exist goes to a destination of
// that name that prints nothing: Spool in its place would have the order
// come out where nobody looks, and count it as printed.
void RuntimeSettings::read_route(const IniEntry& entry, std::vector<std::string>& problems) {
    const bool ports = equal_fold_case(entry.section, "Ports");
    if (ports && !is_port_name(entry.key)) {
        problems.push_back(problem(entry, "\"" + entry.key + "\" is no port (LPT1, LPT2, COM1 to COM4, *)"));
        return;
    }
    const std::string name = ports ? entry.key : printer_key(entry.key);
    Routes& routes = ports ? ports_ : printers_;
    if (const auto earlier = routes.find(name); earlier != routes.end()) {
        problems.push_back(problem(entry, "line " + std::to_string(earlier->second.line) +
                                              " routes this printer already; this line replaces it"));
    }
    // The placeholder stored below makes this test succeed next time: a second route to the same
    // missing name shares it and its problem, and reports nothing more.
    if (!destinations_.contains(entry.value)) {
        const std::string why = problem(entry, "no destination \"" + entry.value + "\"");
        problems.push_back(why);
        // With no name to use, one is made from the line itself: "COM1=" under [Ports] gives
        // "[Ports] COM1".
        const std::string placeholder = entry.value.empty() ? "[" + entry.section + "] " + entry.key : entry.value;
        destinations_[placeholder] = broken_destination(placeholder, {}, why);
        routes[name] = {placeholder, entry.line};
        return;
    }
    routes[name] = {entry.value, entry.line};
}

const Destination& RuntimeSettings::route(const Routes& routes, std::string_view name) const {
    auto found = routes.find(name);
    if (found == routes.end()) found = routes.find(any_other_name);
    const std::string_view destination = found == routes.end() ? default_destination_name : found->second.destination;
    // Dereferenced unchecked: read_route stores a route only to a destination already in the map,
    // the constructor adds the default one, and none is removed. The reference lasts as long as
    // these settings.
    return destinations_.find(destination)->second;
}

const Destination& RuntimeSettings::destination_for_printer(std::string_view printer) const {
    return route(printers_, printer_key(printer));
}

const Destination& RuntimeSettings::destination_for_port(std::string_view port) const { return route(ports_, port); }

}  // namespace pocket::runtime
