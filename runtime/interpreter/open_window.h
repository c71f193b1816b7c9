// A window while it is open: what the server assigned to its fields, its
// lists, and, for a print window, the job printed so far.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "destinations/print_job.h"
#include "interpreter/window_library.h"

namespace pocket::runtime {

// A list field: lines numbered from 1, and the selected line (0 for none).
class ListField {
public:
    int count() const { return static_cast<int>(lines_.size()); }
    int selected() const { return selected_; }
    std::string selected_text() const { return selected_ == 0 ? std::string() : lines_[selected_ - 1]; }

    void add(std::string text) { lines_.push_back(std::move(text)); }
    // Before line n; below 1 at the start, past the last line at the end.
    void insert(int line, std::string text);
    // A line that does not exist is left alone.
    void modify(int line, std::string text);
    void remove(int line);
    void select(int line);
    // The first line equal to the text, or beginning with it; -1 when none.
    int find(std::string_view text, bool beginning) const;

private:
    bool exists(int line) const { return line >= 1 && line <= count(); }

    std::vector<std::string> lines_;
    int selected_ = 0;
};

struct OpenWindow {
    std::string name;                     // as the server named it, without ".WDW"
    const WindowDefinition* definition;   // nullptr for a window the library does not hold
    std::vector<const WindowDefinition*> merged;  // windows merged into this one
    // Keyed "FIELD" or, for an option or a line, "FIELD,index".
    std::map<std::string, std::string, std::less<>> fields;
    std::map<std::string, ListField, std::less<>> lists;
    PrintJob job;  // a print window's fonts and lines so far

    std::string field(std::string_view key) const {
        const auto found = fields.find(key);
        return found == fields.end() ? std::string() : found->second;
    }
    // Its own definition's or a merged window's.
    bool holds_field(std::string_view field_name) const;
    bool holds_procedure(std::string_view procedure) const;
    // The print window's definition, its own or merged; nullptr when it prints nothing.
    const WindowDefinition* printer() const;
};

}  // namespace pocket::runtime
