// Win32 implementation: the paths go to the system as they are; Windows itself
// separates folders at `\` and `/`, ignores case, knows drive letters and the
// read-only attribute.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"
#include "platform/platform_win32.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace pocket {

namespace {

bool is_dot_entry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A read-only file or a folder, checked here as well as by the system: a
// process with the rights to override the attribute (wine run as root does)
// would otherwise change the file.
bool refuses_change(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
}

bool writes(const char* mode) {
    const std::string m = mode;
    return m.find_first_of("wa+") != std::string::npos;
}

// The name part of a search pattern: what follows the last separator, or the
// drive of a path like "C:*.TRF".
std::string name_part(const std::string& pattern) {
    const std::size_t cut = pattern.find_last_of("\\/");
    if (cut != std::string::npos) return pattern.substr(cut + 1);
    if (pattern.size() >= 2 && pattern[1] == ':') return pattern.substr(2);
    return pattern;
}

// Windows matches a wildcard against the generated 8.3 name as well, so that
// "*.TRF" finds "D.TRFX" (short name "D~1.TRF") on a volume that keeps short
// names. A match must hold for the name itself; without a wildcard the name
// is taken as the system resolves it, as when opening the file.
bool wanted(const std::string& wildcard, const char* name) {
    if (is_dot_entry(name)) return false;
    return wildcard.empty() || match_wildcard(wildcard, name);
}

// Answers of a search that mean nothing of that name is there. Any other
// (ERROR_ACCESS_DENIED, ERROR_NETNAME_DELETED, ERROR_BAD_NETPATH,
// ERROR_UNEXP_NET_ERR, ERROR_SEM_TIMEOUT...) leaves the question open: a share
// that stops answering for a moment must not make a file look missing.
bool names_nothing(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_NO_MORE_FILES:
        case ERROR_DIRECTORY:             // a folder of the path is a file
        case ERROR_INVALID_NAME:          // a name no file can have
        case ERROR_FILENAME_EXCED_RANGE:  // a path longer than the system takes
            return true;
        default:
            return false;
    }
}

// A share root (\\server\share) without its final separator, which
// GetFileAttributes may refuse with ERROR_BAD_NETPATH.
bool is_bare_share_root(const std::string& path) {
    if (path.size() < 5 || !is_separator(path[0]) || !is_separator(path[1])) return false;
    const std::size_t server_end = path.find_first_of("\\/", 2);
    if (server_end == std::string::npos || server_end == 2) return false;
    const std::size_t share_end = path.find_first_of("\\/", server_end + 1);
    return share_end == std::string::npos && server_end + 1 < path.size();
}

// An open that keeps other programs out: `share` says which opens of
// theirs it still lets through, and a file another program holds open in a
// way this open excludes answers `held` (ERROR_SHARING_VIOLATION). The handle
// becomes a stream to read.
GuardedOpen guarded_open(const std::string& path, DWORD access, DWORD share) {
    const HANDLE file =
        ::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        switch (::GetLastError()) {
            case ERROR_SHARING_VIOLATION: return {nullptr, OpenAnswer::held};
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND: return {nullptr, OpenAnswer::missing};
            default: return {nullptr, OpenAnswer::failed};
        }
    }
    const int descriptor = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        ::CloseHandle(file);
        return {nullptr, OpenAnswer::failed};
    }
    std::FILE* stream = ::_fdopen(descriptor, "rb");
    if (stream == nullptr) {
        ::_close(descriptor);
        return {nullptr, OpenAnswer::failed};
    }
    return {stream, OpenAnswer::opened};
}

HANDLE handle_of(std::FILE* stream) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))); }

class Win32Library final : public DynamicLibrary {
public:
    explicit Win32Library(HMODULE module) : module_(module) {}
    ~Win32Library() override { ::FreeLibrary(module_); }
    Win32Library(const Win32Library&) = delete;
    Win32Library& operator=(const Win32Library&) = delete;

    void* bind(const char* name) override {
        // The caller turns the address back into the function type it knows.
        static_assert(sizeof(FARPROC) == sizeof(void*));
        return std::bit_cast<void*>(::GetProcAddress(module_, name));
    }

private:
    HMODULE module_;
};

