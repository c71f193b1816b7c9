// POSIX implementation: makes a Linux folder tree behave as the Windows file
// system does for this server. Paths resolve as posix_paths.h says (`\`
// separates folders, names match without regard to the case of A to Z, the
// exact spelling first, drives through POCKET_DRIVE_X), and a file without
// write permission behaves as a read-only file on Windows.
#include "platform/platform.h"

#include <limits.h>
#include <dlfcn.h>
#include <poll.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace pocket {

namespace {

// Serves file, folder, library, clock and watch requests of the Platform interface with POSIX and
// Linux calls. A path is first turned into a native name with its stat data by the shared paths_
// member, then checked against Windows rules, and only then handed to the system. Methods that add
// or remove a name report it back to paths_.changed once the system call has succeeded. Folder
// watches and loaded libraries are separate objects that own their descriptor or handle and
// release it when destroyed. Callers reach all this through the single instance of
// system_platform.
bool has_wildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

bool writes(const char* mode) {
    const std::string m = mode;
    return m.find_first_of("wa+") != std::string::npos;
}

// Windows never renames over an existing file. A second name made by a link
// is taken only while it is free, in one step; a file system without links
// leaves the check before the rename.
bool take_free_name(const std::string& from, const std::string& to) {
    // link fails with EEXIST when the name is taken, so test and claim are one step and no other
    // program can slip in between.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    // Only errors that mean no link can be made here lead on to the rename. Linux answers EPERM
    // for a folder too, so folders take that way. A taken name (EEXIST) or another file system
    // (EXDEV) ends in false.
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return false;
    struct stat info;
    if (::lstat(to.c_str(), &info) == 0) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// The kernel's report of files arriving in (or, for a watch of changes,
// changing in) one folder. Only names under the watched patterns count; what
// else the kernel reports comes from the mask the watch was made with.
class InotifyWatch final : public FolderWatch {
public:
    InotifyWatch(int descriptor, std::vector<std::string> patterns)
        : descriptor_(descriptor), patterns_(std::move(patterns)) {}
    ~InotifyWatch() override { ::close(descriptor_); }
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

    // Waits until a matching name arrives, the watch is lost or the time is up. The remaining time
    // is worked out anew each round, so unrelated events do not prolong the wait: with 1000 ms
    // asked and a foreign name after 300 ms, the next poll gets at most 700.
    Wake wait(std::uint32_t milliseconds) override {
        timespec start{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const long long elapsed =
                (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
            const long long left = std::max(static_cast<long long>(milliseconds) - elapsed, 0LL);
            pollfd ready{descriptor_, POLLIN, 0};
            const int answered = ::poll(&ready, 1, static_cast<int>(left));
            // A signal (EINTR) is no loss; the loop goes round again with the time that is left.
            if (answered < 0 && errno != EINTR) return Wake::lost;
            if (answered > 0) {
                const Wake wake = read_events();
                if (wake != Wake::timeout) return wake;
            }
            // `left` was taken before the poll, so a poll that ran out is followed by another
            // round. The last one polls with 0 and still picks up an event that came at the very
            // end; a wait of 0 ms likewise looks once.
            if (left == 0) return Wake::timeout;
        }
    }

private:
    // Reads what the kernel reported: an arrival, the folder lost, or
    // nothing that counts (timeout).
    Wake read_events() {
        // The events are read in place, hence the alignment. The buffer must hold at least one
        // event with the longest file name, or read fails.
        alignas(inotify_event) char buffer[8192];
        Wake wake = Wake::timeout;
        ssize_t got;
        // Empties the queue, so that many events make one wake. The loop ends when read finds
        // nothing more, which needs the descriptor to be non-blocking; otherwise it would hang
        // here.
        while ((got = ::read(descriptor_, buffer, sizeof buffer)) > 0) {
            for (ssize_t offset = 0; offset < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // `len` counts the name with its padding zeros, so a 16-byte header with `len` 16
                // moves on by 32 bytes.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // The watch reports nothing useful after any of these, so this outranks an arrival
                // already seen in the same batch.
                if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) return Wake::lost;
                // The kernel dropped events and their names are gone. Counting this as an arrival
                // makes the caller look, rather than miss a file.
                if ((event->mask & IN_Q_OVERFLOW) != 0) wake = Wake::arrival;
                // `len` is 0 for an event about the folder itself, which carries no name.
                if (event->len > 0 && matches(event->name)) wake = Wake::arrival;
            }
        }
        return wake;
    }

    bool matches(const std::string& name) const {
        return std::any_of(patterns_.begin(), patterns_.end(),
                           [&](const std::string& pattern) { return match_wildcard(pattern, name); });
    }

    int descriptor_;
    std::vector<std::string> patterns_;
};

// Owns the dlopen handle. Addresses from bind hold only while this object lives, since its end may
// unload the library; bind gives null for a name that is not found.
class PosixLibrary final : public DynamicLibrary {
public:
    explicit PosixLibrary(void* handle) : handle_(handle) {}
    ~PosixLibrary() override { ::dlclose(handle_); }
    void* bind(const char* name) override { return ::dlsym(handle_, name); }

private:
    void* handle_;
};

class PosixPlatform final : public Platform {
public:
    std::FILE* open_file(const std::string& path, const char* mode) override {
        const auto found = resolve(path);
        if (!found) {
            errno = ENOENT;
            return nullptr;
        }
        // The permission bits are checked by hand because root may write regardless of them. Any
        // one write bit is enough: 0644 & 0222 leaves 0200 and may be written, 0444 leaves 0 and
        // is refused.
        if (found->exists &&
            (S_ISDIR(found->info.st_mode) || (writes(mode) && (found->info.st_mode & 0222) == 0))) {
            errno = EACCES;
            return nullptr;
        }
        std::FILE* stream = std::fopen(found->native.c_str(), mode);
        // Only a newly made file changes the folder's names; opening one that was there needs no
        // report.
        if (stream != nullptr && !found->exists) paths_.changed(found->native);
        return stream;
    }

    // Collects all matches at once and hands them over as a finished list. An empty SearchStart
    // means nothing of that name is there, while `true` in its second field means the question
    // could not be answered, and callers must not take that for a missing file.
    SearchStart find_first(const std::string& pattern) override {
        // Cuts behind the last separator: "C:\in\*.TRF" gives the folder "C:\in\" and the name
        // "*.TRF".
        std::size_t cut = pattern.find_last_of("\\/");
        std::string folder = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
        std::string name = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
        // A drive without a separator, as in "C:*.TRF", gives the folder "C:" and the name
        // "*.TRF".
        if (cut == std::string::npos && pattern.size() >= 2 && pattern[1] == ':') {
            folder = pattern.substr(0, 2);
            name = pattern.substr(2);
        }
        if (name.empty() || name == "." || name == "..") return {};

        bool unanswered = false;
        std::vector<std::string> matches;
        // Without a wildcard the answer is the name as the disk spells it, which may differ in
        // case from the one asked for.
        if (!has_wildcard(name)) {
            const auto found = paths_.resolve(folder + name, unanswered);
            if (unanswered) return {nullptr, true};
            if (!found || !found->exists) return {};
            const std::size_t slash = found->native.find_last_of('/');
            matches.push_back(slash == std::string::npos ? found->native : found->native.substr(slash + 1));
        } else {
            const auto found = paths_.resolve(folder.empty() ? "." : folder, unanswered);
            if (unanswered) return {nullptr, true};
            if (!found) return {};
            const auto names = paths_.list(found->native, unanswered);
            if (!names) return {nullptr, unanswered};
            for (const std::string& entry_name : *names) {
                // A name holding `\` cannot exist on Windows; listing it would
                // smuggle a separator into the paths built from it.
                if (entry_name.find('\\') != std::string::npos) continue;
                if (match_wildcard(name, entry_name)) matches.push_back(entry_name);
            }
        }
        return {listed_search(std::move(matches)), false};
    }

    bool folder_exists(const std::string& path) override {
        const auto found = resolve(path);
        return found && found->exists && S_ISDIR(found->info.st_mode);
    }

    bool create_folder(const std::string& path) override {
        const auto found = resolve(path);
        // No check for an existing folder is needed, as mkdir itself fails then. The process's
        // umask narrows the 0777.
        if (!found || ::mkdir(found->native.c_str(), 0777) != 0) return false;
        paths_.changed(found->native);
        return true;
    }

    bool delete_folder(const std::string& path) override {
        const auto found = resolve(path);
        if (!found || ::rmdir(found->native.c_str()) != 0) return false;
        paths_.changed(found->native);
        return true;
    }

    bool delete_file(const std::string& path) override {
        const auto found = resolve(path);
        if (!found || !found->exists) return false;
        // unlink asks for write permission on the folder, not on the file, so a read-only file
        // would go without this check.
        if (S_ISDIR(found->info.st_mode) || (found->info.st_mode & 0222) == 0) return false;
        if (::unlink(found->native.c_str()) != 0) return false;
        paths_.changed(found->native);
        return true;
    }

    bool rename_file(const std::string& from, const std::string& to) override {
        const auto source = resolve(from);
        const auto target = resolve(to);
        if (!source || !target) return false;
        // Both names are resolved first, so a target that exists under another case is found under
        // its real spelling and the rename is refused.
        const bool renamed = take_free_name(source->native, target->native);
        if (renamed) {
            paths_.changed(source->native);
            paths_.changed(target->native);
        }
        return renamed;
    }

    bool replace_file(const std::string& from, const std::string& to) override {
        const auto source = resolve(from);
        const auto target = resolve(to);
        if (!source || !target) return false;
        // Windows refuses to replace a read-only file or a folder.
        if (target->exists && (S_ISDIR(target->info.st_mode) || (target->info.st_mode & 0222) == 0)) return false;
        // rename swaps the target in one step: other programs see the old file or the new one,
        // never a gap. A target that does not exist yet is fine.
        if (::rename(source->native.c_str(), target->native.c_str()) != 0) return false;
        paths_.changed(source->native);
        paths_.changed(target->native);
        return true;
    }

    bool truncate_file(const std::string& path, std::int64_t length) override {
        const auto found = resolve(path);
        if (!found || !found->exists) return false;
        const struct stat& info = found->info;
        // Only shortens: a file of 100 bytes takes a length of 100 but not 101, where ftruncate
        // would fill up with zeros.
        if (!S_ISREG(info.st_mode) || (info.st_mode & 0222) == 0 || length > info.st_size) return false;
        const int descriptor = ::open(found->native.c_str(), O_WRONLY | O_CLOEXEC);
        if (descriptor < 0) return false;
        const bool cut = ::ftruncate(descriptor, static_cast<off_t>(length)) == 0 && ::fsync(descriptor) == 0;
        // close comes first in the condition so that it runs even when the cut failed.
        return ::close(descriptor) == 0 && cut;
    }

    // Makes created and renamed entries last through a power cut; an fsync of the file alone does
    // not promise that for its name. A folder can only be opened to read, which is enough for
    // fsync.
    bool sync_folder(const std::string& path) override {
        const auto found = resolve(path);
        if (!found || !found->exists) return false;
        const int descriptor = ::open(found->native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) return false;
        const bool synced = ::fsync(descriptor) == 0;
        return ::close(descriptor) == 0 && synced;
    }

    std::optional<FileIdentity> file_identity(const std::string& path) override {
        const auto found = resolve(path);
        if (!found || !found->exists) return std::nullopt;
        // Inode numbers repeat across file systems, so the device belongs to the identity.
        return FileIdentity{static_cast<std::uint64_t>(found->info.st_dev), static_cast<std::uint64_t>(found->info.st_ino)};
    }

    std::optional<FileStamp> file_stamp(const std::string& path) override {
        const auto found = resolve(path);
        if (!found || !found->exists) return std::nullopt;
        const struct stat& info = found->info;
        // The time is in nanoseconds since 1970: 2 s and 5 ns give 2000000005. The Win32 stamp has
        // another unit and starting point, so stamps of the two platforms cannot be compared.
        return FileStamp{static_cast<std::int64_t>(info.st_size),
                         static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000ULL +
                             static_cast<std::uint64_t>(info.st_mtim.tv_nsec)};
    }

    // Measures by going to the end and back, so the caller's position stays. The seek also writes
    // out buffered bytes, which therefore count. Gives -1 when the stream cannot seek.
    std::int64_t stream_length(std::FILE* stream) override {
        const off_t position = ::ftello(stream);
        if (position < 0 || ::fseeko(stream, 0, SEEK_END) != 0) return -1;
        const off_t length = ::ftello(stream);
        ::fseeko(stream, position, SEEK_SET);
        return length;
    }

    std::size_t read_file(std::FILE* stream, void* data, std::size_t size) override {
        return std::fread(data, 1, size, stream);
    }

    bool write_file(std::FILE* stream, const void* data, std::size_t size) override {
        return std::fwrite(data, 1, size, stream) == size;
    }

    // Writes each piece at its own offset without moving the stream's position. The flush comes
    // first, as bytes still buffered would otherwise land later, possibly over a piece. The stream
    // must not be open to append, since Linux then ignores the offset of pwrite. After a failure
    // the earlier pieces stay written.
    bool write_pieces(std::FILE* stream, std::span<const FilePiece> pieces) override {
        if (std::fflush(stream) != 0) return false;
        for (const FilePiece& piece : pieces) {
            const auto* bytes = static_cast<const char*>(piece.data);
            std::size_t written = 0;
            while (written < piece.size) {
                const ssize_t taken = ::pwrite(::fileno(stream), bytes + written, piece.size - written,
                                               static_cast<off_t>(piece.offset + static_cast<std::int64_t>(written)));
                if (taken < 0 && errno == EINTR) continue;
                if (taken <= 0) return false;
                // pwrite may take less than asked: after 1000 of 4096 bytes the loop goes on 1000
                // further with the remaining 3096.
                written += static_cast<std::size_t>(taken);
            }
        }
        return true;
    }

    bool sync_file(std::FILE* stream) override {
        // The order matters: fflush hands the program's buffer to the kernel, and fsync takes the
        // kernel's pages to the disk.
        return std::fflush(stream) == 0 && ::fsync(::fileno(stream)) == 0;
    }

    // fclose writes what is still buffered, so false can be the first sign of lost bytes. The
    // stream is gone either way and must not be used again.
    bool close_file(std::FILE* stream) override { return std::fclose(stream) == 0; }

    // Never answers `held` here, because other programs can still rename or replace the file;
    // delete_taken makes up for that by comparing identities.
    GuardedOpen open_for_taking(const std::string& path) override { return open_existing(path); }

    // Needs the stream still open: while it is, its inode number cannot pass to another file, so
    // equal numbers mean the same file. Closing the stream stays with the caller.
    bool delete_taken(std::FILE* stream, const std::string& path) override {
        const auto found = resolve(path);
        struct stat opened;
        if (!found || !found->exists || ::fstat(::fileno(stream), &opened) != 0) return false;
        // A handheld may have put a new transfer under the name meanwhile:
        // only the file that was read goes.
        if (found->info.st_dev != opened.st_dev || found->info.st_ino != opened.st_ino) return false;
        if ((found->info.st_mode & 0222) == 0 || ::unlink(found->native.c_str()) != 0) return false;
        paths_.changed(found->native);
        return true;
    }

    GuardedOpen hold_file(const std::string& path) override { return open_existing(path); }
    GuardedOpen open_to_look(const std::string& path) override { return open_existing(path); }

    // PATH_MAX counts the terminating zero, which a string's length does not.
    std::size_t longest_path() override { return PATH_MAX - 1; }

    std::optional<std::string> current_directory() override {
        std::vector<char> buffer(4096);
        while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
            if (errno != ERANGE) return std::nullopt;
            buffer.resize(buffer.size() * 2);
        }
        return std::string(buffer.data());
    }

    bool set_current_directory(const std::string& path) override {
        const auto found = resolve(path);
        return found && ::chdir(found->native.c_str()) == 0;
    }

    LocalTime local_time() override {
        const std::time_t now = std::time(nullptr);
        std::tm parts{};
        ::localtime_r(&now, &parts);
        // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. Weekdays
        // start with Sunday as 0, as in the Win32 version.
        return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                         parts.tm_min,         parts.tm_sec,     parts.tm_wday};
    }

