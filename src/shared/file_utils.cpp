#include "shared/file_utils.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "installation/network.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/token_lock.h"

namespace pocket {

namespace {

// Longest name one folder entry may have, on NTFS as on the usual POSIX
// file systems.
constexpr std::size_t longest_name = 255;

bool ends_with_separator(const std::string& path) { return !path.empty() && is_separator(path.back()); }

std::string without_trailing_separator(const std::string& path) {
    return ends_with_separator(path) ? path.substr(0, path.size() - 1) : path;
}

// The copy buffer: the chunk shrinks by a fifth while memory is short, down
// to 11 bytes, before the copy gives up.
struct CopyBuffer {
    std::unique_ptr<char[]> data;
    std::int64_t size = 0;
};

CopyBuffer obtain_copy_buffer(std::int64_t length) {
    std::int64_t chunk = std::min(length, copy_chunk_limit);
    do {
        CopyBuffer buffer{std::unique_ptr<char[]>(new (std::nothrow) char[chunk]), chunk};
        if (buffer.data) return buffer;
        chunk = chunk * 8 / 10;
    } while (chunk > 10);
    return {};
}

// Copies `length` bytes from the source's position to the destination's;
// false when a read comes back empty or a write is short.
bool copy_bytes(std::FILE* source, std::FILE* destination, std::int64_t length) {
    if (length == 0) return true;
    CopyBuffer buffer = obtain_copy_buffer(length);
    if (!buffer.data) return false;
    std::int64_t copied = 0;
    while (copied < length) {
        const std::size_t wanted = static_cast<std::size_t>(std::min(buffer.size, length - copied));
        const std::size_t got = platform().read_file(source, buffer.data.get(), wanted);
        if (got == 0) return false;
        if (!platform().write_file(destination, buffer.data.get(), got)) return false;
        copied += static_cast<std::int64_t>(got);
    }
    return true;
}

// The length of an existing file: 0 when it cannot be opened.
std::int32_t measure(const std::string& path) {
    std::FILE* file = platform().open_file(path, "rb");
    if (file == nullptr) {
        TRACE(GCH, "  FIL_Len(%s)=0 (cannot be opened)", path.c_str());
        return 0;
    }
    // Unbuffered: a buffered stream reads the file's last block to seek to
    // its end, and a length test reads nothing.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::int64_t length = platform().stream_length(file);
    platform().close_file(file);
    const auto result =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(length, 0, std::numeric_limits<std::int32_t>::max()));
    TRACE(GCH, "  FIL_Len(%s)=%ld", path.c_str(), static_cast<long>(result));
    return result;
}

// Pushes a written stream to the disk (unless it is left to the cache) and
// closes it: false when an earlier write, the push or the close failed. The
// stream is closed either way.
bool finish(std::FILE* stream, bool written, Push push = Push::to_disk) {
    const bool synced = written && (push == Push::left_to_cache || platform().sync_file(stream));
    const bool closed = platform().close_file(stream);
    return synced && closed;
}

// Writes the bytes under the pending name, waiting until that file can be made.
bool write_pending(const std::string& pending, const void* data, std::size_t size) {
    std::FILE* stream = open_shared_file(pending, "wb");
    return finish(stream, platform().write_file(stream, data, size));
}

// The network check returns at once when the data directory answers (the
// file is held by another program): the pause keeps the next try from
// spinning.
void pause_before_retry() {
    _Network();
    platform().sleep_ms(open_retry_pause_ms);
}

}  // namespace

std::unique_ptr<DirectorySearch> find_files(const std::string& pattern) {
    for (;;) {
        SearchStart start = platform().find_first(pattern);
        if (!start.failed) return std::move(start.search);
        TRACE(GCH, "  search of %s not answered: asked again", pattern.c_str());
        pause_before_retry();
    }
}

int FIL_Existe(const std::string& path) {
    const int result = find_files(path) ? 1 : 0;
    TRACE(GCH, "  FIL_Existe(%s)=%d", path.c_str(), result);
    return result;
}

