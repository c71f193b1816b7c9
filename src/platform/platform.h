// The operating-system seam. Everything the server takes from the system
// (files and folders, directory search, clock, waiting, the runtime library,
// the message box, the status window's minimising) goes through `Platform`.
//
// Paths are Windows paths: `\` (and `/`) separate folders, names match
// without regard to the case of A to Z, and `*` and `?` are the wildcards of a
// directory search. The POSIX implementation makes a Linux folder behave that
// way; the Win32 one hands the paths to the system as they are.
//
// Tests replace the platform for a scope (`ScopedPlatform`), usually with a
// `PlatformWrapper` that forwards to the real one and overrides what it
// injects: a clock, a fault, another participant's file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pocket {

struct LocalTime {
    int year = 0;     // four digits
    int month = 1;    // 1 to 12
    int day = 1;      // 1 to 31
    int hour = 0;     // 0 to 23
    int minute = 0;
    int second = 0;
    int weekday = 0;  // 0 = Sunday
};

// Identity of a file whatever path reaches it: device and inode on POSIX,
// volume serial number and file id on Windows.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t index_high = 0;  // the upper half of a 128-bit file id (ReFS)
    bool operator==(const FileIdentity&) const = default;
    // Some SMB servers answer an index of 0 for every file: such an
    // identity tells no file from another.
    bool tells_apart() const { return index != 0 || index_high != 0; }
};

// A directory search standing on one match. The listing is taken whole when
// the search starts, so that moving on never fails half way.
class DirectorySearch {
public:
    virtual ~DirectorySearch() = default;
    // Bare name (no folder part) of the current match.
    virtual const std::string& name() const = 0;
    // Moves to the next match; false when there is none.
    virtual bool next() = 0;
};

// A search over names already listed, standing on the first; nullptr when
// there is none.
std::unique_ptr<DirectorySearch> listed_search(std::vector<std::string> names);

// How a directory search started. `search` stands on the first match and is
// empty when nothing matches. `failed` says the system gave no answer (a share
// that does not answer, access refused for a moment): nothing is known then,
// and a file taken for missing on such an answer would be made anew over the
// one that is there.
struct SearchStart {
    std::unique_ptr<DirectorySearch> search;
    bool failed = false;
};

// What tells a file that is still being written from one left alone: its
// size and the time it was last written, in the system's own units.
struct FileStamp {
    std::int64_t size = 0;
    std::uint64_t modified = 0;
    bool operator==(const FileStamp&) const = default;
};

// Bytes to be written at their place in a file.
struct FilePiece {
    std::int64_t offset = 0;
    const void* data = nullptr;
    std::size_t size = 0;
};
// How many pieces Platform::write_pieces has in flight at once at most: a
// file server answers each batch in about one round trip.
inline constexpr std::size_t pieces_in_flight = 64;

// A watch on one folder for files arriving under names that match one of
// its patterns: made, written to, or renamed there. Deletions never wake it,
// nor do names of other patterns. A watch for changes (`watch_changes`)
// wakes for deletions and renames away as well.
class FolderWatch {
public:
    virtual ~FolderWatch() = default;
    enum class Wake { arrival, timeout, lost };
    // Waits at most `milliseconds`: `arrival` as soon as a matching file
    // arrives (or had arrived since the last wait), `timeout` otherwise; a
    // wait of 0 only looks at what was reported. `lost` when the watch no
    // longer works (the folder went away): the caller waits by the clock, or
    // looks at the files, instead.
    virtual Wake wait(std::uint32_t milliseconds) = 0;
};

// How an open that keeps other programs out of a file answered.
enum class OpenAnswer {
    opened,   // the stream is the caller's
    held,     // another program has the file open in a way the open excludes
    missing,  // no file of that name
    failed,   // any other refusal: access denied, the share gone
};

struct GuardedOpen {
    std::FILE* stream = nullptr;  // set when opened
    OpenAnswer answer = OpenAnswer::failed;
};

