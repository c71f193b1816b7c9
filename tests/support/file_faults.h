// Faults injected where the server changes the file system, for the tests
// that prove a piece of work survives a kill or a full disk.
//
// `KillAfterChanges` plays a process killed at its k-th change: a write (of
// which half gets through, as a torn write leaves it), a rename, a replace, a
// truncation, a delete, or a folder made or removed. It throws
// `SimulatedKill` there. Every write before it has reached its file, since
// each is flushed at once; nothing after it happens, not even from code that
// runs while the exception unwinds. Streams the dead process left open are
// closed when the wrapper goes.
//
//     for (int k = 1;; ++k) {
//         bool finished = false;
//         {
//             KillAfterChanges kill(k);
//             try { work(); finished = true; } catch (const SimulatedKill&) {}
//         }
//         restart();   // recovery, then the work again
//         check_the_files_equal_an_uninterrupted_run();
//         if (finished) break;
//     }
//
// `FullDisk` takes the bytes of a given room and refuses the rest; it can
// also fail every close, as a share that drops the last buffer does.
//
// `UnansweredSearches` plays a share that stops answering for a moment, or
// answers "access denied": searches of a name go unanswered a number of
// times. `LingeringDeletes` plays an antivirus, an indexer or a backup that
// holds files open: a delete succeeds, yet the name stays listed (and can be
// neither opened, deleted again nor taken by another file) for a number of
// further searches, the time that program holds it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace pocket::testing {

struct SimulatedKill {};

class KillAfterChanges : public PlatformWrapper {
public:
    explicit KillAfterChanges(int kill_at)
        : PlatformWrapper(platform()), kill_at_(kill_at), scope_(*this) {}
    ~KillAfterChanges() override {
        for (std::FILE* stream : open_) target_.close_file(stream);
    }
    KillAfterChanges(const KillAfterChanges&) = delete;
    KillAfterChanges& operator=(const KillAfterChanges&) = delete;

    // Changes made, the killing one included.
    int changes() const { return changes_; }
    bool killed() const { return killed_; }

    std::FILE* open_file(const std::string& path, const char* mode) override {
        if (killed_) return nullptr;
        std::FILE* stream = PlatformWrapper::open_file(path, mode);
        if (stream != nullptr) open_.insert(stream);
        return stream;
    }
    GuardedOpen open_for_taking(const std::string& path) override {
        if (killed_) return {};
        const GuardedOpen opened = PlatformWrapper::open_for_taking(path);
        if (opened.stream != nullptr) open_.insert(opened.stream);
        return opened;
    }
    bool delete_taken(std::FILE* stream, const std::string& path) override {
        return change([&] { return PlatformWrapper::delete_taken(stream, path); });
    }
    bool close_file(std::FILE* stream) override {
        open_.erase(stream);
        return PlatformWrapper::close_file(stream);
    }
    bool write_file(std::FILE* stream, const void* data, std::size_t size) override {
        if (killed_) return false;
        if (dies_now()) {
            PlatformWrapper::write_file(stream, data, size / 2);
            std::fflush(stream);
            throw SimulatedKill{};
        }
        const bool written = PlatformWrapper::write_file(stream, data, size);
        std::fflush(stream);
        return written;
    }
    bool rename_file(const std::string& from, const std::string& to) override {
        return change([&] { return PlatformWrapper::rename_file(from, to); });
    }
    bool replace_file(const std::string& from, const std::string& to) override {
        return change([&] { return PlatformWrapper::replace_file(from, to); });
    }
    bool truncate_file(const std::string& path, std::int64_t length) override {
        return change([&] { return PlatformWrapper::truncate_file(path, length); });
    }
    bool delete_file(const std::string& path) override {
        return change([&] { return PlatformWrapper::delete_file(path); });
    }
    bool create_folder(const std::string& path) override {
        return change([&] { return PlatformWrapper::create_folder(path); });
    }
    bool delete_folder(const std::string& path) override {
        return change([&] { return PlatformWrapper::delete_folder(path); });
    }

private:
    bool dies_now() {
        if (++changes_ < kill_at_) return false;
        killed_ = true;
        return true;
    }
    template <typename Change>
    bool change(Change&& made) {
        if (killed_) return false;
        if (dies_now()) throw SimulatedKill{};
        return made();
    }

    int kill_at_;
    int changes_ = 0;
    bool killed_ = false;
    std::set<std::FILE*> open_;
    ScopedPlatform scope_;
};

