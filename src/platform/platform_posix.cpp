// POSIX implementation: makes a Linux folder tree behave as the Windows file
// system does for this server. `\` separates folders, every path component is
// matched without regard to the case of A to Z (the exact spelling first), a
// drive path `X:\...` resolves through the variable POCKET_DRIVE_X, and a file
// without write permission behaves as a read-only file on Windows.
#include "platform/platform.h"

#include <dirent.h>
#include <limits.h>
#include <dlfcn.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace pocket {

namespace {

bool exists_exactly(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Failures that mean nothing of that name is there, as opposed to a folder
// that does not answer.
bool names_nothing(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

// The entries of a folder, "." and ".." left out. nullopt when it cannot be
// listed; `unanswered` is then set unless the folder is simply not there.
std::optional<std::vector<std::string>> list_folder(const std::string& folder, bool& unanswered) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        unanswered = !names_nothing(errno);
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    if (!complete) {
        unanswered = true;
        return std::nullopt;
    }
    return names;
}

// Among the entries of `folder`, the name equal to `component` without regard
// to case; the smallest such name when several differ only in case.
std::optional<std::string> find_folded(const std::string& folder, const std::string& component, bool& unanswered) {
    const auto names = list_folder(folder, unanswered);
    if (!names) return std::nullopt;
    std::optional<std::string> found;
    for (const std::string& name : *names) {
        if (equal_fold_case(name, component) && (!found || name < *found)) found = name;
    }
    return found;
}

// Turns a Windows-form path into the path of the existing file or folder it
// names, or of the one to create. Components past the first missing one are
// kept as written. nullopt for a drive without a mapping. `unanswered` is
// set when a folder on the way could not be listed for another reason than
// not being there.
std::optional<std::string> resolve(const std::string& windows_path, bool& unanswered) {
    std::string path = windows_path;
    std::replace(path.begin(), path.end(), '\\', '/');

    std::string resolved;
    std::size_t rest = 0;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        const std::string variable =
            std::string("POCKET_DRIVE_") + static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        const char* root = std::getenv(variable.c_str());
        if (root == nullptr || *root == '\0') return std::nullopt;
        resolved = root;
        if (resolved.back() != '/') resolved += '/';
        rest = 2;
    } else if (!path.empty() && path[0] == '/') {
        resolved = "/";
        rest = 1;
    }

    bool resolving = true;
    bool first = true;
    while (rest <= path.size()) {
        std::size_t end = path.find('/', rest);
        if (end == std::string::npos) end = path.size();
        const std::string component = path.substr(rest, end - rest);
        rest = end + 1;
        if (component.empty()) continue;
        if (!first && resolved.back() != '/') resolved += '/';
        first = false;
        if (resolving && component != "." && component != ".." && !exists_exactly(resolved + component)) {
            if (auto folded = find_folded(resolved, component, unanswered)) {
                resolved += *folded;
                continue;
            }
            resolving = false;
        }
        resolved += component;
    }
    if (!path.empty() && path.back() == '/' && (resolved.empty() || resolved.back() != '/')) resolved += '/';
    if (resolved.empty()) resolved = ".";
    return resolved;
}

std::optional<std::string> resolve(const std::string& windows_path) {
    bool unanswered = false;
    return resolve(windows_path, unanswered);
}

bool has_wildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

bool writes(const char* mode) {
    const std::string m = mode;
    return m.find_first_of("wa+") != std::string::npos;
}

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
        const auto native = resolve(path);
        if (!native) {
            errno = ENOENT;
            return nullptr;
        }
        struct stat info;
        if (::stat(native->c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode) || (writes(mode) && (info.st_mode & 0222) == 0)) {
                errno = EACCES;
                return nullptr;
            }
        }
        return std::fopen(native->c_str(), mode);
    }

    SearchStart find_first(const std::string& pattern) override {
        std::size_t cut = pattern.find_last_of("\\/");
        std::string folder = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
        std::string name = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
        if (cut == std::string::npos && pattern.size() >= 2 && pattern[1] == ':') {
            folder = pattern.substr(0, 2);
            name = pattern.substr(2);
        }
        if (name.empty() || name == "." || name == "..") return {};

        bool unanswered = false;
        std::vector<std::string> matches;
        if (!has_wildcard(name)) {
            const auto native = resolve(folder + name, unanswered);
            if (unanswered) return {nullptr, true};
            if (!native) return {};
            struct stat info;
            if (::lstat(native->c_str(), &info) != 0) return {nullptr, !names_nothing(errno)};
            const std::size_t slash = native->find_last_of('/');
            matches.push_back(slash == std::string::npos ? *native : native->substr(slash + 1));
        } else {
            const auto native_folder = resolve(folder.empty() ? "." : folder, unanswered);
            if (unanswered) return {nullptr, true};
            if (!native_folder) return {};
            const auto names = list_folder(*native_folder, unanswered);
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
        const auto native = resolve(path);
        struct stat info;
        return native && ::stat(native->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    bool create_folder(const std::string& path) override {
        const auto native = resolve(path);
        return native && ::mkdir(native->c_str(), 0777) == 0;
    }

    bool delete_folder(const std::string& path) override {
        const auto native = resolve(path);
        return native && ::rmdir(native->c_str()) == 0;
    }

    bool delete_file(const std::string& path) override {
        const auto native = resolve(path);
        struct stat info;
        if (!native || ::lstat(native->c_str(), &info) != 0) return false;
        if (S_ISDIR(info.st_mode) || (info.st_mode & 0222) == 0) return false;
        return ::unlink(native->c_str()) == 0;
    }

    bool rename_file(const std::string& from, const std::string& to) override {
        const auto native_from = resolve(from);
        const auto native_to = resolve(to);
        if (!native_from || !native_to) return false;
        // Windows never renames over an existing file. A second name made by
        // a link is taken only while it is free, in one step; a file system
        // without links leaves the check before the rename.
        if (::link(native_from->c_str(), native_to->c_str()) == 0) {
            ::unlink(native_from->c_str());
            return true;
        }
        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return false;
        struct stat info;
        if (::lstat(native_to->c_str(), &info) == 0) return false;
        return ::rename(native_from->c_str(), native_to->c_str()) == 0;
    }

    bool replace_file(const std::string& from, const std::string& to) override {
        const auto native_from = resolve(from);
        const auto native_to = resolve(to);
        if (!native_from || !native_to) return false;
        struct stat info;
        // Windows refuses to replace a read-only file or a folder.
        if (::lstat(native_to->c_str(), &info) == 0 && (S_ISDIR(info.st_mode) || (info.st_mode & 0222) == 0)) {
            return false;
        }
        return ::rename(native_from->c_str(), native_to->c_str()) == 0;
    }

    bool truncate_file(const std::string& path, std::int64_t length) override {
        const auto native = resolve(path);
        struct stat info;
        if (!native || ::stat(native->c_str(), &info) != 0) return false;
        if (!S_ISREG(info.st_mode) || (info.st_mode & 0222) == 0 || length > info.st_size) return false;
        return ::truncate(native->c_str(), static_cast<off_t>(length)) == 0;
    }

    std::optional<FileIdentity> file_identity(const std::string& path) override {
        const auto native = resolve(path);
        struct stat info;
        if (!native || ::stat(native->c_str(), &info) != 0) return std::nullopt;
        return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    }

    std::int64_t stream_length(std::FILE* stream) override {
        const off_t position = ::ftello(stream);
        if (position < 0 || ::fseeko(stream, 0, SEEK_END) != 0) return -1;
        const off_t length = ::ftello(stream);
        ::fseeko(stream, position, SEEK_SET);
        return length;
    }

    bool write_file(std::FILE* stream, const void* data, std::size_t size) override {
        return std::fwrite(data, 1, size, stream) == size;
    }

    bool sync_file(std::FILE* stream) override {
        return std::fflush(stream) == 0 && ::fsync(::fileno(stream)) == 0;
    }

    bool close_file(std::FILE* stream) override { return std::fclose(stream) == 0; }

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
        const auto native = resolve(path);
        return native && ::chdir(native->c_str()) == 0;
    }

    LocalTime local_time() override {
        const std::time_t now = std::time(nullptr);
        std::tm parts{};
        ::localtime_r(&now, &parts);
        return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                         parts.tm_min,         parts.tm_sec,     parts.tm_wday};
    }

    std::uint64_t steady_ms() override {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
    }

    void sleep_ms(std::uint32_t milliseconds) override {
        if (milliseconds == 0) {
            ::sched_yield();
            return;
        }
        timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
        while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }

    std::string executable_directory() override {
        std::vector<char> buffer(4096);
        ssize_t length;
        while ((length = ::readlink("/proc/self/exe", buffer.data(), buffer.size())) ==
               static_cast<ssize_t>(buffer.size())) {
            buffer.resize(buffer.size() * 2);
        }
        if (length <= 0) return ".";
        const std::string path(buffer.data(), static_cast<std::size_t>(length));
        return path.substr(0, path.find_last_of('/'));
    }

    std::unique_ptr<DynamicLibrary> load_library(const std::string& path) override {
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return nullptr;
        return std::make_unique<PosixLibrary>(handle);
    }

    void message_box(const std::string& title, const std::string& text) override {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        std::fflush(stderr);
    }

    void minimise_window(std::intptr_t) override {}
};

}  // namespace

Platform& system_platform() {
    static PosixPlatform instance;
    return instance;
}

}  // namespace pocket
