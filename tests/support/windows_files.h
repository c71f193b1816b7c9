// Windows' and SMB's answers to a program whose files another program
// holds, played on any system through the platform seam (wine runs as root
// on a local disk and shows none of them):
//
// - `hold(path, Sharing::none)`: another program opened the file without
//   sharing it. Every open fails (a sharing violation), and so do a delete, a
//   rename or a replace over it.
// - Every hold keeps out an open for taking (which shares reads only),
//   except a holder sharing deletes, and every hold keeps out a hold.
// - `hold(path, Sharing::read_write)`: as the point-of-sale program holds the
//   plan or the stock while it works. Opens to read and write succeed; a
//   delete, and a MoveFileEx over it (replace), are refused whatever the
//   sharing mode.
// - `hold(path, Sharing::all)`: as an antivirus or a backup holds a file,
//   sharing deletes too. A delete succeeds but stays pending while it is
//   held: the name stays listed, nothing can open it, nor take its name.
// - `lock_range(path, offset)`: another program locked a range from `offset`
//   on; a read that reaches it fails there (ERROR_LOCK_VIOLATION), as a read
//   on a share that goes away (ERROR_NETNAME_DELETED) does.
// - `cut_off(path)`: the share goes away under the file's open streams
//   (ERROR_NETNAME_DELETED): asking their length fails, and so does every
//   read, until `reconnect`.
// - `zero_file_index`: the server answers a file index of 0 for every file.
//
// Paths are matched by their end, without regard to case. Pauses take no
// time: the wrapper counts them, so that a test sees a wait was bounded
// without waiting for it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pocket::testing {

class WindowsFiles : public PlatformWrapper {
public:
    enum class Sharing { none, read_write, all };

    WindowsFiles() : PlatformWrapper(platform()), scope_(*this) {}

    void hold(const std::string& path, Sharing sharing) { holds_[normal(path)] = sharing; }
    // The holder lets go: a pending delete completes.
    void release(const std::string& path) {
        const std::string key = normal(path);
        holds_.erase(key);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (ends_with(it->first, key)) {
                PlatformWrapper::delete_file(it->second);
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    void release_all() {
        while (!holds_.empty()) release(holds_.begin()->first);
    }
    void lock_range(const std::string& path, std::int64_t offset) { locks_[normal(path)] = offset; }
    void unlock_ranges() { locks_.clear(); }
    void cut_off(const std::string& path) { cut_off_.push_back(normal(path)); }
    void reconnect() { cut_off_.clear(); }

    bool zero_file_index = false;
    int pauses = 0;

    std::FILE* open_file(const std::string& path, const char* mode) override {
        const auto sharing = held(path);
        if (is_pending(path) || sharing == Sharing::none) return nullptr;
        std::FILE* stream = PlatformWrapper::open_file(path, mode);
        if (stream != nullptr) streams_[stream] = normal(path);
        return stream;
    }
    bool close_file(std::FILE* stream) override {
        streams_.erase(stream);
        return PlatformWrapper::close_file(stream);
    }
    // Opened for taking: read sharing only, with the right to delete. A
    // holder that may write, or that does not share deletes, keeps it out.
    GuardedOpen open_for_taking(const std::string& path) override {
        const auto sharing = held(path);
        if (is_pending(path)) return {nullptr, OpenAnswer::failed};
        if (sharing && *sharing != Sharing::all) return {nullptr, OpenAnswer::held};
        const GuardedOpen taken = PlatformWrapper::open_for_taking(path);
        if (taken.stream != nullptr) streams_[taken.stream] = normal(path);
        return taken;
    }
    bool delete_taken(std::FILE* stream, const std::string& path) override {
        if (!held(path)) return PlatformWrapper::delete_taken(stream, path);
        pending_[normal(path)] = path;
        return true;
    }
    GuardedOpen hold_file(const std::string& path) override {
        if (is_pending(path)) return {nullptr, OpenAnswer::failed};
        if (held(path)) return {nullptr, OpenAnswer::held};
        return PlatformWrapper::hold_file(path);
    }
    std::int64_t stream_length(std::FILE* stream) override {
        return is_cut_off(stream) ? -1 : PlatformWrapper::stream_length(stream);
    }
    std::size_t read_file(std::FILE* stream, void* data, std::size_t size) override {
        if (is_cut_off(stream)) return 0;
        const auto path = streams_.find(stream);
        if (path != streams_.end()) {
            for (const auto& [locked, offset] : locks_) {
                if (!ends_with(path->second, locked)) continue;
                const long at = std::ftell(stream);
                if (at + static_cast<long>(size) <= offset) break;
                const std::size_t before = at < offset ? static_cast<std::size_t>(offset - at) : 0;
                return before == 0 ? 0 : PlatformWrapper::read_file(stream, data, before);
            }
        }
        return PlatformWrapper::read_file(stream, data, size);
    }
    bool delete_file(const std::string& path) override {
        const auto sharing = held(path);
        if (is_pending(path)) return false;
        if (!sharing) return PlatformWrapper::delete_file(path);
        if (*sharing != Sharing::all) return false;
        pending_[normal(path)] = path;
        return true;
    }
    bool rename_file(const std::string& from, const std::string& to) override {
        if (held(from) || held(to) || is_pending(to) || is_pending(from)) return false;
        return PlatformWrapper::rename_file(from, to);
    }
    bool replace_file(const std::string& from, const std::string& to) override {
        if (held(from) || held(to) || is_pending(to) || is_pending(from)) return false;
        return PlatformWrapper::replace_file(from, to);
    }
    bool truncate_file(const std::string& path, std::int64_t length) override {
        const auto sharing = held(path);
        if (is_pending(path) || sharing == Sharing::none) return false;
        return PlatformWrapper::truncate_file(path, length);
    }
    std::optional<FileIdentity> file_identity(const std::string& path) override {
        auto identity = PlatformWrapper::file_identity(path);
        if (identity && zero_file_index) identity->index = identity->index_high = 0;
        return identity;
    }
    void sleep_ms(std::uint32_t) override { ++pauses; }

private:
    static std::string normal(const std::string& path) {
        std::string text = path;
        std::replace(text.begin(), text.end(), '/', '\\');
        for (char& c : text) c = fold_case(c);
        return text;
    }
    static bool ends_with(const std::string& path, const std::string& end) {
        return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
    }
    std::optional<Sharing> held(const std::string& path) const {
        const std::string text = normal(path);
        for (const auto& [held_path, sharing] : holds_) {
            if (ends_with(text, held_path)) return sharing;
        }
        return std::nullopt;
    }
    bool is_pending(const std::string& path) const { return pending_.contains(normal(path)); }
    bool is_cut_off(std::FILE* stream) const {
        const auto path = streams_.find(stream);
        return path != streams_.end() && std::any_of(cut_off_.begin(), cut_off_.end(), [&](const std::string& end) {
                   return ends_with(path->second, end);
               });
    }

    std::map<std::string, Sharing> holds_;
    std::map<std::string, std::string> pending_;  // the path as asked, by its normal form
    std::map<std::string, std::int64_t> locks_;
    std::map<std::FILE*, std::string> streams_;
    std::vector<std::string> cut_off_;
    ScopedPlatform scope_;
};

}  // namespace pocket::testing
