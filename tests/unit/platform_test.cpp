/*
 * Checks the platform layer against real files, folders and environment variables. Apart from the
 * clock and wildcard tests, each test makes a TempFolder, which also becomes the current
 * directory, so bare relative names and paths built on its prefix lead to the same place. A test
 * usually prepares files with write_file or std::filesystem, acts through platform(), then looks
 * at the result from the other side, so that a mistake in the platform cannot hide itself. The
 * current directory and the environment belong to the whole process, so a test that changes them
 * further sets them back. The PosixPlatform tests are built only outside Windows.
 */
#include "platform/platform.h"

#include <filesystem>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// The names a search lists; a search the system did not answer fails the test.
std::vector<std::string> search_all(const std::string& pattern) {
    // A null search without the failed flag means that nothing matched, and gives an empty list.
    // The two outcomes are kept apart so that a test expecting no names cannot pass because the
    // system refused the question.
    std::vector<std::string> names;
    SearchStart start = platform().find_first(pattern);
    EXPECT_FALSE(start.failed) << pattern;
    auto search = std::move(start.search);
    if (!search) return names;
    // The search already stands on its first name when it is handed over, so the name is taken
    // before next() is called; a plain while loop on next() would lose that first name.
    do {
        names.push_back(search->name());
    } while (search->next());
    return names;
}

std::string read_through_platform(const std::string& path) {
    std::FILE* file = platform().open_file(path, "rb");
    // The marker tells a file that cannot be opened from an empty one, which gives an empty
    // string.
    if (file == nullptr) return "<missing>";
    std::string content;
    char buffer[256];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
    std::fclose(file);
    return content;
}

// On disk the file is tbl/PLAN7.INF. Folder and name are both asked for in other cases, with
// either slash, through the full prefix and from the current directory, so matching only the last
// component would not be enough.
TEST(Platform, ResolvesEveryComponentWithoutRegardToCase) {
    TempFolder folder;
    write_file(folder.path() / "tbl" / "PLAN7.INF", "plan");
    EXPECT_EQ(read_through_platform(folder.prefix() + "TBL\\Plan7.inf"), "plan");
    EXPECT_EQ(read_through_platform("Tbl\\plan7.INF"), "plan");
    EXPECT_EQ(read_through_platform("tbl/Plan7.Inf"), "plan");
    EXPECT_TRUE(platform().folder_exists(folder.prefix() + "TBL"));
    EXPECT_EQ(read_through_platform("TBL\\PLAN8.INF"), "<missing>");
}

// On a file system that tells cases apart, a plain open of SUB\DATA.txt for writing would fail or
// make a second file beside the first. The write must land in Data.TXT, which keeps its spelling
// on disk.
TEST(Platform, CreatingInAnotherCaseWritesTheExistingFile) {
    TempFolder folder;
    write_file(folder.path() / "Sub" / "Data.TXT", "old");
    std::FILE* file = platform().open_file("SUB\\DATA.txt", "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("new", file);
    std::fclose(file);
    // Comparing the whole list, not just looking for one name, shows that no second file was made
    // under the spelling that was asked for.
    EXPECT_EQ(search_all("sub\\*"), std::vector<std::string>{"Data.TXT"});
    EXPECT_EQ(read_file(folder.path() / "Sub" / "Data.TXT"), "new");
    EXPECT_FALSE(platform().create_folder("sub"));
}

// A pattern must cover the whole name: *.TR finds E.TR but not A.TRF, and *.TRF leaves out D.TRFX,
// which Windows itself may list because of its short 8.3 names. A search for * also lists folders,
// but not the entries . and .. themselves.
TEST(Platform, WildcardsMatchWithoutRegardToCase) {
    struct Case {
        const char* pattern;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"*.TRF", {"A.TRF", "b.trf", "0012AB.Trf"}},
        {"?.TRF", {"A.TRF", "b.trf"}},
        {"*.trf", {"A.TRF", "b.trf", "0012AB.Trf"}},
        {"*.TR", {"E.TR"}},
        {"*.TR?", {"A.TRF", "b.trf", "0012AB.Trf"}},
        {"0012*", {"0012AB.Trf"}},
        {"*", {"A.TRF", "b.trf", "0012AB.Trf", "C.TXT", "D.TRFX", "E.TR", "Folder"}},
        {"c.txt", {"C.TXT"}},
        {"*.NOC", {}},
    };
    TempFolder folder;
    for (const char* name : {"A.TRF", "b.trf", "0012AB.Trf", "C.TXT", "D.TRFX", "E.TR"}) {
        write_file(folder.path() / name, "x");
    }
    fs::create_directory(folder.path() / "Folder");
    for (const Case& c : cases) {
        const auto found = search_all(folder.prefix() + c.pattern);
        // The order of a listing is up to the system, so names are compared as a set. A set
        // swallows duplicates, hence the separate check of the count below.
        EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), c.expected) << c.pattern;
        EXPECT_EQ(found.size(), c.expected.size()) << c.pattern;
    }
}