// A loaded dynamic library. Destroying it frees the library.
class DynamicLibrary {
public:
    virtual ~DynamicLibrary() = default;
    // Address of an exported name, or nullptr when it does not bind.
    virtual void* bind(const char* name) = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Files and folders.
    // Opens a file in one of the byte modes "rb", "wb", "ab", "r+b".
    // nullptr when it cannot be opened; a file whose read-only attribute is
    // set cannot be opened for writing.
    virtual std::FILE* open_file(const std::string& path, const char* mode) = 0;
    // Starts a search for `pattern` (a folder path followed by a name that may
    // hold * and ?). Files and folders both match; "." and ".." never do.
    // Names come in the order the system gives. Nothing matches only when the
    // system says so: "file not found", "path not found", "no more files", a
    // folder of the path that is a file, a name no file can have or a path
    // longer than the system takes (ENOENT, ENOTDIR, ENAMETOOLONG on POSIX).
    // Every other failure is `failed`.
    // Modules search through `find_files` (shared/file_utils.h), which asks
    // again until the system answers.
    virtual SearchStart find_first(const std::string& pattern) = 0;
    // True for a folder, a drive root ("Z:" or "Z:\", asked of the drive
    // itself) or a share root (\\server\share); a trailing separator changes
    // nothing.
    virtual bool folder_exists(const std::string& path) = 0;
    // Creates one folder; false when it cannot (it exists, or its parent does not).
    virtual bool create_folder(const std::string& path) = 0;
    // Removes an empty folder; false when the system refuses (missing, not
    // empty, held).
    virtual bool delete_folder(const std::string& path) = 0;
    // Deletes one file; false when the system refuses (missing, a folder,
    // read-only, or held by another program).
    virtual bool delete_file(const std::string& path) = 0;
    // Renames or moves a file within one volume, never over another file: the
    // name is taken in one step only while it is free, so that of two
    // processes making the same file one finds it taken. False when the
    // system refuses (the target exists, another volume, the source is held).
    virtual bool rename_file(const std::string& from, const std::string& to) = 0;
    // Puts a file in the place of another in one step, so that a reader finds
    // either the old file whole or the new one whole: rename over on POSIX,
    // MoveFileEx with MOVEFILE_REPLACE_EXISTING on Windows. The target need
    // not exist. False when the system refuses (the target is read-only or a
    // folder, another volume, the source or the target is held).
    virtual bool replace_file(const std::string& from, const std::string& to) = 0;
    // Cuts a closed file back to `length` bytes (no longer than it is) and
    // pushes the cut to the disk; false when the system refuses (missing,
    // read-only, held).
    virtual bool truncate_file(const std::string& path, std::int64_t length) = 0;
    // Pushes a folder's entries to the disk, so that a file made, renamed or
    // deleted in it stays so after a power cut; false when the system
    // refuses. POSIX keeps a folder's entries apart from its files' bytes.
    virtual bool sync_folder(const std::string& path) = 0;
    // The file's identity as the system gives it; nullopt when it cannot be
    // asked (missing). See FileIdentity::tells_apart.
    virtual std::optional<FileIdentity> file_identity(const std::string& path) = 0;
    // Size and last write of a file; nullopt when it cannot be read (gone).
    virtual std::optional<FileStamp> file_stamp(const std::string& path) = 0;
    // Length in bytes of an open stream; the position is left unchanged.
    virtual std::int64_t stream_length(std::FILE* stream) = 0;
    // Every byte read from a file comes through here: the number of bytes
    // read from the stream's position, fewer than asked at the end of the
    // file and where the read failed (a range another program locked, a
    // share gone in the middle). Callers know from the file's length how
    // much there is, so that a shortfall is never taken for its end.
    virtual std::size_t read_file(std::FILE* stream, void* data, std::size_t size) = 0;
    // Every byte written to a file goes through here. False when not all of
    // them were taken (a full disk, a share gone); what was taken stays.
    virtual bool write_file(std::FILE* stream, const void* data, std::size_t size) = 0;
    // Writes each piece at its offset, the pieces sent together: on a share
    // the writes are all in flight at once, one wait for the file server's
    // answers instead of one per piece. False when a piece was not taken
    // whole; what was taken stays. The stream's position is left undefined:
    // seek before its next read or write.
    virtual bool write_pieces(std::FILE* stream, std::span<const FilePiece> pieces) = 0;
    // Pushes what the stream holds through every cache to the disk, so that
    // it outlives a power cut; false when the system refuses. A file system
    // that offers no push of its own (a network redirector answers that it
    // has no such function) counts as pushed, with a platform note: its bytes
    // reach the file server by the close, whose answer the caller checks.
    virtual bool sync_file(std::FILE* stream) = 0;
    // Closes a stream, read or written: false when bytes it still held could
    // not be written. The stream is gone either way.
    virtual bool close_file(std::FILE* stream) = 0;
    // Opens an existing file to read it whole and then delete it while no
    // other program writes it. On Windows the file is opened with read
    // sharing only: the open answers `held` while any program has it open to
    // write (a handheld still sending it over the share), and no program can
    // open it to write, delete or rename it until the stream is closed.
    // POSIX has no sharing modes: the open cannot know of a writer and never
    // answers `held`.
    virtual GuardedOpen open_for_taking(const std::string& path) = 0;
    // Deletes a file opened for taking, through its stream: the name goes
    // when the stream is closed (at once on POSIX), and it is never another
    // file of that name that goes (POSIX unlinks the path only while it
    // still names the opened file). False when the system refuses (a
    // read-only file, another file under the name).
    virtual bool delete_taken(std::FILE* stream, const std::string& path) = 0;
    // Opens an existing file and keeps every other open of it out while the
    // stream lives: no other program, on this PC or through the file server
    // on another, can open, replace or delete it (Windows, and SMB between
    // PCs). `held` when another program has it open. POSIX has no sharing
    // modes: the file is only kept open there, and others go on using it.
    virtual GuardedOpen hold_file(const std::string& path) = 0;
    // Opens an existing file to read it while others go on with it: on
    // Windows it shares reading, writing and deleting, so that a program
    // renaming, replacing or deleting it meanwhile (the print spool moving a
    // delivered job) is never refused for it. A plain open on POSIX.
    virtual GuardedOpen open_to_look(const std::string& path) = 0;
    // Longest path the system accepts for a file.
    virtual std::size_t longest_path() = 0;
    virtual std::optional<std::string> current_directory() = 0;
    virtual bool set_current_directory(const std::string& path) = 0;

