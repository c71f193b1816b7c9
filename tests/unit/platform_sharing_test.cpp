// Opens that keep other programs out, and the answers of a real Windows
// installation that wine does not give: a redirector without a flush, a
// folder watch that overflows on a share, a service's window station.
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/platform_win32.h"
#endif

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

std::string read_all(std::FILE* stream) {
    std::string content;
    char buffer[64];
    std::size_t got;
    while ((got = platform().read_file(stream, buffer, sizeof buffer)) > 0) content.append(buffer, got);
    return content;
}

TEST(Taking, ReadsTheFileAndDeletesItThroughTheSameOpen) {
    TempFolder folder;
    EXPECT_EQ(platform().open_for_taking("0012AB.TRF").answer, OpenAnswer::missing);
    write_file(folder.path() / "0012AB.TRF", "transfer");
    const GuardedOpen taken = platform().open_for_taking("0012ab.trf");
    ASSERT_EQ(taken.answer, OpenAnswer::opened);
    EXPECT_EQ(read_all(taken.stream), "transfer");
    EXPECT_TRUE(platform().delete_taken(taken.stream, "0012AB.TRF"));
    EXPECT_TRUE(platform().close_file(taken.stream));
    EXPECT_FALSE(fs::exists(folder.path() / "0012AB.TRF"));
}

// A handheld that puts its next transfer under the name while the first is
// read: Windows refuses it the name until the first is closed; POSIX gives
// it the name, and the delete then leaves the new transfer alone.
TEST(Taking, NeverDeletesAnotherFileOfTheName) {
    TempFolder folder;
    write_file(folder.path() / "0012AB.TRF", "first");
    const GuardedOpen taken = platform().open_for_taking("0012AB.TRF");
    ASSERT_EQ(taken.answer, OpenAnswer::opened);
    write_file(folder.path() / "next.tmp", "second");
    std::error_code refused;
    fs::rename(folder.path() / "next.tmp", folder.path() / "0012AB.TRF", refused);
    const bool deleted = platform().delete_taken(taken.stream, "0012AB.TRF");
    platform().close_file(taken.stream);
    if (refused) {
        EXPECT_TRUE(deleted);
        EXPECT_FALSE(fs::exists(folder.path() / "0012AB.TRF"));
    } else {
        EXPECT_FALSE(deleted);
        EXPECT_EQ(read_file(folder.path() / "0012AB.TRF"), "second");
    }
}

TEST(Taking, ReadOnlyFileIsNotDeleted) {
    TempFolder folder;
    write_file(folder.path() / "0012AB.TRF", "transfer");
    fs::permissions(folder.path() / "0012AB.TRF", fs::perms::owner_write | fs::perms::group_write |
                    fs::perms::others_write, fs::perm_options::remove);
    const GuardedOpen taken = platform().open_for_taking("0012AB.TRF");
    ASSERT_EQ(taken.answer, OpenAnswer::opened);
    EXPECT_FALSE(platform().delete_taken(taken.stream, "0012AB.TRF"));
    platform().close_file(taken.stream);
    EXPECT_TRUE(fs::exists(folder.path() / "0012AB.TRF"));
    fs::permissions(folder.path() / "0012AB.TRF", fs::perms::owner_write, fs::perm_options::add);
}

#if defined(_WIN32)
HANDLE open_with(const fs::path& path, DWORD access, DWORD share) {
    return ::CreateFileA(path.string().c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
}

// A writer that shares reads (a handheld writing over SMB, a copy in
// progress) keeps the transfer from being taken; once it is taken, no writer
// gets in until it is closed.
TEST(Taking, WriterAndTakerKeepEachOtherOut) {
    TempFolder folder;
    write_file(folder.path() / "0012AB.TRF", "part");
    const HANDLE writer = open_with(folder.path() / "0012AB.TRF", GENERIC_WRITE, FILE_SHARE_READ);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform().open_for_taking("0012AB.TRF").answer, OpenAnswer::held);
    ::CloseHandle(writer);

    const GuardedOpen taken = platform().open_for_taking("0012AB.TRF");
    ASSERT_EQ(taken.answer, OpenAnswer::opened);
    const HANDLE late = open_with(folder.path() / "0012AB.TRF", GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    EXPECT_EQ(late, INVALID_HANDLE_VALUE);
    if (late != INVALID_HANDLE_VALUE) ::CloseHandle(late);
    platform().close_file(taken.stream);
}

// A file held keeps every other open out, a second hold included, yet its
// identity can still be read.
// The status page reads a print job's text while the spool moves the job
// to done. (A file being read may still refuse to be replaced: Windows
// replaces no file that is open, whatever it shares.)
TEST(Looking, AFileBeingReadIsMovedAllTheSame) {
    TempFolder folder;
    write_file(folder.path() / "00000001.job", "job");
    const GuardedOpen job = platform().open_to_look("00000001.job");
    ASSERT_EQ(job.answer, OpenAnswer::opened);
    EXPECT_TRUE(platform().rename_file("00000001.job", "done.job"));
    EXPECT_EQ(read_all(job.stream), "job");
    platform().close_file(job.stream);
    EXPECT_EQ(read_file(folder.path() / "done.job"), "job");
    EXPECT_EQ(platform().open_to_look("missing.job").answer, OpenAnswer::missing);
}

TEST(Holding, KeepsEveryOtherOpenOut) {
    TempFolder folder;
    write_file(folder.path() / "Mouchard.txt", "JETON");
    const GuardedOpen held = platform().hold_file("Mouchard.txt");
    ASSERT_EQ(held.answer, OpenAnswer::opened);
    EXPECT_EQ(platform().hold_file("Mouchard.txt").answer, OpenAnswer::held);
    EXPECT_EQ(platform().open_file("Mouchard.txt", "rb"), nullptr);
    EXPECT_FALSE(platform().delete_file("Mouchard.txt"));
    EXPECT_TRUE(platform().file_identity("Mouchard.txt").has_value());
    platform().close_file(held.stream);
    EXPECT_TRUE(platform().delete_file("Mouchard.txt"));
}

TEST(Win32Answers, FlushThatARedirectorDoesNotOfferCountsAsDone) {
    EXPECT_TRUE(win32::flush_not_offered(ERROR_INVALID_FUNCTION));
    for (DWORD error : {ERROR_DISK_FULL, ERROR_NETNAME_DELETED, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE}) {
        EXPECT_FALSE(win32::flush_not_offered(error)) << error;
    }
}

// Notification records as ReadDirectoryChangesW lays them out.
std::vector<DWORD> report(const std::vector<std::pair<DWORD, std::wstring>>& changes) {
    std::vector<DWORD> words;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto& [action, name] = changes[i];
        const std::size_t bytes = (offsetof(FILE_NOTIFY_INFORMATION, FileName) + name.size() * sizeof(WCHAR) + 3) / 4 * 4;
        const std::size_t at = words.size();
        words.resize(at + bytes / 4, 0);
        auto* record = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(words.data() + at);
        record->NextEntryOffset = i + 1 < changes.size() ? static_cast<DWORD>(bytes) : 0;
        record->Action = action;
        record->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
        std::memcpy(record->FileName, name.data(), name.size() * sizeof(WCHAR));
    }
    return words;
}