TEST(Platform, SearchGivesNamesInTheSystemsOrder) {
    TempFolder folder;
    // 7919 leaves 919 when divided by 1000, and 919 shares no factor with 1000, so the 40 numbers
    // are all different: 0, 919, 838 and so on. They are made out of sequence, so a search that
    // sorted its names would be likely to differ from the system's own order.
    for (int i = 0; i < 40; ++i) write_file(folder.path() / ("F" + std::to_string(i * 7919 % 1000) + ".TRF"), "x");
    std::vector<std::string> system_order;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        system_order.push_back(entry.path().filename().string());
    }
    // Every file here ends in .TRF, so the pattern drops nothing and the two lists can be compared
    // name by name, order included.
    EXPECT_EQ(search_all(folder.prefix() + "*.trf"), system_order);
}

TEST(Platform, SearchOfAMissingFolderOrAnEmptyNameFindsNothing) {
    TempFolder folder;
    write_file(folder.path() / "File.txt", "x");
    fs::create_directory(folder.path() / "Empty");
    // Each names nothing, and the system says so: none is a failed search.
    for (const char* pattern : {"Missing\\*.TRF", "Missing\\ETAB.DAT", "Empty\\", "Empty\\*", "Empty\\PLAN7.INF",
                                "File.txt\\*.TRF", "File.txt\\PLAN7.INF"}) {
        // The patterns cover a missing parent, an empty folder, an empty last name and a file used
        // as if it were a folder. search_all also checks the failed flag, so an empty list alone
        // does not pass.
        EXPECT_TRUE(search_all(pattern).empty()) << pattern;
    }
}

TEST(Platform, CurrentDirectoryIsSetAndRestored) {
    TempFolder folder;
    fs::create_directory(folder.path() / "Inner");
    const auto before = platform().current_directory();
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(platform().set_current_directory("INNER"));
    // Both paths are compared as places on disk, not as text, since the system may spell the
    // directory differently from the test, for example through a symbolic link.
    EXPECT_TRUE(fs::equivalent(fs::path(*platform().current_directory()), folder.path() / "Inner"));
    // A refused change must leave the current directory alone. The saved one is then set again,
    // and comes back spelled exactly as it was first reported.
    EXPECT_FALSE(platform().set_current_directory("Nowhere"));
    ASSERT_TRUE(platform().set_current_directory(*before));
    EXPECT_EQ(platform().current_directory(), before);
}

