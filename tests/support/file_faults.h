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
#pragma once

#include <cstddef>
#include <cstdio>
#include <set>
#include <string>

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

}  // namespace pocket::testing