TEST(Win32Answers, WatchReportsArrivalsOverflowsAndLosses) {
    using Wake = FolderWatch::Wake;
    const std::vector<std::string> patterns = {"*.TRF", "*.CXN"};
    const auto wake_for = [&](const std::vector<std::pair<DWORD, std::wstring>>& changes) {
        const std::vector<DWORD> records = report(changes);
        return win32::watch_report(true, ERROR_SUCCESS, records.data(),
                                   static_cast<unsigned long>(records.size() * sizeof(DWORD)), patterns);
    };
    EXPECT_EQ(wake_for({{FILE_ACTION_ADDED, L"0012AB.TRF"}}), Wake::arrival);
    EXPECT_EQ(wake_for({{FILE_ACTION_MODIFIED, L"0012AB.INF"}, {FILE_ACTION_RENAMED_NEW_NAME, L"0012ab.cxn"}}),
              Wake::arrival);
    EXPECT_EQ(wake_for({{FILE_ACTION_REMOVED, L"0012AB.TRF"}, {FILE_ACTION_ADDED, L"0012AB.SORT"}}),
              Wake::timeout);
    // More changes than the buffer holds: the share says so, a local folder
    // gives no bytes; the watch goes on and the folder is searched.
    EXPECT_EQ(win32::watch_report(false, ERROR_NOTIFY_ENUM_DIR, nullptr, 0, patterns), Wake::arrival);
    EXPECT_EQ(win32::watch_report(true, ERROR_SUCCESS, nullptr, 0, patterns), Wake::arrival);
    for (DWORD error : {ERROR_NETNAME_DELETED, ERROR_ACCESS_DENIED, ERROR_OPERATION_ABORTED}) {
        EXPECT_EQ(win32::watch_report(false, error, nullptr, 0, patterns), Wake::lost) << error;
    }
}

// A watch of changes counts a copy a handheld deleted or renamed away.
TEST(Win32Answers, WatchOfChangesReportsRemovals) {
    using Wake = FolderWatch::Wake;
    const std::vector<std::string> patterns = {"*.INF", "*.NO"};
    const auto wake_for = [&](DWORD action, const std::wstring& name) {
        const std::vector<DWORD> records = report({{action, name}});
        return win32::watch_report(true, ERROR_SUCCESS, records.data(),
                                   static_cast<unsigned long>(records.size() * sizeof(DWORD)), patterns, true);
    };
    EXPECT_EQ(wake_for(FILE_ACTION_REMOVED, L"0012AB.INF"), Wake::arrival);
    EXPECT_EQ(wake_for(FILE_ACTION_RENAMED_OLD_NAME, L"0012ab.no"), Wake::arrival);
    EXPECT_EQ(wake_for(FILE_ACTION_MODIFIED, L"0012AB.INF"), Wake::arrival);
    EXPECT_EQ(wake_for(FILE_ACTION_REMOVED, L"0012AB.TRF"), Wake::timeout);
}

// A window station without a visible desktop, as a service has: nobody is
// there to answer a message box.
TEST(Win32Answers, StationWithoutAVisibleDesktopIsUnattended) {
    EXPECT_TRUE(win32::station_is_attended());
    const HWINSTA interactive = ::GetProcessWindowStation();
    const HWINSTA hidden = ::CreateWindowStationA("PocketServerTests", 0, WINSTA_ALL_ACCESS, nullptr);
    ASSERT_NE(hidden, nullptr);
    ASSERT_TRUE(::SetProcessWindowStation(hidden));
    EXPECT_FALSE(win32::station_is_attended());
    ::SetProcessWindowStation(interactive);
    ::CloseWindowStation(hidden);
    EXPECT_TRUE(win32::station_is_attended());
}
#endif

}  // namespace
}  // namespace pocket