    // Time and waiting.
    virtual LocalTime local_time() = 0;
    // Milliseconds of a clock that only moves forward (not the time of day).
    virtual std::uint64_t steady_ms() = 0;
    // A zero-length sleep gives up the rest of the time slice.
    virtual void sleep_ms(std::uint32_t milliseconds) = 0;
    // A watch on a folder for arrivals under the patterns (names with * and
    // ?); nullptr where the system cannot watch it (some network shares).
    virtual std::unique_ptr<FolderWatch> watch_folder(const std::string& folder,
                                                      const std::vector<std::string>& patterns) = 0;
    // A watch on a folder for every change of the files under the patterns:
    // made, written to, cut, renamed in or away, deleted. nullptr where the
    // system cannot report every such change (some network shares).
    virtual std::unique_ptr<FolderWatch> watch_changes(const std::string& folder,
                                                       const std::vector<std::string>& patterns) = 0;

    // The window runtime and the screen.
    // Folder of the running executable, without a trailing separator.
    virtual std::string executable_directory() = 0;
    // nullptr when the library cannot be loaded.
    virtual std::unique_ptr<DynamicLibrary> load_library(const std::string& path) = 0;
    // True when someone can see this process's windows and answer them:
    // false in a service (Windows session 0), on a window station without a
    // visible desktop, and on POSIX without a terminal.
    virtual bool attended() = 0;
    // A message box with the stop icon, waiting for the operator's OK. Where
    // nobody can see it (`attended` is false) its text goes to the standard
    // error and a platform note instead, answered OK at once. On POSIX it is
    // a line on the standard error, answered at once.
    virtual void message_box(const std::string& title, const std::string& text) = 0;
    virtual void minimise_window(std::intptr_t handle) = 0;
};

// The platform in force: the system's own unless a test replaced it.
Platform& platform();

// The real implementation for this system.
Platform& system_platform();

// Forwards every call to a target; tests derive from it and override only
// what they inject.
class PlatformWrapper : public Platform {
public:
    explicit PlatformWrapper(Platform& target) : target_(target) {}

