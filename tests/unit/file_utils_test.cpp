#include "shared/file_utils.h"

#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/failing_opens.h"
#include "support/file_faults.h"
#include "support/held_open.h"
#include "support/installation.h"
#include "support/temp_folder.h"
#include "support/windows_files.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::FailingOpens;
using testing::FullDisk;
using testing::Installation;
using testing::KillAfterChanges;
using testing::LingeringDeletes;
using testing::read_file;
using testing::SimulatedKill;
using testing::TempFolder;
using testing::UnansweredSearches;
using testing::write_file;

std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    return bytes;
}

TEST(FileUtils, ExistenceAndLength) {
    TempFolder folder;
    write_file(folder.path() / "Empty.dat", "");
    write_file(folder.path() / "Five.dat", "12345");
    fs::create_directory(folder.path() / "Tbl");

    EXPECT_EQ(FIL_Existe("FIVE.DAT"), 1);
    EXPECT_EQ(FIL_Existe("*.DAT"), 1);
    EXPECT_EQ(FIL_Existe("*.TRF"), 0);
    EXPECT_EQ(FIL_Existe("TBL"), 1);

    EXPECT_EQ(FIL_Len("Missing.dat"), -1);
    EXPECT_EQ(FIL_Len("empty.DAT"), 0);
    EXPECT_EQ(FIL_Len(folder.prefix() + "five.dat"), 5);
    EXPECT_EQ(FIL_Len("Tbl"), 0);  // exists, cannot be opened as a file

    // A drive is asked for, as a mapped drive whose share is gone must be.
    EXPECT_EQ(FIL_Existe_Rep("Y:"), 0);
    EXPECT_EQ(FIL_Existe_Rep("Y:\\"), 0);
    EXPECT_EQ(FIL_Existe_Rep(folder.prefix()), 1);
    EXPECT_EQ(FIL_Existe_Rep(folder.prefix() + "TBL\\"), 1);
    EXPECT_EQ(FIL_Existe_Rep(folder.prefix() + "Nowhere\\"), 0);
}

// A length the system could not give (the share went away) is not 0: an
// append measured so would be taken back to an empty file.
TEST(FileUtils, ALengthThatCannotBeReadIsNoLength) {
    TempFolder folder;
    write_file(folder.path() / "Five.dat", "12345");
    EXPECT_EQ(file_length("Five.dat"), 5);
    EXPECT_EQ(file_length("Missing.dat"), -1);
    testing::WindowsFiles files;
    files.cut_off("Five.dat");
    EXPECT_EQ(file_length("Five.dat"), std::nullopt);
}

TEST(FileUtils, CopyInTwoChunksReplacesALongerDestination) {
    TempFolder folder;
    const std::string source = pattern_bytes(copy_chunk_limit + 1000);
    write_file(folder.path() / "Big.dat", source);
    write_file(folder.path() / "Copy.dat", std::string(200000, 'x'));
    EXPECT_EQ(FIL_Cpy1("BIG.DAT", "Copy.dat"), 0);
    EXPECT_TRUE(read_file(folder.path() / "Copy.dat") == source);
}

TEST(FileUtils, CopyOutcomes) {
    TempFolder folder;
    write_file(folder.path() / "Empty.dat", "");
    write_file(folder.path() / "Old.dat", "old content");
    write_file(folder.path() / "Sub" / "Src.dat", "source");

    EXPECT_EQ(FIL_Cpy1("Missing.dat", "Dest.dat"), 1);
    EXPECT_FALSE(fs::exists(folder.path() / "Dest.dat"));

    // An empty source leaves an empty destination and reports failure.
    EXPECT_EQ(FIL_Cpy1("Empty.dat", "Old.dat"), 1);
    EXPECT_EQ(read_file(folder.path() / "Old.dat"), "");

    EXPECT_EQ(FIL_Cpy1("sub\\SRC.DAT", "Sub\\New.dat"), 0);
    EXPECT_EQ(read_file(folder.path() / "Sub" / "New.dat"), "source");

    EXPECT_EQ(FIL_Cpy1("Sub\\Src.dat", "Missing\\Dest.dat"), 1);
}

TEST(FileUtils, CopyOntoItselfChangesNothing) {
    TempFolder folder;
    write_file(folder.path() / "Param.dat", "parameters");
    const std::string same_file[] = {"PARAM.DAT", "param.dat", folder.prefix() + "Param.dat", ".\\Param.dat"};
    for (const std::string& other : same_file) {
        EXPECT_EQ(FIL_Cpy1("Param.dat", other), 0) << other;
        EXPECT_EQ(read_file(folder.path() / "Param.dat"), "parameters") << other;
    }
}

