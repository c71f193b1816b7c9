/*
 * Finds the native file a Windows path means, trying the spelling given before it reads any
 * folder. A path is split into a root and components, then one stat is tried on the whole, and on
 * a miss the walk goes component by component, listing a folder wherever the exact name fails. Two
 * caches shorten this: folders_ maps case-folded paths to real folder names, and listings_ holds
 * names under inotify watches, whose pending events are read before a kept listing is used.
 * folders_ has no watch, so its entries go when a lookup through them fails or when changed() is
 * told. No lock is taken, so calls on one object must not overlap.
 */
#include "platform/posix_paths.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"

namespace pocket {

namespace {

// Failures that mean nothing of that name is there, as opposed to a folder
// that does not answer.
bool names_nothing(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

// An empty folder gives the bare name, so a relative path does not turn into one under "/".
std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The key of a kept listing: a folder's native path without a final "/".
std::string without_final_separator(const std::string& path) {
    // The loop stops at one character: "/srv/data//" becomes "/srv/data", but "/" stays "/".
    std::string result = path;
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

std::string folded(const std::string& text) {
    std::string result = text;
    for (char& c : result) c = fold_case(c);
    return result;
}

// Only names are kept, so events for written contents are left out. IN_ONLYDIR is no event: it
// makes adding the watch fail on anything but a folder.
constexpr std::uint32_t listing_changes =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Kept listings beyond this many are dropped, the oldest first.
constexpr std::size_t kept_listings_limit = 64;

}  // namespace

// A Windows path taken apart: its native root ("" for a path relative to the
// current directory) and its components.
struct PathResolver::Parsed {
    std::string root;
    bool absolute = false;
    std::vector<std::string> components;
    // Put back on the native path, so that stat refuses "name/" when the name is a plain file.
    bool trailing_separator = false;

    // The key of the folder made of the first `count` components.
    std::string key(std::size_t count) const {
        // Only the components are folded; the root goes in as it is. With root "/srv/c/" and
        // components "Data", "Sub", key(1) is "/srv/c/data", the same for every case spelling of
        // "Data".
        std::string text = root;
        for (std::size_t i = 0; i < count; ++i) text = joined(text, folded(components[i]));
        return text;
    }
};

// Non-blocking, since drop_reported_changes reads until nothing is left. If this fails, changes_
// is negative and no listing is kept.
PathResolver::PathResolver() : changes_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

PathResolver::~PathResolver() {
    // Closing the instance also ends its watches.
    if (changes_ >= 0) ::close(changes_);
}

bool PathResolver::reports_every_change(const std::string& native_folder) {
    struct statfs info;
    // A folder that cannot be asked counts as one that does not report, which costs a fresh
    // listing but cannot leave a stale one.
    if (::statfs(native_folder.c_str(), &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0xEF53UL:      // ext2, ext3, ext4
        case 0x01021994UL:  // tmpfs
        case 0x9123683EUL:  // btrfs
        case 0x58465342UL:  // xfs
        case 0x794C7630UL:  // overlayfs
        case 0xF2F52010UL:  // f2fs
            return true;
        default:
            return false;
    }
}

std::optional<PathResolver::Found> PathResolver::resolve(const std::string& windows_path, bool& unanswered) {
    Parsed path;
    std::string text = windows_path;
    std::replace(text.begin(), text.end(), '\\', '/');
    std::size_t rest = 0;
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
        const std::string variable =
            std::string("POCKET_DRIVE_") + static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        const char* root = std::getenv(variable.c_str());
        if (root == nullptr || *root == '\0') return std::nullopt;
        path.root = root;
        if (path.root.back() != '/') path.root += '/';
        path.absolute = true;
        // Past the colon: "c:\a" and "c:a" both give the single component "a" under the drive's
        // folder.
        rest = 2;
    } else if (!text.empty() && text[0] == '/') {
        path.root = "/";
        path.absolute = true;
        rest = 1;
    }
    // Empty components are skipped: "/a//b" gives "a" from 1 to 2, nothing at 3, then "b" from 4
    // to 5, and rest = 6 ends the loop.
    while (rest <= text.size()) {
        std::size_t end = text.find('/', rest);
        if (end == std::string::npos) end = text.size();
        if (end > rest) path.components.push_back(text.substr(rest, end - rest));
        rest = end + 1;
    }
    path.trailing_separator = !text.empty() && text.back() == '/';
    return resolve_parsed(path, true, unanswered);
}

std::optional<PathResolver::Found> PathResolver::resolve_parsed(const Parsed& path, bool use_known, bool& unanswered) {
    const std::size_t count = path.components.size();
    // With `look` false the path is already known to be missing, and no further system call is
    // spent on it. An empty relative path becomes ".".
    const auto finished = [&](std::string native, bool look) {
        if (path.trailing_separator && !native.empty() && native.back() != '/') native += '/';
        if (native.empty()) native = ".";
        Found found;
        found.native = std::move(native);
        found.exists = look && ::stat(found.native.c_str(), &found.info) == 0;
        return found;
    };
    const bool plain = std::none_of(path.components.begin(), path.components.end(),
                                    [](const std::string& c) { return c == "." || c == ".."; });
    // Paths with "." or ".." stay out of folders_: changed() drops entries by comparing native
    // prefixes, which "/x/a/../b" would not match for "/x/b".
    const bool remembers = path.absolute && plain;
    const auto remember = [&](std::size_t components, const std::string& native) {
        if (remembers && components > 0) folders_[path.key(components)] = native;
    };

    // Start from the deepest folder of the path already known.
    std::string base = path.root;
    std::size_t start = 0;
    if (use_known && remembers) {
        // Deepest first, and not the last component itself: of three components, the first two are
        // looked up, then the first alone.
        for (std::size_t i = count > 0 ? count - 1 : 0; i > 0; --i) {
            const auto known = folders_.find(path.key(i));
            if (known != folders_.end()) {
                base = known->second;
                start = i;
                break;
            }
        }
    }
    if (count == 0) return finished(base, true);

    // As spelled: one system call when it is there.
    std::string candidate = base;
    for (std::size_t i = start; i < count; ++i) candidate = joined(candidate, path.components[i]);
    Found as_spelled = finished(candidate, true);
    if (as_spelled.exists) {
        std::string folder = base;
        // The whole path exists, so the folders leading to it do too and can be remembered without
        // asking for each.
        for (std::size_t i = start; i + 1 < count; ++i) {
            folder = joined(folder, path.components[i]);
            remember(i + 1, folder);
        }
        return as_spelled;
    }

    // Not there as spelled: one component at a time, the exact spelling first.
    std::string current = base;
    for (std::size_t i = start; i < count; ++i) {
        const std::string& component = path.components[i];
        const std::string next = joined(current, component);
        struct stat info;
        const bool last = i + 1 == count;
        // The last component is not asked for again when `next` is the candidate that just missed.
        // If a folder turned out to have another case, it differs: "/r/data/x" missed, "data" was
        // found as "Data", and "/r/Data/x" is still worth a stat.
        if (component == "." || component == ".." || (!(last && next == candidate) && ::stat(next.c_str(), &info) == 0)) {
            current = next;
            if (!last) remember(i + 1, current);
            continue;
        }
        bool listing_failed = false;
        const auto found = find_folded(current, component, listing_failed);
        if (!found) {
            if (listing_failed && i == start && start > 0) {
                // The known folder went away, or was made again under
                // another case: looked up afresh.
                folders_.erase(path.key(start));
                // Without known folders start is 0, so this branch cannot be taken again and the
                // retry happens once at most.
                return resolve_parsed(path, false, unanswered);
            }
            // errno here is what find_folded left, ENOENT or EIO; a call placed in between could
            // overwrite it.
            if (listing_failed && !names_nothing(errno)) unanswered = true;
            // Folders already found keep their real case: "/r/data/New/a" with only "Data" there
            // gives "/r/Data/New/a".
            std::string native = next;
            for (std::size_t j = i + 1; j < count; ++j) native = joined(native, path.components[j]);
            return finished(native, false);
        }
        current = joined(current, *found);
        if (!last) remember(i + 1, current);
    }
    return finished(current, true);
}

// Among the entries of `folder`, the name equal to `component` without regard
// to case; the smallest such name when several differ only in case.
std::optional<std::string> PathResolver::find_folded(const std::string& folder, const std::string& component,
                                                     bool& listing_failed) {
    bool unanswered = false;
    const auto names = list(folder.empty() ? "." : folder, unanswered);
    if (!names) {
        listing_failed = true;
        // Passes the cause to resolve_parsed: ENOENT for a folder that is not there, EIO for one
        // that did not answer.
        errno = unanswered ? EIO : ENOENT;
        return std::nullopt;
    }
    std::optional<std::string> found;
    for (const std::string& name : *names) {
        // Taking the smallest makes the choice independent of the order readdir gives: of "Readme"
        // and "README" it is "README".
        if (equal_fold_case(name, component) && (!found || name < *found)) found = name;
    }
    return found;
}

std::optional<std::vector<std::string>> PathResolver::list(const std::string& folder, bool& unanswered) {
    const std::string native_folder = without_final_separator(folder);
    // Must come before the lookup, as it can clear or erase the very entry about to be used.
    drop_reported_changes();
    const auto kept = listings_.find(native_folder);
    if (kept != listings_.end() && !kept->second.names.empty()) return kept->second.names;

    // The watch is set before the listing is read: a change made while it is
    // read is reported, and drops it.
    // A folder named relative to the current directory is not kept: the
    // same name means another folder once the directory changes.
    if (kept == listings_.end() && changes_ >= 0 && native_folder.front() == '/' && may_keep_listing(native_folder)) {
        const int watch = ::inotify_add_watch(changes_, native_folder.c_str(), listing_changes);
        // Without a watch no entry is made, and the folder is simply read each time.
        if (watch >= 0) listings_[native_folder] = Listing{{}, watch};
    }
    DIR* dir = ::opendir(native_folder.c_str());
    if (dir == nullptr) {
        unanswered = !names_nothing(errno);
        forget_listing(native_folder);
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    // A partial listing would make existing names look missing, so it is given up whole.
    if (!complete) {
        unanswered = true;
        forget_listing(native_folder);
        return std::nullopt;
    }
    // Searched again, since the entry may have been added after `kept` was looked up.
    const auto watched = listings_.find(native_folder);
    if (watched != listings_.end()) watched->second.names = names;
    return names;
}

bool PathResolver::may_keep_listing(const std::string& native_folder) {
    // At the limit all entries go at once with their watches: the 65th folder starts an empty map.
    if (listings_.size() >= kept_listings_limit) {
        for (auto& [folder, listing] : listings_) {
            if (listing.watch >= 0) ::inotify_rm_watch(changes_, listing.watch);
        }
        listings_.clear();
    }
    return reports_every_change(native_folder);
}

void PathResolver::drop_reported_changes() {
    if (changes_ < 0 || listings_.empty()) return;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(changes_, buffer, sizeof buffer);
        if (got <= 0) return;
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // A record is its fixed head plus `len` bytes of name. Advancing here lets the
            // `continue` below move on too.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Events were lost, so any listing may be out of date; the names go, the watches stay.
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                for (auto& [folder, listing] : listings_) listing.names.clear();
                continue;
            }
            for (auto it = listings_.begin(); it != listings_.end(); ++it) {
                if (it->second.watch != event->wd) continue;
                // The kernel has ended this watch, for instance because the folder was deleted.
                // With the entry gone, the next listing can set a new one.
                if ((event->mask & IN_IGNORED) != 0) {
                    listings_.erase(it);
                } else {
                    it->second.names.clear();
                }
                break;
            }
        }
    }
}

void PathResolver::forget_listing(const std::string& native_folder) {
    const auto kept = listings_.find(native_folder);
    // The entry stays with its watch, and list() fills it again without adding another.
    if (kept != listings_.end()) kept->second.names.clear();
}

void PathResolver::changed(const std::string& native_path) {
    const std::string path = without_final_separator(native_path);
    const std::size_t slash = path.find_last_of('/');
    // The parent of "a" is ".", of "/a" is "/", and of "/x/a" is "/x".
    forget_listing(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
    forget_listing(path);
    // A folder deleted or renamed: what is known under it goes too.
    for (auto it = folders_.begin(); it != folders_.end();) {
        const std::string& folder = it->second;
        // The "/" after the prefix is required, so that a change to "/x/a" leaves "/x/ab" known.
        const bool under = folder == path || (folder.size() > path.size() && folder.compare(0, path.size(), path) == 0 &&
                                              folder[path.size()] == '/');
        it = under ? folders_.erase(it) : std::next(it);
    }
}

}  // namespace pocket