int FIL_Existe_Rep(const std::string& path) {
    // Asked of the folder itself, a drive root (Z:\) as well: a mapped drive
    // whose share is lost must show the network loss. A share root
    // (\\server\share) has no parent folder to search, and the user may not
    // be allowed to list the parent.
    const int result = platform().folder_exists(path) ? 1 : 0;
    TRACE(GCH, "  FIL_Existe_Rep(%s)=%d", path.c_str(), result);
    return result;
}

std::int32_t FIL_Len(const std::string& path) {
    if (FIL_Existe(path) == 0) {
        TRACE(GCH, "  FIL_Len(%s)=-1", path.c_str());
        return -1;
    }
    return measure(path);
}

namespace {

// Copies the source whole into a file beside the destination and puts it in
// the destination's place; `length` gets the source's length. False when the
// source cannot be read whole, is empty and `place_empty` is false, or the
// copy cannot be put in place: the destination is then as it was.
bool copy_beside(const std::string& source, const std::string& destination, bool place_empty, std::int64_t& length,
                 Push push) {
    std::FILE* in = platform().open_file(source, "rb");
    if (in == nullptr) return false;
    length = platform().stream_length(in);
    PendingFile out = PendingFile::attempt(destination, push);
    const bool copied = (length > 0 || (length == 0 && place_empty)) && out.stream() != nullptr &&
                        copy_bytes(in, out.stream(), length);
    platform().close_file(in);
    return copied && out.close();
}

}  // namespace

int FIL_Cpy1(const std::string& source, const std::string& destination) {
    TRACE(GCH, "=@@@FIL_Cpy1(%s,%s)", source.c_str(), destination.c_str());
    if (FIL_Existe(source) == 0) return 1;
    if (equal_fold_case(source, destination)) return 0;
    // The same file reached through another form of its path: copying would
    // truncate it before reading it.
    const auto source_identity = platform().file_identity(source);
    if (source_identity && source_identity->tells_apart() && source_identity == platform().file_identity(destination)) {
        TRACE(GCH, "  same file, nothing copied");
        return 0;
    }

    // An empty source leaves an empty destination, and the copy still fails.
    std::int64_t length = -1;
    const bool placed = copy_beside(source, destination, true, length, Push::to_disk);
    const int result = placed && length > 0 ? 0 : 1;
    TRACE(GCH, "  FIL_Cpy1 length=%lld result=%d", static_cast<long long>(length), result);
    return result;
}

int copy_into_place(const std::string& source, const std::string& destination, Push push) {
    TRACE(GCH, "=@@@copy_into_place(%s,%s)", source.c_str(), destination.c_str());
    std::int64_t length = -1;
    return copy_beside(source, destination, false, length, push) ? 0 : 1;
}

int FIL_Add(const std::string& source, const std::string& destination) {
    TRACE(GCH, "=@@@FIL_Add(%s,%s)", source.c_str(), destination.c_str());
    std::FILE* in = platform().open_file(source, "rb");
    if (in == nullptr) return 1;
    std::FILE* out = platform().open_file(destination, "ab");
    if (out == nullptr) {
        platform().close_file(in);
        return 1;
    }
    const bool copied = copy_bytes(in, out, platform().stream_length(in));
    platform().close_file(in);
    const bool closed = platform().close_file(out);
    const int result = copied && closed ? 0 : 1;
    TRACE(GCH, "  FIL_Add result=%d", result);
    return result;
}

int FIL_Des(const std::string& path) {
    if (FIL_Existe(path) == 0) return 0;
    const int result = platform().delete_file(path) ? 0 : 1;
    TRACE(GCH, "  FIL_Des(%s)=%d", path.c_str(), result);
    return result;
}