// POSIX lets a file be deleted whenever its folder is writable, whatever the file's own
// permissions, so the platform has to look at the write permission itself to refuse as Windows
// does. The three write modes are tried because each opens differently: r+b keeps the content, wb
// cuts it and ab appends.
TEST(Platform, ReadOnlyFileCanBeReadButNotWrittenOrDeleted) {
    TempFolder folder;
    write_file(folder.path() / "Locked.lgn", "text");
    fs::permissions(folder.path() / "Locked.lgn", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(read_through_platform("LOCKED.LGN"), "text");
    EXPECT_EQ(platform().open_file("Locked.lgn", "r+b"), nullptr);
    EXPECT_EQ(platform().open_file("Locked.lgn", "wb"), nullptr);
    EXPECT_EQ(platform().open_file("Locked.lgn", "ab"), nullptr);
    EXPECT_FALSE(platform().delete_file("Locked.lgn"));
    EXPECT_TRUE(fs::exists(folder.path() / "Locked.lgn"));
}

// A plain POSIX rename silently replaces an existing target. Here the target also differs in case
// from the file on disk, so the platform must find Etab.DAT behind ETAB.DAT before it can refuse.
TEST(Platform, RenameNeverTakesTheNameOfAnotherFile) {
    TempFolder folder;
    write_file(folder.path() / "Etab.DAT", "theirs");
    write_file(folder.path() / "Etab.DAT.~new", "defaults");
    EXPECT_FALSE(platform().rename_file("Etab.DAT.~new", "ETAB.DAT"));
    EXPECT_EQ(read_file(folder.path() / "Etab.DAT"), "theirs");
    // The refused rename left its source in place, so the same file can still be moved to a free
    // name.
    EXPECT_TRUE(platform().rename_file("Etab.DAT.~new", "Other.DAT"));
    EXPECT_EQ(read_file(folder.path() / "Other.DAT"), "defaults");
    EXPECT_FALSE(fs::exists(folder.path() / "Etab.DAT.~new"));
}

TEST(Platform, ReplaceTakesTheTargetsPlaceButNotAReadOnlyFileOrAFolder) {
    TempFolder folder;
    write_file(folder.path() / "Plan7.inf", "old plan");
    write_file(folder.path() / "Plan7.new", "new plan");
    EXPECT_TRUE(platform().replace_file("Plan7.new", "PLAN7.INF"));
    // The pattern would list Plan7.new as well, so a single name proves both that the source is
    // gone and that the target kept its own spelling, not the PLAN7.INF of the call.
    EXPECT_EQ(search_all("Plan7.*"), std::vector<std::string>{"Plan7.inf"});
    EXPECT_EQ(read_file(folder.path() / "Plan7.inf"), "new plan");

    write_file(folder.path() / "Fresh.new", "fresh");
    // With no target in the way, replacing acts as a plain rename.
    EXPECT_TRUE(platform().replace_file("Fresh.new", "Fresh.inf"));
    EXPECT_EQ(read_file(folder.path() / "Fresh.inf"), "fresh");

    write_file(folder.path() / "Locked.inf", "kept");
    fs::permissions(folder.path() / "Locked.inf", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    write_file(folder.path() / "Other.new", "other");
    // Other.new is refused twice, first by a read-only file and then by a folder. Its content is
    // read at the end, because a failed replace must not cost the caller the new data.
    EXPECT_FALSE(platform().replace_file("Other.new", "Locked.inf"));
    EXPECT_EQ(read_file(folder.path() / "Locked.inf"), "kept");
    fs::create_directory(folder.path() / "Made");
    EXPECT_FALSE(platform().replace_file("Other.new", "Made"));
    EXPECT_EQ(read_file(folder.path() / "Other.new"), "other");
}

TEST(Platform, TruncateCutsAFileBackButNeverLengthensIt) {
    TempFolder folder;
    write_file(folder.path() / "Day.LGN", "0123456789");
    EXPECT_TRUE(platform().truncate_file("DAY.lgn", 4));
    EXPECT_EQ(read_file(folder.path() / "Day.LGN"), "0123");
    // The file is 4 bytes long by now, so asking for 5 would lengthen it; the call answers false
    // and the content stays 0123. A missing file is refused even for length 0, and is not created.
    EXPECT_FALSE(platform().truncate_file("Day.LGN", 5));
    EXPECT_EQ(read_file(folder.path() / "Day.LGN"), "0123");
    EXPECT_FALSE(platform().truncate_file("Missing.LGN", 0));
}

TEST(Platform, WritesAndClosesReportWhatTheSystemTook) {
    TempFolder folder;
    std::FILE* file = platform().open_file("Written.dat", "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(platform().write_file(file, "JETON", 5));
    EXPECT_TRUE(platform().sync_file(file));
    EXPECT_TRUE(platform().close_file(file));
    EXPECT_EQ(read_file(folder.path() / "Written.dat"), "JETON");
}

// More pieces than are sent at once, one of them past the end; the bytes
// between the pieces stay as they were.
TEST(Platform, PiecesAreWrittenAtTheirPlaces) {
    TempFolder folder;
    std::string expected(4 * 300, '.');
    write_file(folder.path() / "Pieces.dat", expected);
    // The pieces hold bare pointers into these strings, so all the texts are made before the first
    // piece. Adding more afterwards could move the strings and leave the pointers dangling.
    std::vector<std::string> texts;
    for (int i = 0; i < 150; ++i) texts.push_back(std::to_string(1000 + i));
    std::vector<FilePiece> pieces;
    for (int i = 0; i < 150; ++i) {
        // The file is 300 slots of 4 bytes. Since 7 shares no factor with 300, the 150 slots are
        // all different, yet not in rising order: i = 1 gives offset 28, i = 42 gives 1176 and i =
        // 43 wraps round to 4. The other 150 slots keep their dots.
        const std::int64_t offset = (i * 7 % 300) * 4;
        pieces.push_back({offset, texts[i].data(), texts[i].size()});
        expected.replace(static_cast<std::size_t>(offset), 4, texts[i]);
    }
    // The offset is taken before expected grows, so the piece starts at 1200, right at the end of
    // the file, and makes it 1203 bytes long.
    pieces.push_back({static_cast<std::int64_t>(expected.size()), "end", 3});
    expected += "end";

    std::FILE* file = platform().open_file("PIECES.DAT", "r+b");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(platform().write_pieces(file, pieces));
    EXPECT_TRUE(platform().sync_file(file));
    EXPECT_TRUE(platform().close_file(file));
    EXPECT_EQ(read_file(folder.path() / "Pieces.dat"), expected);

    // A stream opened to read writes nothing.
    file = platform().open_file("PIECES.DAT", "rb");
    ASSERT_NE(file, nullptr);
    const std::vector<FilePiece> refused{{0, "XXXX", 4}, {40, "YYYY", 4}};
    EXPECT_FALSE(platform().write_pieces(file, refused));
    platform().close_file(file);
    EXPECT_EQ(read_file(folder.path() / "Pieces.dat"), expected);
}

// create_folder makes one level only and answers false for a folder that exists in any case;
// deleting something already gone is false too. Files and folders are not interchangeable:
// delete_file refuses a folder, and so does open_file, although some POSIX systems let fopen open
// a directory for reading.
TEST(Platform, FoldersAndDeletion) {
    TempFolder folder;
    EXPECT_FALSE(platform().folder_exists("Made"));
    EXPECT_TRUE(platform().create_folder("Made"));
    EXPECT_TRUE(platform().folder_exists("MADE\\"));
    EXPECT_FALSE(platform().create_folder("made"));
    EXPECT_FALSE(platform().create_folder("No\\Parent"));
    EXPECT_TRUE(platform().create_folder("Made\\Gone"));
    EXPECT_TRUE(platform().delete_folder("made\\GONE"));
    EXPECT_FALSE(platform().delete_folder("Made\\Gone"));
    EXPECT_FALSE(platform().delete_file("Made"));
    write_file(folder.path() / "Made" / "x.tmp", "x");
    EXPECT_TRUE(platform().delete_file("made\\X.TMP"));
    EXPECT_FALSE(platform().delete_file("made\\X.TMP"));
    EXPECT_EQ(platform().open_file("Made", "rb"), nullptr);
}

TEST(Platform, FileIdentityFollowsTheFileNotThePath) {
    TempFolder folder;
    write_file(folder.path() / "A.DAT", "a");
    write_file(folder.path() / "B.DAT", "b");
    // The value is only compared, never looked into: equal for one file reached by different
    // paths, different for two files, and empty when there is nothing at the path.
    const auto a = platform().file_identity("A.DAT");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(platform().file_identity(folder.prefix() + "a.dat"), a);
    EXPECT_EQ(platform().file_identity(".\\A.DAT"), a);
    EXPECT_NE(platform().file_identity("B.DAT"), a);
    EXPECT_FALSE(platform().file_identity("C.DAT").has_value());
    fs::create_directory(folder.path() / "Sub");
    const auto sub = platform().file_identity("Sub");
    ASSERT_TRUE(sub.has_value());
    EXPECT_EQ(platform().file_identity("SUB\\"), sub);
    EXPECT_NE(sub, a);
}

TEST(Platform, StreamLengthKeepsThePosition) {
    TempFolder folder;
    // 70000 is more than 65535, so a length squeezed into 16 bits would show.
    write_file(folder.path() / "L.BIN", std::string(70000, 'z'));
    std::FILE* file = platform().open_file("L.BIN", "rb");
    ASSERT_NE(file, nullptr);
    // The position is moved off the start first, because a length found by seeking to the end and
    // then rewinding would go unnoticed at position 0.
    std::fseek(file, 5, SEEK_SET);
    EXPECT_EQ(platform().stream_length(file), 70000);
    EXPECT_EQ(std::ftell(file), 5);
    std::fclose(file);
}

TEST(Platform, LongPathsUpToTheSystemsLimit) {
    TempFolder folder;
    std::string path = folder.prefix();
    // The 40 characters held back leave room for the file names added below. Where the system
    // allows it, 400 goes beyond the classic Windows limit of 260.
    const std::size_t length = std::min<std::size_t>(400, platform().longest_path() - 40);
    for (int i = 0; path.size() < length; ++i) {
        // Each full level adds 25 characters and a separator while the number has one digit;
        // substr cuts the last name so that the path stops at the wanted length. The folders are
        // made one by one because create_folder does not make missing parents.
        path += ("Folder-with-a-long-name-" + std::to_string(i)).substr(0, length - path.size());
        ASSERT_TRUE(platform().create_folder(path)) << path.size();
        path += "\\";
    }
    std::FILE* file = platform().open_file(path + "Plan7.inf", "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("plan", file);
    std::fclose(file);
    EXPECT_EQ(read_through_platform(path + "PLAN7.INF"), "plan");
    EXPECT_EQ(search_all(path + "*.INF"), std::vector<std::string>{"Plan7.inf"});
    EXPECT_TRUE(platform().folder_exists(path));
    EXPECT_TRUE(platform().file_identity(path + "plan7.inf").has_value());
    EXPECT_TRUE(platform().rename_file(path + "Plan7.inf", path + "Plan8.inf"));
    EXPECT_TRUE(platform().delete_file(path + "Plan8.inf"));
    EXPECT_TRUE(search_all(path + "*").empty());
    // Beyond the limit nothing can be: the system says so, it is no failure.
    EXPECT_TRUE(search_all(path + std::string(platform().longest_path(), 'N')).empty());
}

TEST(Platform, ClockAndSleep) {
    const LocalTime now = platform().local_time();
    EXPECT_GE(now.year, 2000);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.weekday >= 0 && now.weekday <= 6);
    platform().sleep_ms(0);
    platform().sleep_ms(1);
}

TEST(Platform, ExecutableDirectoryHoldsTheRunningTests) {
    TempFolder folder;  // another current directory
    const std::string directory = platform().executable_directory();
    ASSERT_FALSE(directory.empty());
    // The directory comes without a trailing separator, so callers add their own, as the search
    // below does.
    EXPECT_FALSE(is_separator(directory.back())) << directory;
    EXPECT_TRUE(platform().folder_exists(directory)) << directory;
    EXPECT_FALSE(search_all(directory + "\\pocket_tests*").empty()) << directory;
}

TEST(Platform, MissingLibraryDoesNotLoad) {
    TempFolder folder;
    EXPECT_EQ(platform().load_library((folder.path() / "no-such-runtime.lib").string()), nullptr);
}

TEST(Platform, StampChangesWithTheSizeOrTheLastWrite) {
    TempFolder folder;
    EXPECT_EQ(platform().file_stamp("0012AB.TRF"), std::nullopt);
    write_file(folder.path() / "0012AB.TRF", "abc");
    const auto first = platform().file_stamp("0012ab.trf");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size, 3);
    EXPECT_EQ(platform().file_stamp("0012AB.TRF"), first);
    // The size goes from 3 to 6, so the change shows even if both writes fall within one tick of
    // the file system's clock.
    write_file(folder.path() / "0012AB.TRF", "abcdef");
    EXPECT_EQ(platform().file_stamp("0012AB.TRF")->size, 6);
}

// A watch wakes for the names of its patterns only, whoever makes them, and
// never for a deletion.
TEST(Platform, WatchWakesOnArrivalsUnderItsPatterns) {
    TempFolder folder;
    fs::create_directory(folder.path() / "Exchange");
    write_file(folder.path() / "Exchange" / "OLD.TRF", "x");
    auto watch = platform().watch_folder(folder.prefix() + "EXCHANGE", {"*.TRF", "*.CXN"});
    if (!watch) GTEST_SKIP() << "this system cannot watch the folder";

    // OLD.TRF was there before the watch began, so it is no arrival; a wait of 0 only asks and
    // does not block.
    EXPECT_EQ(watch->wait(0), FolderWatch::Wake::timeout);
    // Neither event may wake the watch: the new name fits no pattern, and the one that does fit is
    // deleted, not made. The wait of 200 gives a late report time to show up.
    write_file(folder.path() / "Exchange" / "0012AB.INF", "a copy");
    fs::remove(folder.path() / "Exchange" / "OLD.TRF");
    EXPECT_EQ(watch->wait(200), FolderWatch::Wake::timeout);

    std::thread handheld([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        write_file(folder.path() / "Exchange" / "0012ab.cxn", "");
    });
    // The long limit is only reached on failure, as the wait ends with the arrival. This is an
    // EXPECT and not an ASSERT so that join is still reached; destroying a thread that was not
    // joined ends the program.
    EXPECT_EQ(watch->wait(60000), FolderWatch::Wake::arrival);
    handheld.join();

    // The file is written under a name the watch ignores and then renamed, so the rename alone has
    // to count as an arrival.
    write_file(folder.path() / "Exchange" / "0012AB.part", "transfer");
    fs::rename(folder.path() / "Exchange" / "0012AB.part", folder.path() / "Exchange" / "0012AB.TRF");
    EXPECT_EQ(watch->wait(60000), FolderWatch::Wake::arrival);
}

// A watch of changes wakes for a name of its patterns made, written, cut,
// renamed away or deleted, and for no other name.
TEST(Platform, WatchOfChangesWakesOnRemovalsToo) {
    TempFolder folder;
    const fs::path exchange = folder.path() / "Exchange";
    fs::create_directory(exchange);
    write_file(exchange / "0012AB.INF", "a copy");
    write_file(exchange / "0034CD.INF", "a copy");
    write_file(exchange / "0056EF.INF", "a copy");
    auto watch = platform().watch_changes(folder.prefix() + "EXCHANGE", {"*.INF", "*.NO"});
    if (!watch) GTEST_SKIP() << "this system cannot watch the folder";

    EXPECT_EQ(watch->wait(0), FolderWatch::Wake::timeout);
    // Neither name fits: a pattern covers the whole name, so 0012AB.INF.~new is not taken for
    // *.INF although it contains .INF.
    write_file(exchange / "0012AB.TRF", "transfer");
    write_file(exchange / "0012AB.INF.~new", "a copy being written");
    EXPECT_EQ(watch->wait(200), FolderWatch::Wake::timeout);

    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"deleted", [&] { fs::remove(exchange / "0012AB.INF"); }},
        {"renamed away", [&] { fs::rename(exchange / "0034CD.INF", exchange / "0034CD.OLD"); }},
        {"cut", [&] { fs::resize_file(exchange / "0056EF.INF", 0); }},
        {"made", [&] { write_file(exchange / "0012ab.no", "JETON"); }},
    };
    for (const auto& [what, change] : changes) {
        // Changes are made one at a time, each on a file of its own. The loop after the check
        // empties the watch until 100 ms pass quietly; otherwise a late report of one change could
        // be counted as the wake for the next.
        change();
        EXPECT_EQ(watch->wait(60000), FolderWatch::Wake::arrival) << what;
        // Windows may report one change in parts, a moment apart.
        while (watch->wait(100) == FolderWatch::Wake::arrival) {
        }
    }
}