TEST(FileUtils, AppendCreatesOrExtends) {
    TempFolder folder;
    const std::string big = pattern_bytes(2 * copy_chunk_limit + 3);
    write_file(folder.path() / "Big.jdc", big);
    write_file(folder.path() / "Empty.jdc", "");

    EXPECT_EQ(FIL_Add("Big.jdc", "Day.jdc"), 0);
    EXPECT_TRUE(read_file(folder.path() / "Day.jdc") == big);
    EXPECT_EQ(FIL_Add("BIG.JDC", "day.JDC"), 0);
    EXPECT_TRUE(read_file(folder.path() / "Day.jdc") == big + big);
    EXPECT_EQ(FIL_Add("Empty.jdc", "Day.jdc"), 0);
    EXPECT_EQ(read_file(folder.path() / "Day.jdc").size(), 2 * big.size());

    EXPECT_EQ(FIL_Add("Missing.jdc", "Day.jdc"), 1);
    EXPECT_EQ(FIL_Add("Big.jdc", "Missing\\Day.jdc"), 1);
}

TEST(FileUtils, DeleteOneFile) {
    TempFolder folder;
    write_file(folder.path() / "Gone.tmp", "x");
    write_file(folder.path() / "Kept.tmp", "x");
    fs::permissions(folder.path() / "Kept.tmp", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(FIL_Des("GONE.TMP"), 0);
    EXPECT_FALSE(fs::exists(folder.path() / "Gone.tmp"));
    EXPECT_EQ(FIL_Des("Gone.tmp"), 0);
    EXPECT_EQ(FIL_Des("Kept.tmp"), 1);
    EXPECT_TRUE(fs::exists(folder.path() / "Kept.tmp"));
}

TEST(FileUtils, DeleteByPatternLeavesTheCurrentDirectory) {
    TempFolder folder;
    for (const char* name : {"a.TMP", "B.tmp", "c.txt"}) write_file(folder.path() / "Tmp" / name, "x");
    write_file(folder.path() / "d.TMP", "x");
    const auto before = platform().current_directory();

    EXPECT_EQ(FIL_DelAll(".\\Tmp", "*.TMP"), 1);
    EXPECT_EQ(platform().current_directory(), before);
    EXPECT_FALSE(fs::exists(folder.path() / "Tmp" / "a.TMP"));
    EXPECT_FALSE(fs::exists(folder.path() / "Tmp" / "B.tmp"));
    EXPECT_TRUE(fs::exists(folder.path() / "Tmp" / "c.txt"));
    EXPECT_TRUE(fs::exists(folder.path() / "d.TMP"));

    EXPECT_EQ(FIL_DelAll(folder.prefix() + "TMP\\", "*.TMP"), 0);
    EXPECT_EQ(FIL_DelAll(folder.prefix() + "Missing", "*.TMP"), 0);
    EXPECT_EQ(FIL_DelAll(folder.prefix() + "tmp", "*.TXT"), 1);
    EXPECT_FALSE(fs::exists(folder.path() / "Tmp" / "c.txt"));
    EXPECT_EQ(platform().current_directory(), before);
}

TEST(FileUtils, UnansweredSearchIsAskedAgainNeverTakenForMissing) {
    // Between two attempts the network check looks at the data directory.
    Installation installation;
    write_file(installation.server() / "Etab.DAT", "kept");
    write_file(installation.server() / "Tmp" / "a.TMP", "x");
    {
        UnansweredSearches share("ETAB.DAT", 3);
        EXPECT_EQ(FIL_Existe("ETAB.DAT"), 1);
        EXPECT_EQ(share.unanswered, 3);
    }
    {
        UnansweredSearches share("Etab.dat", 2);
        EXPECT_EQ(FIL_Len("Etab.dat"), 4);
        EXPECT_EQ(share.unanswered, 2);
    }
    {
        UnansweredSearches share("*.TMP", 2);
        EXPECT_EQ(FIL_DelAll("Tmp", "*.TMP"), 1);
        EXPECT_EQ(share.unanswered, 2);
    }
    EXPECT_FALSE(fs::exists(installation.server() / "Tmp" / "a.TMP"));
    EXPECT_EQ(read_file(installation.server() / "Etab.DAT"), "kept");
}

TEST(FileUtils, FolderTestAsksTheFolderItselfNotASearch) {
    TempFolder folder;
    fs::create_directory(folder.path() / "Data");
    // Searches that go unanswered for ever: a share root, or a parent folder
    // the user may not list, answers no search at all.
    UnansweredSearches share("", 1000000);
    EXPECT_EQ(FIL_Existe_Rep(folder.prefix() + "Data\\"), 1);
    EXPECT_EQ(FIL_Existe_Rep(folder.prefix() + "Data"), 1);
    EXPECT_EQ(FIL_Existe_Rep(folder.prefix() + "Gone\\"), 0);
    EXPECT_EQ(share.unanswered, 0);
}

// Refuses to replace the destination a number of times, as when the
// point-of-sale program or a handheld holds it open without sharing it.
class HeldDestination : public PlatformWrapper {
public:
    HeldDestination(std::string destination, int refusals)
        : PlatformWrapper(platform()), destination_(std::move(destination)), refusals_(refusals), scope_(*this) {}
    bool replace_file(const std::string& from, const std::string& to) override {
        if (refusals_ > 0 && to == destination_) {
            --refusals_;
            ++refused;
            return false;
        }
        return PlatformWrapper::replace_file(from, to);
    }
    int refused = 0;

private:
    std::string destination_;
    int refusals_;
    ScopedPlatform scope_;
};

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(FileUtils, FailedReplacementLeavesTheOldFileWhole) {
    TempFolder folder;
    const auto prepare = [&] {
        write_file(folder.path() / "Plan7.INF", "old plan");
        write_file(folder.path() / "New.INF", "new plan");
    };
    const std::set<std::string> untouched{"New.INF", "Plan7.INF"};

    prepare();
    {
        FailingOpens no_room(std::string("Plan7.INF") + pending_suffix, 1);
        EXPECT_EQ(FIL_Cpy1("New.INF", "Plan7.INF"), 1);
    }
    EXPECT_EQ(read_file(folder.path() / "Plan7.INF"), "old plan");

    prepare();
    {
        HeldDestination held("Plan7.INF", 1);
        EXPECT_EQ(FIL_Cpy1("New.INF", "Plan7.INF"), 1);
    }
    EXPECT_EQ(read_file(folder.path() / "Plan7.INF"), "old plan");
    EXPECT_EQ(names_in(folder.path()), untouched);

    for (const bool closes : {true, false}) {
        prepare();
        FullDisk disk(closes ? 3 : 100);
        disk.fail_closes = !closes;
        EXPECT_EQ(FIL_Cpy1("New.INF", "Plan7.INF"), 1);
        PendingFile file = FIL_Open_Write("Plan7.INF");
        file.write("new plan", 8);
        EXPECT_FALSE(file.close());
        EXPECT_EQ(read_file(folder.path() / "Plan7.INF"), "old plan");
        EXPECT_EQ(names_in(folder.path()), untouched);
    }

    // A stream let go without `close` leaves the destination as it was.
    prepare();
    {
        PendingFile file = FIL_Open_Write("Plan7.INF");
        file.write("new", 3);
    }
    EXPECT_EQ(read_file(folder.path() / "Plan7.INF"), "old plan");
    EXPECT_EQ(names_in(folder.path()), untouched);
}

// A program holding the destination open with delete sharing (an antivirus)
// lets a delete succeed while the name stays, and no file can be made under
// it: a delete-then-create copy would report failure and lose the file when
// that program lets go.
TEST(FileUtils, DestinationHeldWithDeleteSharingIsReplacedNotLost) {
    TempFolder folder;
    write_file(folder.path() / "Plan7.INF", "old plan");
    write_file(folder.path() / "New.INF", "new plan");
    LingeringDeletes antivirus;
    EXPECT_EQ(FIL_Cpy1("New.INF", "Plan7.INF"), 0);
    EXPECT_EQ(read_file(folder.path() / "Plan7.INF"), "new plan");
    write_whole_file("Plan7.INF", "newer", 5);
    EXPECT_EQ(read_file(folder.path() / "Plan7.INF"), "newer");
    EXPECT_EQ(antivirus.lingering(), 0u);
}

#if defined(_WIN32)
// The same with a real holder sharing deletes. Whether the system lets the
// file be replaced while it is held (Windows 10 may, older systems and wine
// refuse), the file is never lost: the copy is in place, or the old file is
// still there once the holder lets go, and the next copy puts it in place.
TEST(FileUtils, DestinationHeldOpenIsNeverLost) {
    TempFolder folder;
    write_file(folder.path() / "Plan7.INF", "old plan");
    write_file(folder.path() / "New.INF", "new plan");
    testing::HeldOpen handheld((folder.path() / "Plan7.INF").string());
    ASSERT_TRUE(handheld.holds());
    const int copied_while_held = FIL_Cpy1("New.INF", "Plan7.INF");
    handheld.release();
    EXPECT_EQ(read_file(folder.path() / "Plan7.INF"), copied_while_held == 0 ? "new plan" : "old plan");
    EXPECT_EQ(FIL_Cpy1("New.INF", "Plan7.INF"), 0);
    EXPECT_EQ(read_file(folder.path() / "Plan7.INF"), "new plan");
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"New.INF", "Plan7.INF"}));
}
#endif