int FIL_DelAll(const std::string& folder, const std::string& pattern) {
    TRACE(VEN, "=@@@FIL_DelAll(%s,%s)", folder.c_str(), pattern.c_str());
    // A relative folder is taken in the current directory; the current
    // directory itself is never changed.
    const std::string base = without_trailing_separator(folder);
    auto search = find_files(base + "\\" + pattern);
    if (!search) return 0;
    do {
        FIL_Des(base + "\\" + search->name());
    } while (search->next());
    return 1;
}

std::string folder_of(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

void ensure_folder(const std::string& path) {
    if (!platform().folder_exists(path)) platform().create_folder(path);
}

std::FILE* open_shared_file(const std::string& path, const char* mode) {
    for (;;) {
        if (std::FILE* file = platform().open_file(path, mode)) return file;
        if (mode[0] == 'r' && FIL_Existe(path) == 0) {
            TRACE(GCH, "  %s is gone", path.c_str());
            return nullptr;
        }
        TRACE(GCH, "  %s cannot be opened (%s) yet", path.c_str(), mode);
        pause_before_retry();
    }
}

std::FILE* open_busy_file(const std::string& path, const char* mode) {
    const bool reads = mode[0] == 'r';
    for (int tries = 1;; ++tries) {
        if (std::FILE* file = platform().open_file(path, mode)) return file;
        if (reads && FIL_Existe(path) == 0) {
            TRACE(GCH, "  %s is gone", path.c_str());
            return nullptr;
        }
        if (tries == busy_file_tries) break;
        pause_before_retry();
    }
    TRACE(GCH, "  %s still held after %d tries (%s)", path.c_str(), busy_file_tries, mode);
    return nullptr;
}

int delete_busy_file(const std::string& path) {
    for (int tries = 1;; ++tries) {
        if (FIL_Des(path) == 0) return 0;
        if (tries == busy_file_tries) break;
        pause_before_retry();
    }
    TRACE(GCH, "  %s still held after %d tries: not deleted", path.c_str(), busy_file_tries);
    return 1;
}

std::optional<std::vector<std::uint8_t>> read_shared_file(const std::string& path, std::size_t limit) {
    for (;;) {
        std::FILE* file = open_shared_file(path, "rb");
        if (file == nullptr) return std::nullopt;
        const std::int64_t length = platform().stream_length(file);
        std::vector<std::uint8_t> bytes(std::min(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)), limit));
        const bool read = length >= 0 && read_exactly(file, bytes.data(), bytes.size());
        platform().close_file(file);
        if (read) return bytes;
        TRACE(GCH, "  %s not read whole: read again", path.c_str());
        pause_before_retry();
    }
}

bool read_exactly(std::FILE* stream, void* data, std::size_t size) {
    return platform().read_file(stream, data, size) == size;
}

std::optional<std::int32_t> file_length(const std::string& path) {
    if (FIL_Existe(path) == 0) return -1;
    std::FILE* file = open_busy_file(path, "rb");
    if (file == nullptr) {
        if (FIL_Existe(path) == 0) return -1;
        return std::nullopt;
    }
    const std::int64_t length = platform().stream_length(file);
    platform().close_file(file);
    // A length the system could not give is no length of 0.
    if (length < 0) return std::nullopt;
    return static_cast<std::int32_t>(std::min<std::int64_t>(length, std::numeric_limits<std::int32_t>::max()));
}

