/*
 * Turns a PrintJob into the text of a job file and back. The writer and the parser must name the
 * same fields in the same order. Reader moves through the text and remembers the first failure for
 * good, so the parser runs its steps without testing each one and decides at the end.
 */
#include "spool/job_file.h"

#include <charconv>

namespace pocket::runtime {
namespace {

constexpr std::string_view first_line = "pocket print job 1\n";
constexpr std::string_view last_line = "end\n";

// The length counts the bytes of the text without the closing newline: "Kitchen" becomes
// "7:Kitchen" and a newline. Nothing needs escaping, since the reader goes by the count.
void add_text(std::string& file, std::string_view text) {
    file += std::to_string(text.size());
    file += ':';
    file += text;
    file += '\n';
}

// Takes the file apart field by field; any surprise makes it unreadable.
class Reader {
public:
    explicit Reader(std::string_view text) : rest_(text) {}

    bool ok() const { return ok_; }
    bool at_end() const { return rest_.empty(); }

    // A mismatch consumes nothing. A later match still moves on but never sets ok_ back to true.
    bool take(std::string_view expected) {
        if (!rest_.starts_with(expected)) return ok_ = false;
        rest_.remove_prefix(expected.size());
        return true;
    }
    // False after any failure, which also ends the font and line loops of the parser.
    bool next_is(std::string_view word) const { return ok_ && rest_.starts_with(word); }

    long long number(char after) {
        long long value = 0;
        const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
        // The end is tested before *end is read, as a number may be the last thing in a cut file.
        // With ' ' expected, "14 8 0" gives 14 and leaves "8 0".
        if (error != std::errc() || end == rest_.data() + rest_.size() || *end != after) {
            ok_ = false;
            return 0;
        }
        rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()) + 1);
        return value;
    }

    std::string text() {
        const long long length = number(':');
        // The length must be below what remains, because the newline sits at that index:
        // "7:Kitchen" without its newline leaves 7 bytes, and 7 >= 7 fails.
        if (!ok_ || length < 0 || static_cast<std::size_t>(length) >= rest_.size() ||
            rest_[static_cast<std::size_t>(length)] != '\n') {
            ok_ = false;
            return {};
        }
        std::string value(rest_.substr(0, static_cast<std::size_t>(length)));
        rest_.remove_prefix(static_cast<std::size_t>(length) + 1);
        return value;
    }

private:
    std::string_view rest_;
    bool ok_ = true;
};

}  // namespace

std::string job_file_text(const PrintJob& job) {
    std::string file(first_line);
    file += "window ";
    add_text(file, job.window);
    file += "printer ";
    add_text(file, job.printer);
    file += job.system_printer ? "mode system\n" : "mode port\n";
    for (const auto& [number, font] : job.fonts) {
        file += "font " + std::to_string(number) + ' ' + std::to_string(font.size) + ' ' + std::to_string(font.style) +
                ' ' + std::to_string(font.colour) + ' ';
        add_text(file, font.face);
    }
    for (const JobLine& line : job.lines) {
        file += "line " + std::to_string(line.font) + ' ';
        add_text(file, line.text);
    }
    file += last_line;
    return file;
}

std::optional<PrintJob> job_from_file_text(std::string_view text) {
    Reader reader(text);
    PrintJob job;
    reader.take(first_line);
    reader.take("window ");
    job.window = reader.text();
    reader.take("printer ");
    job.printer = reader.text();
    if (reader.next_is("mode system\n")) {
        job.system_printer = true;
        reader.take("mode system\n");
    } else {
        reader.take("mode port\n");
    }
    while (reader.next_is("font ")) {
        reader.take("font ");
        const int number = static_cast<int>(reader.number(' '));
        // A font number that comes twice fills the same entry, so the later one wins.
        JobFont& font = job.fonts[number];
        font.size = static_cast<int>(reader.number(' '));
        font.style = static_cast<std::int32_t>(reader.number(' '));
        font.colour = static_cast<std::int32_t>(reader.number(' '));
        font.face = reader.text();
    }
    while (reader.next_is("line ")) {
        reader.take("line ");
        JobLine& line = job.lines.emplace_back();
        line.font = static_cast<int>(reader.number(' '));
        line.text = reader.text();
    }
    reader.take(last_line);
    // Bytes after the end line make the file unreadable too. Until this test the job may be half
    // filled with zeros and empty texts.
    if (!reader.ok() || !reader.at_end()) return std::nullopt;
    return job;
}

}  // namespace pocket::runtime