TEST(FileUtils, WriteWaitsWhileTheDestinationIsHeld) {
    // Between two attempts the network check looks at the data directory.
    Installation installation;
    write_file(installation.server() / "999.JTN", "old");
    HeldDestination held("999.JTN", 3);
    write_marker_file("999.JTN");
    EXPECT_EQ(held.refused, 3);
    EXPECT_EQ(read_file(installation.server() / "999.JTN"), "JETON");
    EXPECT_EQ(names_in(installation.server()), (std::set<std::string>{"999.JTN", "Data Dir", "Param.dat"}));
}

// Another program makes the file between the server's test and its creation.
class MadeMeanwhile : public PlatformWrapper {
public:
    MadeMeanwhile(fs::path file) : PlatformWrapper(platform()), file_(std::move(file)), scope_(*this) {}
    bool rename_file(const std::string& from, const std::string& to) override {
        testing::write_file(file_, "theirs");
        return PlatformWrapper::rename_file(from, to);
    }

private:
    fs::path file_;
    ScopedPlatform scope_;
};

TEST(FileUtils, MissingFileIsMadeButNeverOverAnotherOne) {
    TempFolder folder;
    EXPECT_TRUE(create_missing_file("Num_Poste.pkt", "\x01\0\0\0", 4));
    EXPECT_EQ(read_file(folder.path() / "Num_Poste.pkt"), std::string("\x01\0\0\0", 4));
    EXPECT_FALSE(create_missing_file("NUM_POSTE.PKT", "\x05\0\0\0", 4));
    {
        MadeMeanwhile other(folder.path() / "Etab.DAT");
        EXPECT_FALSE(create_missing_file("Etab.DAT", "defaults", 8));
    }
    EXPECT_EQ(read_file(folder.path() / "Etab.DAT"), "theirs");
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"Etab.DAT", "Num_Poste.pkt"}));
}