// A star may stand for nothing at all, while a question mark needs exactly one character. Text
// after the last star must reach the end of the name, which is why aXXbYY fails for want of its c.
TEST(Wildcard, MatchesStarAndQuestionMark) {
    EXPECT_TRUE(match_wildcard("*", ""));
    EXPECT_TRUE(match_wildcard("*.JTN", "999.jtn"));
    EXPECT_TRUE(match_wildcard("a*b*c", "aXXbYYc"));
    EXPECT_FALSE(match_wildcard("a*b*c", "aXXbYY"));
    EXPECT_FALSE(match_wildcard("?", ""));
    EXPECT_FALSE(match_wildcard("*.NO", "X.NOC"));
    EXPECT_TRUE(equal_fold_case("Plan7.INF", "PLAN7.inf"));
    EXPECT_FALSE(equal_fold_case("\xe9", "\xc9"));  // only A to Z fold
}

#ifndef _WIN32
// A backslash is an ordinary character in a POSIX file name but a separator to the platform.
// Listed as it stands, this name would be read back as a file in the parent folder, so the search
// leaves it out.
TEST(PosixPlatform, NameHoldingABackslashIsNeverListed) {
    TempFolder folder;
    write_file(folder.path() / "..\\evil.TRF", "x");
    write_file(folder.path() / "good.TRF", "x");
    EXPECT_EQ(search_all("*.TRF"), std::vector<std::string>{"good.TRF"});
}

