/*
 * Turns one StatusView into a page for people, a JSON document and Prometheus metrics, without
 * looking at the folders itself or keeping state between calls. The folder facts and the loop's
 * snapshot are merged into rows by handheld or destination, and shared helpers decide what counts
 * as stalled, failing or waiting, so that the outputs agree. Names and messages are escaped as
 * they enter the output, by html, json_string or the metrics' own label function, while section
 * and table take finished markup. Destination rows point into the view's facts, which must
 * therefore live until the text is built.
 */
#include "status/status_pages.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>

namespace pocket {
namespace {

// One handheld as the page shows it: from its folder, the registry and
// the passes, whichever know it.
struct HandheldRow {
    std::string name;
    std::int32_t station = 0;
    bool connected = false;
    // Seconds since 1970; the default 0 is drawn as "never" on the page and null in the JSON.
    std::int64_t last_transfer = 0;
    std::size_t files_waiting = 0;
};

// Copies only the name. The state stays in view.facts.spool.destinations, so a row is good only
// while those facts live unchanged.
struct DestinationRow {
    std::string name;
    const DestinationState* state = nullptr;  // nullptr: no job yet
};

// Merges the three sources by exact name: rows[name] finds the handheld's row or makes a default
// one, so a source can add a handheld the others lack. One that is connected but has no folder
// gets station 0 and 0 files waiting; one with only a folder keeps last_transfer 0. The map also
// leaves the list sorted by name, whatever the order of the sources.
std::vector<HandheldRow> handheld_rows(const StatusView& view) {
    std::map<std::string, HandheldRow> rows;
    for (const HandheldFolder& folder : view.facts.handhelds) {
        HandheldRow& row = rows[folder.name];
        row.station = folder.station;
        row.files_waiting = folder.files_waiting;
    }
    for (const std::string& name : view.snapshot.connected) {
        // A connection without a name is passed over, since it would give a row nobody could tell
        // apart.
        if (!name.empty()) rows[name].connected = true;
    }
    for (const auto& [name, at] : view.snapshot.last_transfers) rows[name].last_transfer = at;
    std::vector<HandheldRow> listed;
    for (auto& [name, row] : rows) {
        // Until here the name is only the map's key, so it is filled in once for all three
        // sources.
        row.name = name;
        listed.push_back(row);
    }
    return listed;
}

// Changes only a to z, whatever the locale, so the bytes of accented letters stay as they are. The
// result is a key to compare names by and is never shown.
std::string folded(std::string text) {
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

// Every destination POCKET.WDL describes, and every one the spool knows.
std::vector<DestinationRow> destination_rows(const StatusView& view) {
    // Keyed by the folded name, so "Kitchen" in the configuration and "KITCHEN" in the spool make
    // one row. The key also sets the order of the list.
    std::map<std::string, DestinationRow> rows;
    for (const std::string& name : view.configured_destinations) rows[folded(name)].name = name;
    for (const DestinationState& state : view.facts.spool.destinations) {
        // The spool is read second and so wins: its spelling replaces the configured one, and a
        // destination it alone knows gets a row as well. A configured name it does not know keeps
        // a null state.
        DestinationRow& row = rows[folded(state.name)];
        row.name = state.name;
        row.state = &state;
    }
    std::vector<DestinationRow> listed;
    for (const auto& [key, row] : rows) listed.push_back(row);
    return listed;
}

// A destination without a job counts as not failing. Once this is true, row.state is not null, and
// the callers read the error and the time through it without a test of their own.
bool failing(const DestinationRow& row) { return row.state != nullptr && row.state->failing_since != 0; }
std::size_t jobs_waiting(const DestinationRow& row) { return row.state == nullptr ? 0 : row.state->waiting.size(); }

// The std::min keeps the unsigned subtraction from wrapping: with now at 5000 and the last pass at
// 5200 it computes 5000 - 5000 and gives 0.0, not an enormous age. At 12500 and 2000 the result is
// 10.5.
double seconds_since_pass(const StatusView& view) {
    return static_cast<double>(view.steady_now_ms - std::min(view.steady_now_ms, view.snapshot.last_pass_steady_ms)) /
           1000.0;
}

// The limit itself already counts: a pass 10000 ms ago is stalled, one 9999 ms ago is not.
bool stalled(const StatusView& view) { return seconds_since_pass(view) * 1000.0 >= stalled_after_ms; }

// Leaves out nameless connections, as handheld_rows does.
std::size_t connected_count(const StatusView& view) {
    return static_cast<std::size_t>(
        std::ranges::count_if(view.snapshot.connected, [](const std::string& name) { return !name.empty(); }));
}

// ---- JSON

std::string json_string(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            default:
                // The cast matters where char is signed: bytes of 0x80 and above would be negative
                // there, pass this test and be escaped as control characters. As it stands they go
                // through unchanged, so UTF-8 text stays UTF-8.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    quoted += escaped;
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "\"";
}

// A time of 0 means "not yet" or "not now" in these facts, so it becomes null rather than a date
// in 1970.
std::string json_time(std::int64_t at) { return at == 0 ? "null" : std::to_string(at); }

// Joins what item returns for each element; item must return finished JSON, since nothing is
// quoted here. The opening bracket makes the size 1, so the first element gets no comma and later
// ones do. No elements give "[]".
template <typename Items, typename Item>
std::string json_list(const Items& items, Item item) {
    std::string list = "[";
    for (const auto& each : items) list += (list.size() > 1 ? "," : "") + item(each);
    return list + "]";
}

// Serves both the waiting and the recent jobs; delivered_at is null for one that still waits.
std::string json_job(const SpoolJob& job) {
    return "{\"number\":" + std::to_string(job.number) + ",\"destination\":" + json_string(job.destination) +
           ",\"printer\":" + json_string(job.printer) + ",\"delivered_at\":" + json_time(job.delivered_at) + "}";
}

// ---- HTML

std::string html(std::string_view text) {
    // Both kinds of quote are replaced, so the result fits in an attribute as well as in text. The
    // input is walked once, so the & of an entity just written is not escaped again.
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// Local time of the server's PC, or "-" for 0.
std::string clock_text(std::int64_t at) {
    if (at == 0) return "-";
    const std::time_t time = static_cast<std::time_t>(at);
    std::tm parts{};
#if defined(_WIN32)
    // Fills a tm of this call, because several worker threads can draw pages at once and
    // std::localtime may share one buffer among them. The two platforms take the arguments in
    // opposite order.
    localtime_s(&parts, &time);
#else
    localtime_r(&time, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// Gets coarser with age: 119 seconds give "119 s ago", 120 give "2 min ago", 7199 give "119 min
// ago", and from 7200 on the full date is shown. A time ahead of now, as after the clock was set
// back, counts as 0 seconds.
std::string age_text(std::int64_t now, std::int64_t at) {
    if (at == 0) return "never";
    const std::int64_t seconds = std::max<std::int64_t>(0, now - at);
    if (seconds < 120) return std::to_string(seconds) + " s ago";
    if (seconds < 7200) return std::to_string(seconds / 60) + " min ago";
    return clock_text(at);
}

// The sections below write the class names ok, bad and muted into their markup, so a name changed
// here must be changed there too.
constexpr const char* page_style = R"(
body{font-family:system-ui,sans-serif;margin:0;padding:.5em;background:#f4f4f4;color:#222}
h1{font-size:1.2em;margin:.2em 0}h2{font-size:1.05em;margin:1em 0 .3em}
section{background:#fff;border-radius:6px;padding:.4em .6em;margin-bottom:.6em;overflow-x:auto}
table{border-collapse:collapse;width:100%}td,th{text-align:left;padding:.25em .4em;border-bottom:1px solid #ddd;font-size:.95em}td:first-child{white-space:nowrap}
.ok{color:#17702d;font-weight:bold}.bad{color:#fff;background:#c0221b;font-weight:bold;padding:0 .3em;border-radius:3px}
.muted{color:#777}a{color:#0b57b0}
)";

// Nothing is escaped here: title and body must already be HTML.
std::string section(const std::string& id, const std::string& title, const std::string& body) {
    return "<section id=\"" + id + "\"><h2>" + title + "</h2>" + body + "</section>\n";
}

// Takes finished markup too. Without rows the header is dropped and the sentence in empty stands
// in its place.
std::string table(const std::string& head, const std::string& rows, const std::string& empty) {
    if (rows.empty()) return "<p class=\"muted\">" + empty + "</p>";
    return "<table><tr>" + head + "</tr>" + rows + "</table>";
}

std::string server_section(const StatusView& view) {
    const bool late = stalled(view);
    char since[32];
    // Rounded for display only; stalled decides on the unrounded value, so 9.96 seconds read "10.0
    // s ago" and are still shown as ok.
    std::snprintf(since, sizeof since, "%.1f s ago", seconds_since_pass(view));
    return section("server", "Server",
                   "<table><tr><td>Version</td><td>" + html(view.snapshot.version) + "</td></tr>" +
                       "<tr><td>Up since</td><td>" + clock_text(view.snapshot.started_at) + "</td></tr>" +
                       "<tr><td>Last pass</td><td id=\"last-pass\" class=\"" + (late ? "bad" : "ok") + "\">" + since +
                       (late ? " - STALLED" : "") + "</td></tr>" + "<tr><td>Transfers taken</td><td>" +
                       std::to_string(view.snapshot.transfers_taken) + "</td></tr></table>");
}

std::string handhelds_section(const StatusView& view) {
    std::string rows;
    for (const HandheldRow& row : handheld_rows(view)) {
        // The class cell is put together from halves: each branch closes the attribute and the tag
        // itself before its text, so both must keep the \"> in the middle. Station 0 is drawn as a
        // dash.
        rows += "<tr class=\"handheld\"><td>" + html(row.name) + "</td><td>" +
                (row.station == 0 ? "-" : std::to_string(row.station)) + "</td><td class=\"" +
                (row.connected ? "ok\">connected" : "muted\">not connected") + "</td><td>" +
                age_text(view.now, row.last_transfer) + "</td><td>" + std::to_string(row.files_waiting) + "</td></tr>";
    }
    return section("handhelds", "Handhelds",
                   table("<th>Handheld</th><th>Station</th><th>Link</th><th>Last transfer</th><th>Files waiting</th>",
                         rows, "No handheld has connected yet."));
}

std::string printing_section(const StatusView& view) {
    std::string rows;
    for (const DestinationRow& row : destination_rows(view)) {
        // The default also holds for a destination that has had no job, as failing is false for a
        // null state.
        std::string state = "<span class=\"ok\">printing</span>";
        if (failing(row)) {
            state = "<span class=\"bad\">NOT printing</span> " + html(row.state->error) + " (since " +
                    clock_text(row.state->failing_since) + ")";
        }
        std::string waiting;
        if (row.state != nullptr) {
            for (const SpoolJob& job : row.state->waiting) {
                // The number links to the /job/ route, which shows the job's text.
                waiting += " <a href=\"/job/" + std::to_string(job.number) + "\">" + std::to_string(job.number) + "</a>";
            }
        }
        rows += "<tr class=\"destination\"><td>" + html(row.name) + "</td><td>" + state + "</td><td>" +
                std::to_string(jobs_waiting(row)) + waiting + "</td></tr>";
    }
    std::string jobs;
    // Walked backwards, because the spool keeps the latest job last and the page shows it first.
    for (auto job = view.facts.spool.recent.rbegin(); job != view.facts.spool.recent.rend(); ++job) {
        jobs += "<tr class=\"job\"><td><a href=\"/job/" + std::to_string(job->number) + "\">job " +
                std::to_string(job->number) + "</a></td><td>" + html(job->destination) + "</td><td>" +
                html(job->printer) + "</td><td>" + clock_text(job->delivered_at) + "</td></tr>";
    }
    return section("printing", "Printing",
                   table("<th>Destination</th><th>State</th><th>Jobs waiting</th>", rows, "No destination.") +
                       "<h2>Last jobs</h2>" +
                       table("<th>Job</th><th>Destination</th><th>Printer</th><th>Printed</th>", jobs,
                             "No job printed yet."));
}

std::string rejected_section(const StatusView& view) {
    std::string rows;
    for (const RejectedFile& file : view.facts.rejected) {
        rows += "<tr class=\"rejected\"><td>" + html(file.handheld) + "</td><td>" + html(file.name) + "</td><td>" +
                html(file.when) + "</td><td>" + html(file.reason) + "</td></tr>";
    }
    std::string more;
    // The list is cut at a limit while the count is not: with 512 files and 500 listed, this says
    // "12 more files." The comparison also keeps the unsigned difference from wrapping.
    if (view.facts.rejected_count > view.facts.rejected.size()) {
        more = "<p>" + std::to_string(view.facts.rejected_count - view.facts.rejected.size()) + " more files.</p>";
    }
    return section("rejected", "Rejected (" + std::to_string(view.facts.rejected_count) + ")",
                   table("<th>Handheld</th><th>File</th><th>When</th><th>Why</th>", rows, "Nothing set aside.") +
                       more);
}

// Each entry pairs a handheld with the time its work is tried again, drawn as a date and time
// since it normally lies ahead.
std::string kept_back_section(const StatusView& view) {
    std::string rows;
    for (const auto& [handheld, retry_at] : view.snapshot.kept_back) {
        rows += "<tr class=\"kept-back\"><td>" + html(handheld) + "</td><td>" + clock_text(retry_at) + "</td></tr>";
    }
    return section("kept-back", "Kept back",
                   table("<th>Handheld</th><th>Tried again at</th>", rows, "No work waits for a busy file."));
}

}  // namespace

// The page has no script: the refresh tag makes the browser ask for the whole page again, and each
// section is drawn anew from the view.
std::string status_html(const StatusView& view) {
    return std::string("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">") +
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">" +
           "<meta http-equiv=\"refresh\" content=\"" + std::to_string(page_refresh_seconds) + "\">" +
           "<title>Pocket server</title><style>" + page_style + "</style></head><body>\n<h1>Pocket server</h1>\n" +
           server_section(view) + handhelds_section(view) + printing_section(view) + rejected_section(view) +
           kept_back_section(view) + "</body></html>\n";
}

std::string status_json(const StatusView& view) {
    const StatusSnapshot& snapshot = view.snapshot;
    char since[32];
    // Three decimals keep the full millisecond, and the number is written bare, without quotes.
    std::snprintf(since, sizeof since, "%.3f", seconds_since_pass(view));
    const std::string server = "{\"version\":" + json_string(snapshot.version) +
                               ",\"started_at\":" + json_time(snapshot.started_at) +
                               ",\"last_pass_at\":" + json_time(snapshot.last_pass_at) +
                               ",\"seconds_since_last_pass\":" + since + ",\"stalled\":" +
                               (stalled(view) ? "true" : "false") +
                               ",\"transfers_taken\":" + std::to_string(snapshot.transfers_taken) + "}";
    const std::string handhelds = json_list(handheld_rows(view), [](const HandheldRow& row) {
        return "{\"name\":" + json_string(row.name) + ",\"station\":" + std::to_string(row.station) +
               ",\"connected\":" + (row.connected ? "true" : "false") +
               ",\"last_transfer_at\":" + json_time(row.last_transfer) +
               ",\"files_waiting\":" + std::to_string(row.files_waiting) + "}";
    });
    // The same rows as on the page, so a destination without a job appears as printing, with no
    // error and an empty waiting list.
    const std::string destinations = json_list(destination_rows(view), [](const DestinationRow& row) {
        const bool fails = failing(row);
        // The time and the error are read through row.state only when fails is true, which rules
        // out the null state; otherwise they come out as null and "".
        return "{\"name\":" + json_string(row.name) + ",\"printing\":" + (fails ? "false" : "true") +
               ",\"failing_since\":" + json_time(fails ? row.state->failing_since : 0) +
               ",\"error\":" + json_string(fails ? row.state->error : "") +
               ",\"jobs_waiting\":" + std::to_string(jobs_waiting(row)) + ",\"waiting\":" +
               (row.state == nullptr ? "[]" : json_list(row.state->waiting, json_job)) + "}";
    });
    const std::string rejected = json_list(view.facts.rejected, [](const RejectedFile& file) {
        return "{\"handheld\":" + json_string(file.handheld) + ",\"name\":" + json_string(file.name) +
               ",\"when\":" + json_string(file.when) + ",\"reason\":" + json_string(file.reason) + "}";
    });
    const std::string kept_back = json_list(snapshot.kept_back, [](const auto& held) {
        return "{\"handheld\":" + json_string(held.first) + ",\"retry_at\":" + json_time(held.second) + "}";
    });
    // The recent jobs keep the spool's order, latest last, the reverse of the page. rejected_count
    // can be larger than the rejected list, which is cut at the limit.
    return "{\"server\":" + server + ",\"handhelds\":" + handhelds + ",\"destinations\":" + destinations +
           ",\"recent_jobs\":" + json_list(view.facts.spool.recent, json_job) +
           ",\"orders_printed\":" + std::to_string(view.facts.spool.delivered) + ",\"rejected\":" + rejected +
           ",\"rejected_count\":" + std::to_string(view.facts.rejected_count) + ",\"kept_back\":" + kept_back + "}\n";
}

// Builds the Prometheus text format, in which the HELP and TYPE lines of a metric stand once,
// ahead of all its samples.
std::string status_metrics(const StatusView& view) {
    const auto label = [](std::string_view text) {
        std::string escaped;
        for (const char c : text) {
            // Inside a label value the format needs a backslash before quotes and backslashes, and
            // a line feed written as \n; a raw one would end the sample in the middle.
            if (c == '\\' || c == '"') escaped += '\\';
            escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        return escaped;
    };
    const auto metric = [](const char* name, const char* type, const char* help, const std::string& samples) {
        return std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + samples;
    };
    const auto sample = [](const std::string& name, const std::string& value) { return name + " " + value + "\n"; };
    const std::vector<DestinationRow> destinations = destination_rows(view);
    std::string waiting;
    // One sample per destination, gathered first so that they can follow a single header. Without
    // destinations the header stands alone.
    for (const DestinationRow& row : destinations) {
        waiting += sample("pocket_jobs_waiting{destination=\"" + label(row.name) + "\"}",
                          std::to_string(jobs_waiting(row)));
    }
    char since[32];
    std::snprintf(since, sizeof since, "%.3f", seconds_since_pass(view));
    return metric("pocket_seconds_since_last_pass", "gauge", "Seconds since the main loop last finished a pass.",
                  sample("pocket_seconds_since_last_pass", since)) +
           metric("pocket_handhelds_connected", "gauge", "Handhelds connected now.",
                  sample("pocket_handhelds_connected", std::to_string(connected_count(view)))) +
           metric("pocket_jobs_waiting", "gauge", "Print jobs waiting for their destination.", waiting) +
           metric("pocket_destinations_failing", "gauge", "Destinations that do not take their jobs.",
                  sample("pocket_destinations_failing",
                         std::to_string(std::ranges::count_if(destinations, failing)))) +
           metric("pocket_rejected_files", "gauge", "Files kept in Rejected.",
                  sample("pocket_rejected_files", std::to_string(view.facts.rejected_count))) +
           metric("pocket_transfers_taken_total", "counter", "Transfers taken in since the start.",
                  sample("pocket_transfers_taken_total", std::to_string(view.snapshot.transfers_taken))) +
           metric("pocket_orders_printed_total", "counter", "Print jobs delivered since the spool started.",
                  sample("pocket_orders_printed_total", std::to_string(view.facts.spool.delivered)));
}

}  // namespace pocket