// Runs `work` killed at its k-th change, for every k, each time on the old
// file: the destination is always the old file whole, the new one whole or,
// for a file made only where none was, missing. The next run of the work
// puts the new file in place and leaves nothing else behind.
void check_kills(TempFolder& folder, const std::string& old_bytes, const std::string& new_bytes,
                 const std::function<void()>& work) {
    const fs::path destination = folder.path() / "Plan7.INF";
    for (int k = 1;; ++k) {
        fs::remove(destination);
        if (!old_bytes.empty()) write_file(destination, old_bytes);
        bool finished = false;
        {
            KillAfterChanges kill(k);
            try {
                work();
                finished = true;
            } catch (const SimulatedKill&) {
            }
        }
        const std::string left = read_file(destination);
        EXPECT_TRUE(left == old_bytes || left == new_bytes)
            << "kill at change " << k << ": " << left.size() << " bytes";
        if (!finished) work();
        EXPECT_TRUE(read_file(destination) == new_bytes) << k;
        EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"New.INF", "Plan7.INF"})) << k;
        if (finished) break;
    }
}

TEST(FileUtils, KillAtAnyChangeLeavesAWholeFile) {
    TempFolder folder;
    const std::string old_bytes(copy_chunk_limit + 5, 'o');
    const std::string new_bytes = pattern_bytes(copy_chunk_limit + 1000);
    write_file(folder.path() / "New.INF", new_bytes);
    check_kills(folder, old_bytes, new_bytes, [] { FIL_Cpy1("New.INF", "Plan7.INF"); });
    check_kills(folder, old_bytes, new_bytes,
                [&] { write_whole_file("Plan7.INF", new_bytes.data(), new_bytes.size()); });
    check_kills(folder, "", new_bytes, [&] { create_missing_file("Plan7.INF", new_bytes.data(), new_bytes.size()); });
}

}  // namespace
}  // namespace pocket