    // Not moved by setting the clock, so only differences between two readings mean something. 5 s
    // and 250000000 ns give 5250.
    std::uint64_t steady_ms() override {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
    }

    void sleep_ms(std::uint32_t milliseconds) override {
        // Zero gives up the rest of the time slice, as Sleep(0) does on Windows.
        if (milliseconds == 0) {
            ::sched_yield();
            return;
        }
        timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
        // nanosleep leaves the remaining time in `wait` when a signal interrupts it, so the next
        // call sleeps only the rest.
        while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }

    std::string executable_directory() override {
        std::vector<char> buffer(4096);
        ssize_t length;
        // readlink cuts a long path without an error and adds no terminating zero. A completely
        // filled buffer may thus hold a cut path and is doubled for another try.
        while ((length = ::readlink("/proc/self/exe", buffer.data(), buffer.size())) ==
               static_cast<ssize_t>(buffer.size())) {
            buffer.resize(buffer.size() * 2);
        }
        if (length <= 0) return ".";
        const std::string path(buffer.data(), static_cast<std::size_t>(length));
        return path.substr(0, path.find_last_of('/'));
    }

    std::unique_ptr<DynamicLibrary> load_library(const std::string& path) override {
        // RTLD_NOW makes a library with unresolved symbols fail here instead of at a later call;
        // RTLD_LOCAL keeps its symbols from libraries loaded afterwards.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return nullptr;
        return std::make_unique<PosixLibrary>(handle);
    }