    std::FILE* open_file(const std::string& path, const char* mode) override {
        return target_.open_file(path, mode);
    }
    SearchStart find_first(const std::string& pattern) override { return target_.find_first(pattern); }
    bool folder_exists(const std::string& path) override { return target_.folder_exists(path); }
    bool create_folder(const std::string& path) override { return target_.create_folder(path); }
    bool delete_folder(const std::string& path) override { return target_.delete_folder(path); }
    bool delete_file(const std::string& path) override { return target_.delete_file(path); }
    bool rename_file(const std::string& from, const std::string& to) override {
        return target_.rename_file(from, to);
    }
    bool replace_file(const std::string& from, const std::string& to) override {
        return target_.replace_file(from, to);
    }
    bool truncate_file(const std::string& path, std::int64_t length) override {
        return target_.truncate_file(path, length);
    }
    bool sync_folder(const std::string& path) override { return target_.sync_folder(path); }
    std::optional<FileIdentity> file_identity(const std::string& path) override {
        return target_.file_identity(path);
    }
    std::optional<FileStamp> file_stamp(const std::string& path) override { return target_.file_stamp(path); }
    std::int64_t stream_length(std::FILE* stream) override { return target_.stream_length(stream); }
    std::size_t read_file(std::FILE* stream, void* data, std::size_t size) override {
        return target_.read_file(stream, data, size);
    }
    bool write_file(std::FILE* stream, const void* data, std::size_t size) override {
        return target_.write_file(stream, data, size);
    }
    // A piece at a time through write_file, so that a wrapper injecting on
    // writes sees each one. A wrapper standing for a file server overrides
    // it to pass the pieces on together.
    bool write_pieces(std::FILE* stream, std::span<const FilePiece> pieces) override {
        for (const FilePiece& piece : pieces) {
            if (std::fseek(stream, static_cast<long>(piece.offset), SEEK_SET) != 0 ||
                !write_file(stream, piece.data, piece.size)) {
                return false;
            }
        }
        return true;
    }
    bool sync_file(std::FILE* stream) override { return target_.sync_file(stream); }
    bool close_file(std::FILE* stream) override { return target_.close_file(stream); }
    GuardedOpen open_for_taking(const std::string& path) override { return target_.open_for_taking(path); }
    bool delete_taken(std::FILE* stream, const std::string& path) override {
        return target_.delete_taken(stream, path);
    }
    GuardedOpen hold_file(const std::string& path) override { return target_.hold_file(path); }
    GuardedOpen open_to_look(const std::string& path) override { return target_.open_to_look(path); }
    std::size_t longest_path() override { return target_.longest_path(); }
    std::optional<std::string> current_directory() override { return target_.current_directory(); }
    bool set_current_directory(const std::string& path) override {
        return target_.set_current_directory(path);
    }
    LocalTime local_time() override { return target_.local_time(); }
    std::uint64_t steady_ms() override { return target_.steady_ms(); }
    void sleep_ms(std::uint32_t milliseconds) override { target_.sleep_ms(milliseconds); }
    std::unique_ptr<FolderWatch> watch_folder(const std::string& folder,
                                              const std::vector<std::string>& patterns) override {
        return target_.watch_folder(folder, patterns);
    }
    std::unique_ptr<FolderWatch> watch_changes(const std::string& folder,
                                               const std::vector<std::string>& patterns) override {
        return target_.watch_changes(folder, patterns);
    }
    std::string executable_directory() override { return target_.executable_directory(); }
    std::unique_ptr<DynamicLibrary> load_library(const std::string& path) override {
        return target_.load_library(path);
    }
    bool attended() override { return target_.attended(); }
    void message_box(const std::string& title, const std::string& text) override {
        target_.message_box(title, text);
    }
    void minimise_window(std::intptr_t handle) override { target_.minimise_window(handle); }

protected:
    Platform& target_;
};

// Puts a platform in force for the lifetime of this object.
class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform& replacement);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    Platform* previous_;
};

// What the platform decided on its own for a caller that could not know (a
// flush a redirector refused, taken as done; a message box nobody could see):
// the developer's trace, a floor above, takes these notes once it starts
// (`take_platform_notes`); until then they go nowhere.
using PlatformNotes = void (*)(const std::string& note);
void take_platform_notes(PlatformNotes notes);
void platform_note(const std::string& note);

// Names compare and match without regard to the case of A to Z only.
char fold_case(char c);
bool equal_fold_case(const std::string& a, const std::string& b);
// Wildcard match of a bare name: * any run of characters, ? exactly one.
bool match_wildcard(const std::string& pattern, const std::string& name);
bool is_separator(char c);

}  // namespace pocket
