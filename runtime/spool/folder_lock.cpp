/*
 * Holds an exclusive lock on a file through LockFileEx on Windows and flock elsewhere. The open
 * handle is the only record of the lock: take stores it once the lock is won, held tests it, and
 * release closes and resets it. A failed take therefore leaves the object holding nothing, even if
 * it held a lock before.
 */
#include "spool/folder_lock.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "destinations/windows_error.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace pocket::runtime {

#ifdef _WIN32

FolderLock::Taken FolderLock::take(const std::filesystem::path& path, std::string& error) {
    release();
    // Shared for reading and writing, so that the lock, not the opening, is
    // what tells the second process apart.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open " + path.string() + ": " + windows_error(::GetLastError());
        return Taken::unavailable;
    }
    // The zeroed offset and a length of 1 lock the first byte; Windows allows this beyond the end,
    // so the file can stay empty.
    OVERLAPPED whole{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        // Read before CloseHandle, which may change the last error.
        const DWORD code = ::GetLastError();
        ::CloseHandle(file);
        error = path.string() + " is locked: " + windows_error(code);
        return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? Taken::by_another : Taken::unavailable;
    }
    handle_ = file;
    return Taken::yes;
}

bool FolderLock::held() const { return handle_ != nullptr; }

// Closing the handle unlocks what it locked.
void FolderLock::release() {
    if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

#else

FolderLock::Taken FolderLock::take(const std::filesystem::path& path, std::string& error) {
    // A lock this object still held would conflict with the new descriptor, even within one
    // process.
    release();
    // Without O_CLOEXEC a program started from here would inherit the descriptor and keep the lock
    // alive after this process ends.
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return Taken::unavailable;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(file);
        error = path.string() + " is locked: " + std::strerror(code);
        return code == EWOULDBLOCK ? Taken::by_another : Taken::unavailable;
    }
    handle_ = file;
    return Taken::yes;
}

// Descriptor 0 is valid, so -1 stands for none.
bool FolderLock::held() const { return handle_ >= 0; }

// Closing the descriptor unlocks the file.
void FolderLock::release() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
}

#endif

}  // namespace pocket::runtime