    bool attended() override { return ::isatty(STDIN_FILENO) != 0; }

    void message_box(const std::string& title, const std::string& text) override {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        std::fflush(stderr);
    }

    void minimise_window(std::intptr_t) override {}

    std::unique_ptr<FolderWatch> watch_folder(const std::string& folder,
                                              const std::vector<std::string>& patterns) override {
        // IN_CREATE also reports a name made by a link, as take_free_name does, which brings no
        // close after writing. It can also come before a new file's content is complete;
        // IN_CLOSE_WRITE then wakes the caller again.
        return inotify_watch(folder, patterns, IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
    }

    std::unique_ptr<FolderWatch> watch_changes(const std::string& folder,
                                               const std::vector<std::string>& patterns) override {
        // Adds writes in progress and names that go away, which watch_folder leaves out.
        return inotify_watch(folder, patterns,
                             IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
    }

private:
    // A folder on a network share reports only what this PC changes there:
    // no watch, rather than one that misses what the handhelds do.
    std::unique_ptr<FolderWatch> inotify_watch(const std::string& folder, const std::vector<std::string>& patterns,
                                               std::uint32_t changes) {
        const auto found = resolve(folder);
        if (!found || !found->exists || !PathResolver::reports_every_change(found->native)) return nullptr;
        // IN_NONBLOCK is what lets read_events stop once the queue is empty.
        const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (descriptor < 0) return nullptr;
        // The two SELF events let read_events answer `lost` when the folder is deleted or moved.
        // IN_ONLYDIR refuses a path that is a file.
        if (::inotify_add_watch(descriptor, found->native.c_str(), changes | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) <
            0) {
            ::close(descriptor);
            return nullptr;
        }
        // From here the watch owns the descriptor and closes it.
        return std::make_unique<InotifyWatch>(descriptor, patterns);
    }

    // Without sharing modes an open keeps nobody out: it answers as a plain
    // open to read.
    GuardedOpen open_existing(const std::string& path) {
        const auto found = resolve(path);
        if (!found || !found->exists) return {nullptr, OpenAnswer::missing};
        if (S_ISDIR(found->info.st_mode)) return {nullptr, OpenAnswer::failed};
        std::FILE* stream = std::fopen(found->native.c_str(), "rb");
        if (stream != nullptr) return {stream, OpenAnswer::opened};
        // The file may vanish between resolve and fopen; ENOENT then still counts as missing, not
        // as a failure.
        return {nullptr, errno == ENOENT ? OpenAnswer::missing : OpenAnswer::failed};
    }

    // Drops the `unanswered` flag, so callers cannot tell an unanswered path from other failures;
    // find_first asks paths_ directly for that reason. A result with `exists` false still carries
    // the native name to create, but its `info` must not be used.
    std::optional<PathResolver::Found> resolve(const std::string& path) {
        bool unanswered = false;
        return paths_.resolve(path, unanswered);
    }

    // Shared by all calls on the one instance. A new method that adds or removes a name must
    // report it through changed, as the others do.
    PathResolver paths_;
};

}  // namespace

Platform& system_platform() {
    // Built at the first call, which C++ makes once even with several threads, and kept until the
    // program ends.
    static PosixPlatform instance;
    return instance;
}

}  // namespace pocket
