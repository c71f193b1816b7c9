// The file operations through which every module reaches the shared folders.
// Paths are Windows paths of any length (see platform/platform.h); results
// are small integers as each operation states.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pocket {

// Searches the pattern (a folder and a name that may hold * and ?) as
// platform().find_first does, but never takes a search the system did not
// answer (a share gone for a moment, access refused) for "nothing there": it
// runs the network check and asks again until it gets an answer. nullptr
// when nothing matches.
std::unique_ptr<DirectorySearch> find_files(const std::string& pattern);

// 1 when at least one file or folder matches the path (which may hold * and ?).
int FIL_Existe(const std::string& path);
// 1 when the folder exists, a drive root ("Z:\") or a share root included.
int FIL_Existe_Rep(const std::string& path);
// -1 when nothing matches, 0 when it exists but cannot be opened, else its length.
std::int32_t FIL_Len(const std::string& path);
// 0 copied (or source and destination are the same file), 1 failure. The
// copy is written beside the destination and put in its place whole: a copy
// that fails leaves the destination as it was.
int FIL_Cpy1(const std::string& source, const std::string& destination);
// Appends the source to the destination (created when missing): 0 done, 1 failure.
int FIL_Add(const std::string& source, const std::string& destination);
// 0 when the file is gone (deleted, or there was none), 1 when it stays. A
// name still listed after a 0 is a file being deleted: Windows keeps it in
// view until the program that holds it open (an antivirus, a backup) lets go.
int FIL_Des(const std::string& path);
// Deletes every file of the folder matching the pattern: 1 when at least one
// matched, 0 otherwise.
int FIL_DelAll(const std::string& folder, const std::string& pattern);
// The folder part of a path ("." for a bare name).
std::string folder_of(const std::string& path);

// Creates the folder when it does not exist.
void ensure_folder(const std::string& path);
// Opens a shared file, waiting without limit until it can be opened: the
// network check runs between attempts. nullptr only for a file opened to
// read that is not there (a delete that was pending has completed).
std::FILE* open_shared_file(const std::string& path, const char* mode);

// How often a file that is there but cannot be opened, replaced or deleted
// is tried before the work on it is kept back for a later pass: another
// program holds it (the point-of-sale program, an antivirus, a backup), and
// the server serves the others meanwhile. The tries are open_retry_pause_ms
// apart, about a second in all. A lost data directory is no busy file: the
// network check between the tries holds them in the network-loss window.
inline constexpr int busy_file_tries = 10;

// Opens a file that another program may hold, trying it busy_file_tries
// times: nullptr when it is still held, or, opened to read, when it is not
// there (a delete that was pending has completed).
std::FILE* open_busy_file(const std::string& path, const char* mode);
// Deletes a file that another program may hold, trying it busy_file_tries
// times: as FIL_Des, 0 when it is gone.
int delete_busy_file(const std::string& path);

// Reads exactly `size` bytes from the stream's position: false when fewer
// came (the file ended early, or the read failed half way).
bool read_exactly(std::FILE* stream, void* data, std::size_t size);

// Reads a shared file from its start, `limit` bytes at most, waiting (the
// network check between tries) while it cannot be opened or a read falls
// short of what its length promises: a read that fails half way is never
// taken for the file's end. nullopt when the file is not there.
std::optional<std::vector<std::uint8_t>> read_shared_file(const std::string& path,
                                                          std::size_t limit = std::numeric_limits<std::size_t>::max());

// Length of a file: -1 when it does not exist, nullopt when it is there but
// another program holds it (tried as open_busy_file does) or the system
// cannot give its length (a share gone).
std::optional<std::int32_t> file_length(const std::string& path);

// A whole file, read through the platform.
struct FileContent {
    enum class Read {
        whole,    // `bytes` holds it
        missing,  // there is no such file
        held,     // another program holds it, or a read fell short of its length
    };
    Read read = Read::missing;
    std::vector<std::uint8_t> bytes;
};
FileContent read_whole_file(const std::string& path);