class FullDisk : public PlatformWrapper {
public:
    explicit FullDisk(std::size_t room) : PlatformWrapper(platform()), room_(room), scope_(*this) {}

    bool write_file(std::FILE* stream, const void* data, std::size_t size) override {
        const std::size_t taken = size < room_ ? size : room_;
        room_ -= taken;
        if (taken > 0) PlatformWrapper::write_file(stream, data, taken);
        if (taken < size) ++refused_writes;
        return taken == size;
    }
    bool close_file(std::FILE* stream) override {
        const bool closed = PlatformWrapper::close_file(stream);
        return closed && !fail_closes;
    }

    // Closes report failure (the stream is closed all the same).
    bool fail_closes = false;
    int refused_writes = 0;

private:
    std::size_t room_;
    ScopedPlatform scope_;
};

// Searches whose pattern ends with `suffix` (without regard to case) go
// unanswered `failures` times, then are answered.
class UnansweredSearches : public PlatformWrapper {
public:
    UnansweredSearches(std::string suffix, int failures)
        : PlatformWrapper(platform()), suffix_(std::move(suffix)), failures_(failures), scope_(*this) {}

    SearchStart find_first(const std::string& pattern) override {
        if (failures_ > 0 && pattern.size() >= suffix_.size() &&
            equal_fold_case(pattern.substr(pattern.size() - suffix_.size()), suffix_)) {
            --failures_;
            ++unanswered;
            return {nullptr, true};
        }
        return PlatformWrapper::find_first(pattern);
    }

    int unanswered = 0;

private:
    std::string suffix_;
    int failures_;
    ScopedPlatform scope_;
};

class LingeringDeletes : public PlatformWrapper {
public:
    // A deleted name stays listed for this many searches, of any pattern.
    explicit LingeringDeletes(int searches = 1000) : PlatformWrapper(platform()), searches_(searches), scope_(*this) {}

    bool delete_file(const std::string& path) override {
        if (lingers(path)) return false;
        const bool deleted = PlatformWrapper::delete_file(path);
        if (deleted) lingering_[path] = searches_;
        return deleted;
    }
    std::FILE* open_file(const std::string& path, const char* mode) override {
        return lingers(path) ? nullptr : PlatformWrapper::open_file(path, mode);
    }
    GuardedOpen open_for_taking(const std::string& path) override {
        return lingers(path) ? GuardedOpen{} : PlatformWrapper::open_for_taking(path);
    }
    bool delete_taken(std::FILE* stream, const std::string& path) override {
        if (lingers(path)) return false;
        const bool deleted = PlatformWrapper::delete_taken(stream, path);
        if (deleted) lingering_[path] = searches_;
        return deleted;
    }
    bool rename_file(const std::string& from, const std::string& to) override {
        return !lingers(to) && PlatformWrapper::rename_file(from, to);
    }
    bool replace_file(const std::string& from, const std::string& to) override {
        return !lingers(to) && PlatformWrapper::replace_file(from, to);
    }
    SearchStart find_first(const std::string& pattern) override {
        SearchStart start = PlatformWrapper::find_first(pattern);
        if (start.failed) return start;
        std::vector<std::string> names;
        if (const auto& search = start.search) {
            do {
                names.push_back(search->name());
            } while (search->next());
        }
        for (auto it = lingering_.begin(); it != lingering_.end();) {
            if (--it->second < 0) {
                it = lingering_.erase(it);
                continue;
            }
            if (equal_fold_case(folder_of(it->first), folder_of(pattern)) &&
                match_wildcard(name_of(pattern), name_of(it->first))) {
                names.push_back(name_of(it->first));
            }
            ++it;
        }
        return {listed_search(std::move(names)), false};
    }

    // Deleted names still listed.
    std::size_t lingering() const { return lingering_.size(); }

private:
    static std::string folder_of(const std::string& path) {
        const std::size_t cut = path.find_last_of("\\/");
        return cut == std::string::npos ? std::string() : path.substr(0, cut);
    }
    static std::string name_of(const std::string& path) {
        const std::size_t cut = path.find_last_of("\\/");
        return cut == std::string::npos ? path : path.substr(cut + 1);
    }
    bool lingers(const std::string& path) const {
        return std::any_of(lingering_.begin(), lingering_.end(),
                           [&](const auto& entry) { return equal_fold_case(entry.first, path); });
    }

    int searches_;
    std::map<std::string, int> lingering_;
    ScopedPlatform scope_;
};

}  // namespace pocket::testing