FileContent read_whole_file(const std::string& path) {
    FileContent content;
    if (FIL_Existe(path) == 0) return content;
    std::FILE* file = open_busy_file(path, "rb");
    if (file == nullptr) {
        content.read = FIL_Existe(path) == 0 ? FileContent::Read::missing : FileContent::Read::held;
        return content;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::int64_t length = platform().stream_length(file);
    content.read = FileContent::Read::held;
    if (length >= 0) {
        content.bytes.resize(static_cast<std::size_t>(length));
        if (read_exactly(file, content.bytes.data(), content.bytes.size())) content.read = FileContent::Read::whole;
    }
    platform().close_file(file);
    if (content.read != FileContent::Read::whole) {
        TRACE(GCH, "  %s not read whole", path.c_str());
        content.bytes.clear();
    }
    return content;
}

std::string pending_path(const std::string& destination) {
    const std::size_t cut = destination.find_last_of("\\/");
    const std::size_t folder_length = cut == std::string::npos ? 0 : cut + 1;
    const std::size_t suffix = std::strlen(pending_suffix);
    const std::size_t longest = platform().longest_path();
    if (destination.size() == folder_length || folder_length + 1 + suffix > longest) return "";
    const std::size_t room = std::min(longest_name - suffix, longest - folder_length - suffix);
    return destination.substr(0, folder_length + std::min(destination.size() - folder_length, room)) + pending_suffix;
}

bool fits_pending_name(const std::string& path) {
    return path.size() <= platform().longest_path() && !pending_path(path).empty();
}

PendingFile::PendingFile(std::string destination, bool waits, Push push)
    : destination_(std::move(destination)), pending_(pending_path(destination_)), waits_(waits), push_(push) {
    stream_ = waits_ ? open_shared_file(pending_, "wb") : platform().open_file(pending_, "wb");
}

PendingFile PendingFile::attempt(const std::string& destination, Push push) {
    return PendingFile(destination, false, push);
}

PendingFile PendingFile::waiting(const std::string& destination, Push push) {
    return PendingFile(destination, true, push);
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      pending_(std::move(other.pending_)),
      stream_(std::exchange(other.stream_, nullptr)),
      waits_(other.waits_),
      push_(other.push_),
      written_(other.written_) {}

PendingFile::~PendingFile() {
    if (stream_ != nullptr) abandon();
}

void PendingFile::abandon() {
    platform().close_file(std::exchange(stream_, nullptr));
    platform().delete_file(pending_);
}

bool PendingFile::write(const void* data, std::size_t size) {
    const bool done = platform().write_file(stream_, data, size);
    written_ = written_ && done;
    return done;
}

bool PendingFile::close() {
    if (stream_ == nullptr) return false;
    if (!finish(std::exchange(stream_, nullptr), written_, push_)) {
        TRACE(GCH, "  %s not written whole: %s left as it was", pending_.c_str(), destination_.c_str());
        platform().delete_file(pending_);
        return false;
    }
    // The destination may be held open by the point-of-sale program or a
    // handheld, or the share may be gone for a moment; the next attempt
    // replaces it as soon as it is free.
    while (!platform().replace_file(pending_, destination_)) {
        if (!waits_ || FIL_Existe(pending_) == 0) {
            TRACE(GCH, "  %s not replaced", destination_.c_str());
            platform().delete_file(pending_);
            return false;
        }
        TRACE(GCH, "  %s cannot be replaced yet", destination_.c_str());
        pause_before_retry();
    }
    return true;
}

PendingFile FIL_Open_Write(const std::string& path, Push push) {
    TRACE(GCH, "=@@@FIL_Open_Write(%s)", path.c_str());
    return PendingFile::waiting(path, push);
}

void write_whole_file(const std::string& path, const void* data, std::size_t size, Push push) {
    for (;;) {
        PendingFile file = FIL_Open_Write(path, push);
        file.write(data, size);
        if (file.close()) return;
        pause_before_retry();
    }
}

bool create_missing_file(const std::string& path, const void* data, std::size_t size) {
    TRACE(GCH, "=@@@create_missing_file(%s)", path.c_str());
    const std::string pending = pending_path(path);
    for (;;) {
        // The rename takes the name only while it is free: a file that
        // another program made meanwhile is never overwritten.
        if (write_pending(pending, data, size) && platform().rename_file(pending, path)) return true;
        platform().delete_file(pending);
        if (FIL_Existe(path) == 1) {
            TRACE(GCH, "  %s made meanwhile: left as it is", path.c_str());
            return false;
        }
        TRACE(GCH, "  %s cannot be made yet", path.c_str());
        pause_before_retry();
    }
}

void write_marker_file(const std::string& path, Push push) { write_whole_file(path, "JETON", 5, push); }

}  // namespace pocket
