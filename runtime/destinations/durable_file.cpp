/*
 * Puts a file in place in one step: the bytes go to a temporary file beside the target, are
 * flushed, and only then does a rename give them the final name. The small wrappers at the top
 * give Windows and POSIX the same open, write, flush, close and rename, so the writing function
 * itself needs no platform branches. On failure they leave the cause in errno, except the Windows
 * rename, which takes it from GetLastError. The last two functions stand apart: one parses the
 * number in a file name, the other reads a file back.
 */
#include "destinations/durable_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <io.h>

#include "destinations/windows_error.h"
#else
#include <stdio.h>
#include <unistd.h>
#endif

namespace pocket::runtime {
namespace {

namespace fs = std::filesystem;

enum class Renamed { done, failed, name_taken };

#ifdef _WIN32
// Binary mode keeps each "\n" a single byte; text mode would write "\r\n".
int open_new(const fs::path& path) { return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666); }
long write_some(int file, const char* data, std::size_t size) {
    // _write takes an unsigned int count and returns an int, so one call is held to 1 GiB and the
    // caller's loop writes the rest.
    return ::_write(file, data, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 30)));
}
bool flush_to_disk(int file) { return ::_commit(file) == 0; }
bool close_file(int file) { return ::_close(file) == 0; }
// Windows cannot flush a folder: the rename is written through instead.
Renamed rename_durably(const fs::path& from, const fs::path& to, Placing placing, std::string& error) {
    const DWORD replace = placing == Placing::replace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (::MoveFileExW(from.c_str(), to.c_str(), replace | MOVEFILE_WRITE_THROUGH)) return Renamed::done;
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Renamed::name_taken;
    error = windows_error(code);
    return Renamed::failed;
}
#else
int open_new(const fs::path& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }
long write_some(int file, const char* data, std::size_t size) { return ::write(file, data, size); }
bool flush_to_disk(int file) { return ::fsync(file) == 0; }
bool close_file(int file) { return ::close(file) == 0; }
// The rename itself reaches the disk only with its folder.
void flush_folder(const fs::path& folder) {
    // A bare file name such as "a.txt" has an empty parent path, which stands for the current
    // folder.
    const int handle = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return;
    ::fsync(handle);
    ::close(handle);
}
// A file system that cannot rename without replacing (a share) links the
// new name instead, which never replaces either.
bool rename_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL and ENOSYS mean the flag or the call is not supported, so the link is tried. Any
    // other error, EEXIST for a taken name included, stays in errno for rename_durably to read.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}
Renamed rename_durably(const fs::path& from, const fs::path& to, Placing placing, std::string& error) {
    const bool renamed = placing == Placing::replace ? ::rename(from.c_str(), to.c_str()) == 0
                                                     : rename_without_replacing(from, to);
    if (!renamed) {
        if (errno == EEXIST) return Renamed::name_taken;
        error = std::strerror(errno);
        return Renamed::failed;
    }
    flush_folder(to.parent_path());
    return Renamed::done;
}
#endif

}  // namespace

Written write_file_durably(const fs::path& path, std::string_view text, std::string& error,
                           std::string_view temporary_suffix, Placing placing) {
    // The suffix goes after the whole name, so the temporary file shares the target's folder and
    // the rename stays on one file system. "job-000007.txt.tmp" does not end in ".txt", so
    // number_in_file_name gives 0 for it.
    fs::path writing = path;
    writing += temporary_suffix;
    const int file = open_new(writing);
    if (file < 0) {
        error = "cannot create " + writing.string() + ": " + std::strerror(errno);
        return Written::failed;
    }
    bool written = true;
    // A write may take only part of the bytes, so each round goes on from where the last stopped.
    // Empty text skips the loop and still yields an empty file.
    for (std::size_t done = 0; written && done < text.size();) {
        const long count = write_some(file, text.data() + done, text.size() - done);
        written = count > 0;
        if (written) done += static_cast<std::size_t>(count);
    }
    const bool flushed = written && flush_to_disk(file);
    // The reason of a failed write, before the close can change it.
    const std::string failure = std::strerror(errno);
    const bool closed = close_file(file);
    std::error_code ignored;
    if (!written || !flushed || !closed) {
        // When write and flush both succeeded, it was the close that failed, and errno holds its
        // reason.
        error = "cannot write " + writing.string() + ": " + (written && flushed ? std::strerror(errno) : failure);
        fs::remove(writing, ignored);
        return Written::failed;
    }
    std::string why;
    const Renamed renamed = rename_durably(writing, path, placing, why);
    if (renamed != Renamed::done) {
        fs::remove(writing, ignored);
        if (renamed == Renamed::name_taken) return Written::name_taken;
        error = "cannot rename " + writing.string() + ": " + why;
        return Written::failed;
    }
    return Written::done;
}

std::uint32_t number_in_file_name(std::string_view name, std::string_view prefix, std::string_view extension) {
    // The length must exceed prefix and extension together, which leaves at least one character
    // between them: "job-.txt" has 8, just 4 + 4, and gives 0.
    if (name.size() <= prefix.size() + extension.size() || !name.starts_with(prefix) || !name.ends_with(extension)) {
        return 0;
    }
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size() - extension.size();
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    // Leading zeros are accepted, so "000012" gives 12. A stray character stops the parse before
    // `last`, and a number beyond 32 bits sets an error; both give 0.
    return error == std::errc() && end == last ? number : 0;
}

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    // Inserting an empty file's buffer sets the fail bit of `text`, not of `file`, so an empty
    // file comes back as an empty string rather than nullopt.
    if (file.bad()) return std::nullopt;
    return std::move(text).str();
}

}  // namespace pocket::runtime