// A file is written under the name of its destination followed by this
// suffix (the name cut short where the system's limits on a name and a path
// need it), beside it, and takes the destination's place only once whole. No
// search of the system or of its peers matches the suffix, so that a file
// being written is never taken for a received file or a published copy; one
// left by a kill is overwritten by the next write of the same destination.
inline constexpr const char* pending_suffix = ".~new";
// The pending name of a destination: "" when not even a cut name fits.
std::string pending_path(const std::string& destination);
// True when the path, and a pending name for it, fit the system's limits.
bool fits_pending_name(const std::string& path);

// Whether a written file is pushed through every cache to the disk before it
// takes its destination's place. The files each run makes anew, and whose
// presence alone or whose source counts (the published plan, its sorted
// list and the handhelds' copies, the token files, the no-plan marker), are
// left to the cache: a power cut that leaves one short or empty is mended
// when it is made again, and on a file server each push is a round trip.
enum class Push { to_disk, left_to_cache };

// A file written beside its destination under its pending name and put in
// the destination's place by `close`: a reader (the point-of-sale program, a
// handheld) finds the old file whole or the new one whole, and a failed write
// or a kill never costs the old one. Destroyed without a successful `close`,
// it leaves the destination as it was and removes what it wrote.
class PendingFile {
public:
    // One attempt: the pending file is made if the system lets it at once
    // (`stream()` is nullptr otherwise), and `close` tries the replacement once.
    static PendingFile attempt(const std::string& destination, Push push = Push::to_disk);
    // Waits until the pending file can be made and, in `close`, until the
    // destination can be replaced (a program holds it open), running the
    // network check between tries.
    static PendingFile waiting(const std::string& destination, Push push = Push::to_disk);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // The stream to write, nullptr when the pending file could not be made.
    // Writes made on it directly are the caller's to check: it calls `close`
    // only when they all went through, and otherwise lets the file go.
    std::FILE* stream() const { return stream_; }
    // Writes through the platform; a write that falls short keeps `close`
    // from putting the file in place.
    bool write(const void* data, std::size_t size);
    // Pushes the file to the disk (unless left to the cache), closes it and puts it in the
    // destination's place: true once it is there. False when a write, the
    // push or the close failed, or the destination could not be replaced
    // (one attempt only); the destination is then as it was.
    bool close();

private:
    PendingFile(std::string destination, bool waits, Push push);
    void abandon();

    std::string destination_;
    std::string pending_;
    std::FILE* stream_ = nullptr;
    bool waits_ = false;
    Push push_ = Push::to_disk;
    bool written_ = true;
};

// The file that replaces `path`: written beside it and put in its place by
// `close`. Never fails to give a stream: while the file cannot be made it
// runs the network check and tries again.
PendingFile FIL_Open_Write(const std::string& path, Push push = Push::to_disk);

// Replaces `path` with a file holding exactly these bytes, waiting (network
// check between tries) until they are all written and in place.
void write_whole_file(const std::string& path, const void* data, std::size_t size, Push push = Push::to_disk);

// Makes a file holding these bytes at `path`, where none was found, without
// ever replacing one: true when it made it, false when a file of that name
// was there or appeared meanwhile (it is left as it is). Waits like
// write_whole_file while the file can be neither made nor found.
bool create_missing_file(const std::string& path, const void* data, std::size_t size);

// Pause between two attempts to make a file that cannot be made yet.
inline constexpr std::uint32_t open_retry_pause_ms = 100;

// Writes a marker file, whose presence alone counts: the five bytes "JETON"
// (token files, the tell-tale file, the no-plan marker, refusal replies).
void write_marker_file(const std::string& path, Push push = Push::to_disk);

// As FIL_Cpy1 without its look-ups (the caller knows the two are distinct
// files): 0 copied; 1 failure (a missing or empty source, a copy that falls
// short or cannot be put in place), the destination left as it was.
int copy_into_place(const std::string& source, const std::string& destination, Push push = Push::to_disk);

// Largest buffer a copy moves its data through.
inline constexpr std::int64_t copy_chunk_limit = 61440;

}  // namespace pocket
