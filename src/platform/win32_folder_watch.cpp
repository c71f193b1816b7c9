// The Win32 folder watch: the system's report of files arriving in one
// folder, through ReadDirectoryChangesW.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/platform_win32.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pocket::win32 {

namespace {

// The system's report of files arriving in one folder (ReadDirectoryChangesW,
// which names each file, so that only the arrivals under the watched patterns
// count: the server's own copies, markers and deletions there never wake it),
// or, for a watch of changes, of every change under the patterns. SMB passes
// the file server's reports on, so that a handheld's change over the share
// is seen too.
// Some shares do not report changes; the watch is then refused or lost, and
// the caller waits by the clock.
class DirectoryChangesWatch final : public FolderWatch {
public:
    static std::unique_ptr<FolderWatch> open(const std::string& folder, const std::vector<std::string>& patterns,
                                             bool removals) {
        const HANDLE directory = ::CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        if (directory == INVALID_HANDLE_VALUE) return nullptr;
        const HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) {
            ::CloseHandle(directory);
            return nullptr;
        }
        auto watch = std::unique_ptr<DirectoryChangesWatch>(new DirectoryChangesWatch(directory, event, patterns, removals));
        if (!watch->ask()) return nullptr;
        return watch;
    }

    ~DirectoryChangesWatch() override {
        if (asked_) {
            ::CancelIoEx(directory_, &overlapped_);
            DWORD ignored;
            ::GetOverlappedResult(directory_, &overlapped_, &ignored, TRUE);
        }
        ::CloseHandle(event_);
        ::CloseHandle(directory_);
    }
    DirectoryChangesWatch(const DirectoryChangesWatch&) = delete;
    DirectoryChangesWatch& operator=(const DirectoryChangesWatch&) = delete;

    Wake wait(std::uint32_t milliseconds) override {
        const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
        for (;;) {
            if (!asked_ && !ask()) return Wake::lost;
            const ULONGLONG now = ::GetTickCount64();
            const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
            if (::WaitForSingleObject(event_, left) != WAIT_OBJECT_0) return Wake::timeout;
            DWORD got = 0;
            asked_ = false;
            const bool completed = ::GetOverlappedResult(directory_, &overlapped_, &got, FALSE) != 0;
            const Wake wake = watch_report(completed, completed ? ERROR_SUCCESS : ::GetLastError(), buffer_,
                                                  got, patterns_, removals_);
            if (wake == Wake::timeout) {
                if (left == 0) return wake;
                continue;
            }
            if (wake == Wake::arrival) drain();
            return wake;
        }
    }

private:
    // The system may split what happened into several reports: those that
    // are in already belong to the same wake, not to the next wait.
    void drain() {
        while (ask() && ::WaitForSingleObject(event_, 0) == WAIT_OBJECT_0) {
            DWORD got = 0;
            asked_ = false;
            if (::GetOverlappedResult(directory_, &overlapped_, &got, FALSE) == 0) return;
        }
    }

    DirectoryChangesWatch(HANDLE directory, HANDLE event, std::vector<std::string> patterns, bool removals)
        : directory_(directory), event_(event), patterns_(std::move(patterns)), removals_(removals) {}

    bool ask() {
        ::ResetEvent(event_);
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_;
        asked_ = ::ReadDirectoryChangesW(directory_, buffer_, sizeof buffer_, FALSE,
                                         FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                             FILE_NOTIFY_CHANGE_SIZE,
                                         nullptr, &overlapped_, nullptr) != 0;
        return asked_;
    }

    HANDLE directory_;
    HANDLE event_;
    std::vector<std::string> patterns_;
    bool removals_;
    OVERLAPPED overlapped_{};
    alignas(DWORD) BYTE buffer_[16384];
    bool asked_ = false;
};

}  // namespace

std::unique_ptr<FolderWatch> watch_folder(const std::string& folder, const std::vector<std::string>& patterns) {
    return DirectoryChangesWatch::open(folder, patterns, false);
}

std::unique_ptr<FolderWatch> watch_changes(const std::string& folder, const std::vector<std::string>& patterns) {
    return DirectoryChangesWatch::open(folder, patterns, true);
}

FolderWatch::Wake watch_report(bool completed, unsigned long error, const void* report, unsigned long bytes,
                               const std::vector<std::string>& patterns, bool removals) {
    // A share that saw more changes than the buffer holds completes with
    // ERROR_NOTIFY_ENUM_DIR, a local folder with no bytes: either way the
    // watch goes on, and the files are searched for.
    if (!completed) return error == ERROR_NOTIFY_ENUM_DIR ? FolderWatch::Wake::arrival : FolderWatch::Wake::lost;
    if (bytes == 0) return FolderWatch::Wake::arrival;
    const auto* records = static_cast<const BYTE*>(report);
    for (DWORD offset = 0; offset < bytes;) {
        const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(records + offset);
        if (removals || (change->Action != FILE_ACTION_REMOVED && change->Action != FILE_ACTION_RENAMED_OLD_NAME)) {
            const int wide = static_cast<int>(change->FileNameLength / sizeof(WCHAR));
            char name[MAX_PATH * 2];
            const int length =
                ::WideCharToMultiByte(CP_ACP, 0, change->FileName, wide, name, sizeof name, nullptr, nullptr);
            const std::string text(name, length > 0 ? static_cast<std::size_t>(length) : 0);
            for (const std::string& pattern : patterns) {
                if (match_wildcard(pattern, text)) return FolderWatch::Wake::arrival;
            }
        }
        if (change->NextEntryOffset == 0) break;
        offset += change->NextEntryOffset;
    }
    return FolderWatch::Wake::timeout;
}

}  // namespace pocket::win32
