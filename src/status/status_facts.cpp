#include "status/status_facts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <tuple>

#include "handheld/handheld_name.h"
#include "handheld/rejected.h"
#include "platform/platform.h"
#include "shared/record_bytes.h"

namespace pocket {
namespace {

// REASONS.TXT grows with every file set aside: its last part is enough.
constexpr std::int64_t reasons_read_limit = 1 << 20;
constexpr std::int64_t small_file_limit = 1 << 20;

// The names a search finds; empty when nothing matches or the system does
// not answer (the page then shows nothing rather than wait).
std::vector<std::string> listed(const std::string& pattern) {
    std::vector<std::string> names;
    const SearchStart start = platform().find_first(pattern);
    if (start.search == nullptr) return names;
    do names.push_back(start.search->name());
    while (start.search->next());
    return names;
}

// At most the last `limit` bytes of a file; nullopt when it is not there
// or a read falls short: a read error is never taken for the file's end.
std::optional<std::string> read_tail(const std::string& path, std::int64_t limit) {
    // A job the spool moves to done while its text is read here must move
    // all the same: were the move refused, it would print again at the next start.
    std::FILE* file = platform().open_to_look(path).stream;
    if (file == nullptr) return std::nullopt;
    const std::int64_t length = platform().stream_length(file);
    std::optional<std::string> text;
    if (length >= 0) {
        const std::int64_t start = std::max<std::int64_t>(0, length - limit);
        std::string bytes(static_cast<std::size_t>(length - start), '\0');
        if (std::fseek(file, static_cast<long>(start), SEEK_SET) == 0 &&
            platform().read_file(file, bytes.data(), bytes.size()) == bytes.size()) {
            text = std::move(bytes);
        }
    }
    platform().close_file(file);
    return text;
}

std::int32_t station_of(const StatusPaths& paths, const std::string& handheld) {
    const auto bytes = read_tail(paths.data_directory + handheld + ".pkt", small_file_limit);
    if (!bytes || bytes->size() != 4) return 0;
    return read_int32(reinterpret_cast<const std::uint8_t*>(bytes->data()), 0);
}

std::vector<HandheldFolder> handheld_folders(const StatusPaths& paths) {
    std::vector<HandheldFolder> handhelds;
    for (const std::string& name : listed(paths.exchange_folder + "\\*")) {
        const std::string folder = paths.exchange_folder + "\\" + name;
        if (!is_handheld_name(name) || !platform().folder_exists(folder)) continue;
        HandheldFolder& handheld = handhelds.emplace_back();
        handheld.name = name;
        handheld.station = station_of(paths, name);
        for (const std::string& file : listed(folder + "\\*")) {
            if (!platform().folder_exists(folder + "\\" + file)) ++handheld.files_waiting;
        }
    }
    std::ranges::sort(handhelds, {}, &HandheldFolder::name);
    return handhelds;
}

std::vector<std::string> split(std::string_view line, char separator) {
    std::vector<std::string> fields;
    for (;;) {
        const std::size_t end = line.find(separator);
        fields.emplace_back(line.substr(0, end));
        if (end == std::string_view::npos) return fields;
        line.remove_prefix(end + 1);
    }
}

std::string without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return std::string(line);
}

std::string folded(std::string text) {
    for (char& c : text) c = fold_case(c);
    return text;
}

// "HANDHELD\NAME" -> {when, reason}, the latest line of each.
std::map<std::string, std::pair<std::string, std::string>> reasons(const StatusPaths& paths) {
    std::map<std::string, std::pair<std::string, std::string>> found;
    const auto text = read_tail(paths.rejected_folder + "\\" + rejected_reasons_name, reasons_read_limit);
    if (!text) return found;
    for (const std::string& line : split(*text, '\n')) {
        const std::vector<std::string> fields = split(without_line_end(line), '\t');
        if (fields.size() >= 3) found[folded(fields[1])] = {fields[0], fields[2]};
    }
    return found;
}

std::pair<std::vector<RejectedFile>, std::size_t> rejected_files(const StatusPaths& paths) {
    std::vector<RejectedFile> files;
    std::size_t count = 0;
    const auto why = reasons(paths);
    for (const std::string& handheld : listed(paths.rejected_folder + "\\*")) {
        const std::string folder = paths.rejected_folder + "\\" + handheld;
        if (!platform().folder_exists(folder)) continue;
        for (const std::string& name : listed(folder + "\\*")) {
            if (++count > rejected_listed_limit) continue;
            RejectedFile& file = files.emplace_back();
            file.handheld = handheld;
            file.name = name;
            if (const auto known = why.find(folded(handheld + "\\" + name)); known != why.end()) {
                file.when = known->second.first;
                file.reason = known->second.second;
            }
        }
    }
    std::ranges::sort(files, [](const RejectedFile& a, const RejectedFile& b) { return a.when > b.when; });
    return {files, count};
}

bool parse_number(std::string_view text, auto& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Reads a print job file field by field ("line 2 8:2 x Soup"); any surprise
// ends the reading as failed.
class JobReader {
public:
    explicit JobReader(std::string_view text) : rest_(text) {}

    bool failed() const { return failed_; }
    bool at_end() const { return rest_ == "end\n"; }

    std::string_view word(char after) {
        const std::size_t end = rest_.find(after);
        if (end == std::string_view::npos) {
            failed_ = true;
            return {};
        }
        const std::string_view found = rest_.substr(0, end);
        rest_.remove_prefix(end + 1);
        return found;
    }

    std::string_view text() {
        std::size_t length = 0;
        if (!parse_number(word(':'), length) || length >= rest_.size() || rest_[length] != '\n') {
            failed_ = true;
            return {};
        }
        const std::string_view found = rest_.substr(0, length);
        rest_.remove_prefix(length + 1);
        return found;
    }

private:
    std::string_view rest_;
    bool failed_ = false;
};

std::optional<std::string> job_lines(std::string_view file) {
    JobReader reader(file);
    std::string shown;
    while (!reader.failed() && !reader.at_end()) {
        const std::string_view keyword = reader.word(' ');
        if (keyword == "pocket" || keyword == "mode") {
            reader.word('\n');
        } else if (keyword == "window" || keyword == "printer") {
            shown += std::string(keyword) + ": " + utf8_from_windows_text(reader.text()) + "\n";
        } else if (keyword == "font") {
            for (int i = 0; i < 4; ++i) reader.word(' ');
            reader.text();
        } else if (keyword == "line") {
            reader.word(' ');
            shown += utf8_from_windows_text(without_line_end(reader.text())) + "\n";
        } else {
            return std::nullopt;
        }
        if (keyword == "mode") shown += "\n";
    }
    if (reader.failed()) return std::nullopt;
    return shown;
}

}  // namespace

SpoolState parse_spool_status(std::string_view text) {
    SpoolState state;
    std::vector<std::string> lines = split(text, '\n');
    if (lines.size() < 3 || lines.front() != "pocket spool status 1" || lines[lines.size() - 2] != "end" ||
        !lines.back().empty()) {
        return state;
    }
    for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
        const std::vector<std::string> fields = split(lines[i], '\t');
        const std::string& kind = fields.front();
        bool read = false;
        if (kind == "delivered" && fields.size() == 2) {
            read = parse_number(fields[1], state.delivered);
        } else if (kind == "destination" && fields.size() == 5) {
            DestinationState& destination = state.destinations.emplace_back();
            std::size_t waiting = 0;
            destination.name = fields[1];
            destination.error = fields[4];
            read = parse_number(fields[2], waiting) && parse_number(fields[3], destination.failing_since);
        } else if (kind == "waiting" && fields.size() == 4 && !state.destinations.empty() &&
                   state.destinations.back().name == fields[1]) {
            SpoolJob& job = state.destinations.back().waiting.emplace_back();
            job.destination = fields[1];
            job.printer = fields[3];
            read = parse_number(fields[2], job.number);
        } else if (kind == "done" && fields.size() == 5) {
            SpoolJob& job = state.recent.emplace_back();
            job.destination = fields[3];
            job.printer = fields[4];
            read = parse_number(fields[1], job.number) && parse_number(fields[2], job.delivered_at);
        }
        if (!read) return {};
    }
    state.known = true;
    return state;
}