class Win32Platform final : public Platform {
public:
    std::FILE* open_file(const std::string& path, const char* mode) override {
        // A folder never gives a stream. The read-only attribute is checked
        // here as well: a process with the rights to override it (wine run
        // as root does) would otherwise write the file.
        const DWORD attributes = ::GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
             (writes(mode) && (attributes & FILE_ATTRIBUTE_READONLY) != 0))) {
            errno = EACCES;
            return nullptr;
        }
        return std::fopen(path.c_str(), mode);
    }

    SearchStart find_first(const std::string& pattern) override {
        std::string wildcard = name_part(pattern);
        // A folder path with its final separator names no file.
        if (wildcard.empty()) return {};
        if (wildcard.find_first_of("*?") == std::string::npos) wildcard.clear();
        WIN32_FIND_DATAA found;
        const HANDLE handle = ::FindFirstFileA(pattern.c_str(), &found);
        if (handle == INVALID_HANDLE_VALUE) return {nullptr, !names_nothing(::GetLastError())};
        // The whole listing now: a share that drops half way shows as a
        // failed search, never as a short listing.
        std::vector<std::string> names;
        do {
            if (wanted(wildcard, found.cFileName)) names.emplace_back(found.cFileName);
        } while (::FindNextFileA(handle, &found));
        const DWORD ended = ::GetLastError();
        ::FindClose(handle);
        if (ended != ERROR_NO_MORE_FILES) return {nullptr, true};
        return {listed_search(std::move(names)), false};
    }

    bool folder_exists(const std::string& path) override {
        // "Z:" alone names the drive's current folder, not its root.
        const bool bare_drive = path.size() == 2 && path[1] == ':';
        const std::string asked = is_bare_share_root(path) || bare_drive ? path + "\\" : path;
        const DWORD attributes = ::GetFileAttributesA(asked.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }

    bool create_folder(const std::string& path) override { return ::CreateDirectoryA(path.c_str(), nullptr) != 0; }

    bool delete_folder(const std::string& path) override { return ::RemoveDirectoryA(path.c_str()) != 0; }

    bool delete_file(const std::string& path) override { return ::DeleteFileA(path.c_str()) != 0; }

    bool rename_file(const std::string& from, const std::string& to) override {
        // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
        return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    }

    bool replace_file(const std::string& from, const std::string& to) override {
        if (refuses_change(to)) return false;
        return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }

    bool truncate_file(const std::string& path, std::int64_t length) override {
        if (refuses_change(path)) return false;
        const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        LARGE_INTEGER size;
        LARGE_INTEGER position;
        position.QuadPart = length;
        const bool cut = ::GetFileSizeEx(file, &size) != 0 && length <= size.QuadPart &&
                         ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0 && ::SetEndOfFile(file) != 0 &&
                         ::FlushFileBuffers(file) != 0;
        return ::CloseHandle(file) != 0 && cut;
    }

    // NTFS keeps a folder's entries in its own log, and a program without
    // administrator rights has no call to push that log to the disk; the
    // renames are made write-through instead.
    bool sync_folder(const std::string&) override { return true; }

    std::optional<FileStamp> file_stamp(const std::string& path) override {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
        return FileStamp{static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                                   data.nFileSizeLow),
                         (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                             data.ftLastWriteTime.dwLowDateTime};
    }

    std::optional<FileIdentity> file_identity(const std::string& path) override {
        // Backup semantics let the handle stand on a folder as well.
        const HANDLE file = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return std::nullopt;
        // The 128-bit file id is unique on ReFS too, where the 64-bit index
        // is not; older systems and some servers answer only the index.
        std::optional<FileIdentity> identity;
        FILE_ID_INFO id;
        BY_HANDLE_FILE_INFORMATION information;
        if (::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) != 0) {
            std::uint64_t low = 0, high = 0;
            std::memcpy(&low, id.FileId.Identifier, sizeof low);
            std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
            identity = FileIdentity{id.VolumeSerialNumber, low, high};
        } else if (::GetFileInformationByHandle(file, &information) != 0) {
            identity = FileIdentity{information.dwVolumeSerialNumber,
                                    (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                                        information.nFileIndexLow,
                                    0};
        }
        ::CloseHandle(file);
        return identity;
    }

    std::int64_t stream_length(std::FILE* stream) override {
        const __int64 position = ::_ftelli64(stream);
        if (position < 0 || ::_fseeki64(stream, 0, SEEK_END) != 0) return -1;
        const __int64 length = ::_ftelli64(stream);
        ::_fseeki64(stream, position, SEEK_SET);
        return length;
    }

    std::size_t read_file(std::FILE* stream, void* data, std::size_t size) override {
        return std::fread(data, 1, size, stream);
    }

    bool write_file(std::FILE* stream, const void* data, std::size_t size) override {
        return std::fwrite(data, 1, size, stream) == size;
    }

    bool write_pieces(std::FILE* stream, std::span<const FilePiece> pieces) override {
        return std::fflush(stream) == 0 && win32::write_pieces(handle_of(stream), pieces);
    }

    bool sync_file(std::FILE* stream) override {
        if (std::fflush(stream) != 0) return false;
        if (::FlushFileBuffers(handle_of(stream))) return true;
        if (!win32::flush_not_offered(::GetLastError())) return false;
        platform_note("the file system offers no flush (a network redirector): the close hands the bytes over");
        return true;
    }

    bool close_file(std::FILE* stream) override { return std::fclose(stream) == 0; }

    GuardedOpen open_for_taking(const std::string& path) override {
        // DELETE access lets the delete go through this handle, so that it
        // is never another file of the name that goes.
        return guarded_open(path, GENERIC_READ | DELETE, FILE_SHARE_READ);
    }

    bool delete_taken(std::FILE* stream, const std::string&) override {
        FILE_DISPOSITION_INFO disposition{TRUE};
        return ::SetFileInformationByHandle(handle_of(stream), FileDispositionInfo, &disposition,
                                            sizeof disposition) != 0;
    }

    GuardedOpen hold_file(const std::string& path) override { return guarded_open(path, GENERIC_READ, 0); }
    GuardedOpen open_to_look(const std::string& path) override {
        return guarded_open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    }

    std::size_t longest_path() override { return MAX_PATH - 1; }

    std::optional<std::string> current_directory() override {
        // The size asked for includes the terminating zero; the length given
        // back does not. The folder may change between the two calls.
        DWORD size = ::GetCurrentDirectoryA(0, nullptr);
        while (size != 0) {
            std::vector<char> buffer(size);
            const DWORD length = ::GetCurrentDirectoryA(size, buffer.data());
            if (length == 0) break;
            if (length < size) return std::string(buffer.data(), length);
            size = length;
        }
        return std::nullopt;
    }

    bool set_current_directory(const std::string& path) override {
        return ::SetCurrentDirectoryA(path.c_str()) != 0;
    }

    LocalTime local_time() override {
        SYSTEMTIME now;
        ::GetLocalTime(&now);
        return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wDayOfWeek};
    }

    std::uint64_t steady_ms() override { return ::GetTickCount64(); }

    void sleep_ms(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }

    std::string executable_directory() override {
        // A name that fills the buffer may have been cut short.
        std::vector<char> buffer(MAX_PATH);
        DWORD length;
        while ((length = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()))) ==
               buffer.size()) {
            buffer.resize(buffer.size() * 2);
        }
        if (length == 0) return ".";
        const std::string path(buffer.data(), length);
        const std::size_t cut = path.find_last_of("\\/");
        return cut == std::string::npos ? "." : path.substr(0, cut);
    }

    std::unique_ptr<DynamicLibrary> load_library(const std::string& path) override {
        const HMODULE module = ::LoadLibraryA(path.c_str());
        if (module == nullptr) return nullptr;
        return std::make_unique<Win32Library>(module);
    }

    bool attended() override { return win32::station_is_attended(); }

    void message_box(const std::string& title, const std::string& text) override {
        if (attended()) {
            ::MessageBoxA(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONSTOP);
            return;
        }
        // A box on a desktop nobody sees would wait for ever: a service
        // manager reads the standard error instead.
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        std::fflush(stderr);
        platform_note("message box shown to nobody, answered OK: " + title + ": " + text);
    }

    std::unique_ptr<FolderWatch> watch_folder(const std::string& folder,
                                              const std::vector<std::string>& patterns) override {
        return win32::watch_folder(folder, patterns);
    }

    std::unique_ptr<FolderWatch> watch_changes(const std::string& folder,
                                               const std::vector<std::string>& patterns) override {
        return win32::watch_changes(folder, patterns);
    }

    void minimise_window(std::intptr_t handle) override {
        ::ShowWindow(reinterpret_cast<HWND>(handle), SW_MINIMIZE);
    }
};

}  // namespace

namespace win32 {

bool flush_not_offered(unsigned long error) { return error == ERROR_INVALID_FUNCTION; }

bool station_is_attended() {
    DWORD session = 0;
    if (::ProcessIdToSessionId(::GetCurrentProcessId(), &session) && session == 0) return false;
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    // A station that cannot be asked is taken as one with someone at it,
    // as the system would show the windows there.
    const HWINSTA station = ::GetProcessWindowStation();
    if (station == nullptr || !::GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
        return true;
    }
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace win32

Platform& system_platform() {
    static Win32Platform instance;
    return instance;
}

}  // namespace pocket
