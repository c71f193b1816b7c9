/*
 * Keeps a list field's selection on the same text while lines come and go, and answers what an
 * open window can do. Those questions go to the window's own definition first and then to the
 * windows merged into it. List lines count from 1 and the vector from 0, hence the "- 1" at each
 * access.
 */
#include "interpreter/open_window.h"

#include <algorithm>

#include "destinations/runtime_settings.h"

namespace pocket::runtime {

void ListField::insert(int line, std::string text) {
    // With three lines, 0 becomes 1 and 9 becomes 4, which appends; an empty list gives 1.
    const int at = std::clamp(line, 1, count() + 1);
    lines_.insert(lines_.begin() + (at - 1), std::move(text));
    if (selected_ >= at) ++selected_;
}

void ListField::modify(int line, std::string text) {
    if (exists(line)) lines_[line - 1] = std::move(text);
}

void ListField::remove(int line) {
    if (!exists(line)) return;
    lines_.erase(lines_.begin() + (line - 1));
    if (selected_ == line) {
        selected_ = 0;
    } else if (selected_ > line) {
        --selected_;
    }
}

void ListField::select(int line) {
    if (exists(line)) selected_ = line;
}

int ListField::find(std::string_view text, bool beginning) const {
    for (int line = 1; line <= count(); ++line) {
        const std::string_view held = lines_[line - 1];
        if (beginning ? held.starts_with(text) : held == text) return line;
    }
    return -1;
}

namespace {

template <typename Test>
bool any_definition(const OpenWindow& window, Test test) {
    // The window's own definition may be null, the merged ones must not be: they are dereferenced
    // unchecked.
    if (window.definition != nullptr && test(*window.definition)) return true;
    return std::ranges::any_of(window.merged, [&](const WindowDefinition* merged) { return test(*merged); });
}

}  // namespace

bool OpenWindow::holds_field(std::string_view field_name) const {
    return any_definition(*this, [&](const WindowDefinition& d) { return d.holds_field(field_name); });
}

bool OpenWindow::holds_procedure(std::string_view procedure) const {
    return any_definition(*this, [&](const WindowDefinition& d) { return d.holds_procedure(procedure); });
}

const WindowDefinition* OpenWindow::printer() const {
    if (definition != nullptr && definition->is_printer()) return definition;
    const auto found = std::ranges::find_if(merged, [](const WindowDefinition* d) { return d->is_printer(); });
    return found == merged.end() ? nullptr : *found;
}

}  // namespace pocket::runtime