FolderFacts read_folder_facts(const StatusPaths& paths) {
    FolderFacts facts;
    facts.handhelds = handheld_folders(paths);
    std::tie(facts.rejected, facts.rejected_count) = rejected_files(paths);
    if (const auto text = read_tail(paths.spool_folder + "\\status.txt", small_file_limit)) {
        facts.spool = parse_spool_status(*text);
    }
    return facts;
}

std::optional<std::string> print_job_text(const StatusPaths& paths, std::string_view number) {
    std::uint32_t value = 0;
    if (number.empty() || number.size() > 8 || !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; }) ||
        !parse_number(number, value) || value == 0) {
        return std::nullopt;
    }
    char name[16];
    std::snprintf(name, sizeof name, "%08u.job", static_cast<unsigned>(value));
    for (const std::string& folder : {paths.spool_folder, paths.spool_folder + "\\done"}) {
        if (const auto file = read_tail(folder + "\\" + name, small_file_limit)) return job_lines(*file);
    }
    return std::nullopt;
}

std::string utf8_from_windows_text(std::string_view text) {
    // Code page 1252 from 0x80 to 0x9F; the rest is Latin-1. Bytes it leaves
    // undefined become a question mark.
    static constexpr char16_t high[32] = {
        0x20AC, u'?',   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, u'?',   0x017D, u'?',   u'?',   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, u'?',   0x017E, 0x0178};
    std::string utf8;
    utf8.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        char32_t code = byte;
        if (byte >= 0x80 && byte < 0xA0) code = high[byte - 0x80];
        if (code < 0x20 && code != '\n' && code != '\t') code = ' ';
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
        } else if (code < 0x800) {
            utf8 += static_cast<char>(0xC0 | (code >> 6));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            utf8 += static_cast<char>(0xE0 | (code >> 12));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

}  // namespace pocket
