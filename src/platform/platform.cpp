/*
 * Keeps the platform in force and the receiver of platform notes in two process-wide pointers,
 * beside name rules that need no system call. platform() answers the replacement set by a
 * ScopedPlatform, or the system's own without one.
 */
#include "platform/platform.h"

#include <utility>

namespace pocket {

namespace {

Platform* current_platform = nullptr;
PlatformNotes platform_notes = nullptr;

class ListedSearch final : public DirectorySearch {
public:
    explicit ListedSearch(std::vector<std::string> names) : names_(std::move(names)) {}
    const std::string& name() const override { return names_[position_]; }
    bool next() override {
        // A refused move leaves the position on the last match, so name() stays valid.
        if (position_ + 1 >= names_.size()) return false;
        ++position_;
        return true;
    }

private:
    std::vector<std::string> names_;
    std::size_t position_ = 0;
};

}  // namespace

std::unique_ptr<DirectorySearch> listed_search(std::vector<std::string> names) {
    // name() indexes unchecked, so an empty list must not become a ListedSearch.
    if (names.empty()) return nullptr;
    return std::make_unique<ListedSearch>(std::move(names));
}

Platform& platform() {
    return current_platform != nullptr ? *current_platform : system_platform();
}

// Nested scopes must end in reverse order, each restoring the platform it found.
ScopedPlatform::ScopedPlatform(Platform& replacement) : previous_(current_platform) {
    current_platform = &replacement;
}

ScopedPlatform::~ScopedPlatform() { current_platform = previous_; }

void take_platform_notes(PlatformNotes notes) { platform_notes = notes; }

void platform_note(const std::string& note) {
    if (platform_notes != nullptr) platform_notes(note);
}

char fold_case(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_fold_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold_case(a[i]) != fold_case(b[i])) return false;
    }
    return true;
}

bool match_wildcard(const std::string& pattern, const std::string& name) {
    // Iterative matcher with backtracking to the last star.
    std::size_t p = 0, n = 0;
    std::size_t star = std::string::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || fold_case(pattern[p]) == fold_case(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (star != std::string::npos) {
            // The last star takes one more character and the rest is tried again: for *.STO on
            // A.B.STO, the first dot matches but B is not S, so matching resumes at B.
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over is a mismatch: A? on A leaves the ? unused.
    return p == pattern.size();
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace pocket