// Folders found once are remembered; one removed and made again under
// another case is found all the same, and names made by other programs
// meanwhile, in any case, are seen at once.
TEST(PosixPlatform, RememberedFoldersAndListingsNeverHideAChange) {
    TempFolder folder;
    const std::string root = folder.prefix();
    write_file(folder.path() / "Data" / "Plan7.inf", "first");
    // These first calls, a hit, a miss and a listing, give the platform something to remember
    // before the folder changes behind its back.
    EXPECT_EQ(read_through_platform(root + "DATA\\PLAN7.INF"), "first");
    EXPECT_EQ(read_through_platform(root + "DATA\\missing.inf"), "<missing>");
    EXPECT_EQ(search_all(root + "Data\\*.INF"), std::vector<std::string>{"Plan7.inf"});

    write_file(folder.path() / "Data" / "OTHER.inf", "made elsewhere");
    EXPECT_EQ(read_through_platform(root + "data\\other.INF"), "made elsewhere");
    EXPECT_EQ(search_all(root + "Data\\*.INF").size(), 2u);

    fs::remove_all(folder.path() / "Data");
    // The folder comes back as DATA, so a remembered path to Data leads nowhere on a file system
    // that tells cases apart, and the lookup has to start afresh.
    write_file(folder.path() / "DATA" / "PLAN7.INF", "second");
    EXPECT_EQ(read_through_platform(root + "Data\\Plan7.inf"), "second");
    EXPECT_EQ(search_all(root + "data\\*.inf"), std::vector<std::string>{"PLAN7.INF"});
    EXPECT_TRUE(platform().folder_exists(root + "Data"));
    fs::remove_all(folder.path() / "DATA");
    EXPECT_FALSE(platform().folder_exists(root + "Data"));
    EXPECT_EQ(read_through_platform(root + "Data\\Plan7.inf"), "<missing>");
}

TEST(PosixPlatform, DrivePathsResolveThroughTheEnvironment) {
    TempFolder folder;
    write_file(folder.path() / "Pos" / "ETAB.DAT", "etab");
    ::unsetenv("POCKET_DRIVE_Q");
    // Without the variable the drive does not exist: the search finds nothing, but does not count
    // as failed. The lookups after it is set show that this miss was not remembered.
    EXPECT_TRUE(search_all("Q:\\POS\\ETAB.DAT").empty());
    EXPECT_FALSE(platform().folder_exists("Q:\\"));
    ::setenv("POCKET_DRIVE_Q", folder.path().c_str(), 1);
    EXPECT_EQ(read_through_platform("Q:\\POS\\etab.dat"), "etab");
    // A small drive letter uses the same variable, whose name ends in the capital.
    EXPECT_EQ(read_through_platform("q:\\Pos\\ETAB.DAT"), "etab");
    EXPECT_TRUE(platform().folder_exists("Q:\\pos\\"));
    ::unsetenv("POCKET_DRIVE_Q");
}
#endif

}  // namespace
}  // namespace pocket
