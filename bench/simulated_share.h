// A data directory on the till's file server, as the server sees it from
// another PC: every call that reaches a file or a folder there is a round
// trip of the network. Here each one waits a fixed 0.5 ms (a LAN round
// trip) before it goes to the local disk. The server's own folder (its undo
// marker, its copy of the processed-files log), the clock, the pauses and
// the window runtime stay local. A watch once made costs nothing more: the
// file server sends its reports unasked.
//
// `calls` counts the round trips, so that a figure can be told apart into
// the network's share and the work's.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>

#include "installation/parameter_file.h"
#include "platform/platform.h"

namespace pocket::bench {

class SimulatedShare : public PlatformWrapper {
public:
    static constexpr std::chrono::microseconds round_trip{500};

    // The data directory is the one the installation in place names.
    SimulatedShare() : PlatformWrapper(platform()), share_(data_directory()), scope_(*this) {}

    std::uint64_t calls = 0;

    std::FILE* open_file(const std::string& path, const char* mode) override {
        trip(path);
        return remember(path, target_.open_file(path, mode));
    }
    SearchStart find_first(const std::string& pattern) override { return trip(pattern), target_.find_first(pattern); }
    bool folder_exists(const std::string& path) override { return trip(path), target_.folder_exists(path); }
    bool create_folder(const std::string& path) override { return trip(path), target_.create_folder(path); }
    bool delete_folder(const std::string& path) override { return trip(path), target_.delete_folder(path); }
    bool delete_file(const std::string& path) override { return trip(path), target_.delete_file(path); }
    bool rename_file(const std::string& from, const std::string& to) override {
        return trip(from), target_.rename_file(from, to);
    }
    bool replace_file(const std::string& from, const std::string& to) override {
        return trip(from), target_.replace_file(from, to);
    }
    bool truncate_file(const std::string& path, std::int64_t length) override {
        return trip(path), target_.truncate_file(path, length);
    }
    bool sync_folder(const std::string& path) override { return trip(path), target_.sync_folder(path); }
    std::optional<FileIdentity> file_identity(const std::string& path) override {
        return trip(path), target_.file_identity(path);
    }
    std::optional<FileStamp> file_stamp(const std::string& path) override {
        return trip(path), target_.file_stamp(path);
    }
    std::int64_t stream_length(std::FILE* stream) override { return trip(stream), target_.stream_length(stream); }
    std::size_t read_file(std::FILE* stream, void* data, std::size_t size) override {
        return trip(stream), target_.read_file(stream, data, size);
    }
    bool write_file(std::FILE* stream, const void* data, std::size_t size) override {
        return trip(stream), target_.write_file(stream, data, size);
    }
    // The first piece goes alone, the others together, as many at once as
    // the platform sends.
    bool write_pieces(std::FILE* stream, std::span<const FilePiece> pieces) override {
        for (std::size_t sent = 0; sent < pieces.size(); sent += sent == 0 ? 1 : pieces_in_flight) trip(stream);
        return target_.write_pieces(stream, pieces);
    }
    bool sync_file(std::FILE* stream) override { return trip(stream), target_.sync_file(stream); }
    bool close_file(std::FILE* stream) override {
        trip(stream);
        remote_streams_.erase(stream);
        return target_.close_file(stream);
    }
    GuardedOpen open_for_taking(const std::string& path) override {
        trip(path);
        GuardedOpen opened = target_.open_for_taking(path);
        remember(path, opened.stream);
        return opened;
    }
    bool delete_taken(std::FILE* stream, const std::string& path) override {
        return trip(stream), target_.delete_taken(stream, path);
    }
    GuardedOpen hold_file(const std::string& path) override {
        trip(path);
        GuardedOpen held = target_.hold_file(path);
        remember(path, held.stream);
        return held;
    }
    std::unique_ptr<FolderWatch> watch_folder(const std::string& folder,
                                              const std::vector<std::string>& patterns) override {
        return trip(folder), target_.watch_folder(folder, patterns);
    }
    std::unique_ptr<FolderWatch> watch_changes(const std::string& folder,
                                               const std::vector<std::string>& patterns) override {
        return trip(folder), target_.watch_changes(folder, patterns);
    }

private:
    bool on_share(const std::string& path) const { return path.starts_with(share_); }
    std::FILE* remember(const std::string& path, std::FILE* stream) {
        if (stream != nullptr && on_share(path)) remote_streams_.insert(stream);
        return stream;
    }
    void trip(const std::string& path) {
        if (on_share(path)) wait_round_trip();
    }
    void trip(std::FILE* stream) {
        if (remote_streams_.contains(stream)) wait_round_trip();
    }
    void wait_round_trip() {
        ++calls;
        std::this_thread::sleep_for(round_trip);
    }

    std::string share_;
    std::set<std::FILE*> remote_streams_;

    ScopedPlatform scope_;
};

}  // namespace pocket::bench
