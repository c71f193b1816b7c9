// A data directory on the till's file server, as the server sees it from
// another PC: every call that reaches a file or a folder is a round trip of
// the network. Here each one waits a fixed 0.5 ms (a LAN round trip) before
// it goes to the local disk; the clock, the pauses and the window runtime
// stay local. A watch once made costs nothing more: the file server sends
// its reports unasked.
//
// `calls` counts the round trips, so that a figure can be told apart into
// the network's share and the work's.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/platform.h"

namespace pocket::bench {

class SimulatedShare : public PlatformWrapper {
public:
    static constexpr std::chrono::microseconds round_trip{500};

    SimulatedShare() : PlatformWrapper(platform()), scope_(*this) {}

    std::uint64_t calls = 0;

    std::FILE* open_file(const std::string& path, const char* mode) override {
        return trip(), target_.open_file(path, mode);
    }
    SearchStart find_first(const std::string& pattern) override { return trip(), target_.find_first(pattern); }
    bool folder_exists(const std::string& path) override { return trip(), target_.folder_exists(path); }
    bool create_folder(const std::string& path) override { return trip(), target_.create_folder(path); }
    bool delete_folder(const std::string& path) override { return trip(), target_.delete_folder(path); }
    bool delete_file(const std::string& path) override { return trip(), target_.delete_file(path); }
    bool rename_file(const std::string& from, const std::string& to) override {
        return trip(), target_.rename_file(from, to);
    }
    bool replace_file(const std::string& from, const std::string& to) override {
        return trip(), target_.replace_file(from, to);
    }
    bool truncate_file(const std::string& path, std::int64_t length) override {
        return trip(), target_.truncate_file(path, length);
    }
    bool sync_folder(const std::string& path) override { return trip(), target_.sync_folder(path); }
    std::optional<FileIdentity> file_identity(const std::string& path) override {
        return trip(), target_.file_identity(path);
    }
    std::optional<FileStamp> file_stamp(const std::string& path) override {
        return trip(), target_.file_stamp(path);
    }
    std::int64_t stream_length(std::FILE* stream) override { return trip(), target_.stream_length(stream); }
    std::size_t read_file(std::FILE* stream, void* data, std::size_t size) override {
        return trip(), target_.read_file(stream, data, size);
    }
    bool write_file(std::FILE* stream, const void* data, std::size_t size) override {
        return trip(), target_.write_file(stream, data, size);
    }
    // The first piece goes alone, the others together, as many at once as
    // the platform sends.
    bool write_pieces(std::FILE* stream, std::span<const FilePiece> pieces) override {
        for (std::size_t sent = 0; sent < pieces.size(); sent += sent == 0 ? 1 : pieces_in_flight) trip();
        return target_.write_pieces(stream, pieces);
    }
    bool sync_file(std::FILE* stream) override { return trip(), target_.sync_file(stream); }
    bool close_file(std::FILE* stream) override { return trip(), target_.close_file(stream); }
    GuardedOpen open_for_taking(const std::string& path) override {
        return trip(), target_.open_for_taking(path);
    }
    bool delete_taken(std::FILE* stream, const std::string& path) override {
        return trip(), target_.delete_taken(stream, path);
    }
    GuardedOpen hold_file(const std::string& path) override { return trip(), target_.hold_file(path); }
    std::unique_ptr<FolderWatch> watch_folder(const std::string& folder,
                                              const std::vector<std::string>& patterns) override {
        return trip(), target_.watch_folder(folder, patterns);
    }
    std::unique_ptr<FolderWatch> watch_changes(const std::string& folder,
                                               const std::vector<std::string>& patterns) override {
        return trip(), target_.watch_changes(folder, patterns);
    }

private:
    void trip() {
        ++calls;
        std::this_thread::sleep_for(round_trip);
    }

    ScopedPlatform scope_;
};

}  // namespace pocket::bench
