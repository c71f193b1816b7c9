#include "handheld/archive.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "handheld/intake.h"
#include "handheld/settling.h"
#include "installation/parameter_file.h"
#include "platform/platform.h"
#include "support/fake_runtime.h"
#include "support/file_faults.h"
#include "support/held_open.h"
#include "support/installation.h"
#include "support/table_records.h"
#include "support/windows_files.h"
#include "tables/table_files.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::Installation;
using testing::read_file;
using testing::write_file;

// One entry as the format lays it out.
std::string entry(const std::string& name, const std::string& content) {
    return name + '\0' + std::to_string(content.size()) + '\0' + content;
}

std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 253) & 0xFF);
    return bytes;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
    return names;
}

// Every file under a folder, by its path.
std::set<fs::path> files_under(const fs::path& folder) {
    std::set<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) files.insert(item.path());
    }
    return files;
}

// A steady clock the test sets, no pause before unpacking, and faults to
// inject into opening the transfer and moving it (to another volume).
class TransferPlatform : public PlatformWrapper {
public:
    TransferPlatform() : PlatformWrapper(platform()), scope_(*this) {}

    std::uint64_t steady_ms() override { return now_ms; }
    void sleep_ms(std::uint32_t) override {}
    GuardedOpen open_for_taking(const std::string& path) override {
        return refuse_transfer ? GuardedOpen{} : PlatformWrapper::open_for_taking(path);
    }
    bool rename_file(const std::string& from, const std::string& to) override {
        return !(refuse_moves && from.ends_with(".TRF")) && PlatformWrapper::rename_file(from, to);
    }
    std::size_t longest_path() override { return longest != 0 ? longest : PlatformWrapper::longest_path(); }

    std::uint64_t now_ms = 5000000;
    std::size_t longest = 0;
    bool refuse_transfer = false;
    bool refuse_moves = false;

private:
    ScopedPlatform scope_;
};

// A handheld's transfer selected by the intake, its folder made.
class Archive : public ::testing::Test {
protected:
    Archive() {
        fs::create_directories(handheld());
    }
    void TearDown() override {
        // A transfer that has vanished is forgotten.
        fs::remove(transfer());
        EXPECT_FALSE(transfer_is_waiting("0012AB.TRF"));
    }

    fs::path exchange() const { return installation_.data() / "_Receive_Pocket"; }
    fs::path handheld() const { return exchange() / "0012AB"; }
    fs::path transfer() const { return exchange() / "0012AB.TRF"; }
    fs::path rejected() const { return installation_.server() / "Rejected" / "0012AB"; }
    void drop(const std::string& bytes) const { write_file(transfer(), bytes); }
    std::set<std::string> received() const { return names_in(handheld()); }
    void clear_received() const {
        fs::remove_all(handheld());
        fs::create_directory(handheld());
    }

    Installation installation_;
    TransferPlatform platform_;
    HandheldFiles files_{"0012AB", "0012AB.TRF"};
};

TEST_F(Archive, PackWritesTheDocumentedBytesAndAppends) {
    write_file(exchange() / "Data" / "A.TIC", "abc");
    write_file(exchange() / "MNU" / "M.car", "");
    const std::string example("\x41\x2E\x54\x49\x43\x00\x33\x00\x61\x62\x63", 11);

    Pack("A.TIC", 0);
    EXPECT_EQ(read_file(exchange() / "DAT.SND"), example);
    Pack("a.tic", 0);
    EXPECT_EQ(read_file(exchange() / "DAT.SND"), example + entry("a.tic", "abc"));

    Pack("Missing.car", 1);
    EXPECT_FALSE(fs::exists(exchange() / "CARTES.SND"));
    Pack("M.car", 1);
    EXPECT_EQ(read_file(exchange() / "CARTES.SND"), std::string("M.car\0" "0\0", 8));
}

TEST_F(Archive, PackAllPacksTheMatchingFiles) {
    write_file(exchange() / "MNU" / "a.car", "first");
    write_file(exchange() / "MNU" / "b.car", "second");
    write_file(exchange() / "MNU" / "c.mnu", "other");

    EXPECT_EQ(Pack_All("_Receive_Pocket\\MNU\\*.typ", 1), 0);
    EXPECT_FALSE(fs::exists(exchange() / "CARTES.SND"));
    EXPECT_EQ(Pack_All("_Receive_Pocket\\MNU\\*.CAR", 1), 1);
    const std::string packed = read_file(exchange() / "CARTES.SND");
    const std::string a = entry("a.car", "first"), b = entry("b.car", "second");
    EXPECT_TRUE(packed == a + b || packed == b + a);
}

TEST_F(Archive, PackedFilesUnpackAsTheyWere) {
    const std::string big = pattern_bytes(3 * archive_chunk_size + 17);
    write_file(exchange() / "Data" / "Big.JDC", big);
    write_file(exchange() / "Data" / "Empty.INF", "");
    Pack("Big.JDC", 0);
    Pack("Empty.INF", 0);  // a zero-length last entry
    fs::copy_file(exchange() / "DAT.SND", transfer());

    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_TRUE(read_file(handheld() / "Big.JDC") == big);
    EXPECT_TRUE(fs::exists(handheld() / "Empty.INF"));
    EXPECT_EQ(fs::file_size(handheld() / "Empty.INF"), 0u);
    EXPECT_FALSE(fs::exists(transfer()));
}

TEST_F(Archive, UnpacksACompleteTransferAndDeletesIt) {
#if !defined(_WIN32)
    platform_.longest = 4095;  // a system that takes long paths
#endif
    // The longest name a folder entry takes, or what the system's longest
    // path leaves for it.
    const std::size_t room = platform().longest_path() - files_.folder().size() - 1;
    const std::size_t name_length = std::min<std::size_t>(255, room);
    const std::string long_name = std::string(name_length - 4, 'N') + ".TIC";
    drop(entry("A.TIC", "abc") + entry(long_name, "long") + entry("A.TIC", "later") + entry("Z.INF", ""));
    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_EQ(received(), (std::set<std::string>{"A.TIC", long_name, "Z.INF"}));
    EXPECT_EQ(read_file(handheld() / "A.TIC"), "later");
    EXPECT_EQ(read_file(handheld() / long_name), "long");
    EXPECT_FALSE(fs::exists(transfer()));
    EXPECT_FALSE(fs::exists(installation_.server() / "Rejected"));
}

// A handheld's files take effect in the order they arrived: a table's reset
// or record kept back from an earlier transfer is superseded by the newer
// file the next transfer brings for the same table. Applied after it, the
// reset would delete the new guests' table file.
TEST_F(Archive, ANewerFileOfATableSupersedesTheOneKeptBack) {
    Table closed = testing::table("T5");
    closed.set_number(Table::Statut, -1);
    write_file(handheld() / "3-1-12.RAZ", "");
    write_file(handheld() / "3-1-13.RAZ", "");
    write_file(handheld() / "T5.INF", testing::plan_bytes({testing::table("T5")}));
    write_file(handheld() / "T6.INF", testing::plan_bytes({testing::table("T6")}));
    drop(entry("3-1-12.TAB", "new guests") + entry("U.INF", testing::plan_bytes({closed})));
    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_EQ(received(), (std::set<std::string>{"3-1-12.TAB", "3-1-13.RAZ", "T6.INF", "U.INF"}));

    Maj_Table(files_, "*.TAB");
    RAZ_Table(files_, "*.RAZ");
    EXPECT_EQ(read_file(installation_.data() / "TBL" / "PT3-1" / "12.TAB"), "new guests");
}

TEST_F(Archive, NothingToUnpack) {
    EXPECT_EQ(UnPack(files_), 0);

    drop("");
    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_TRUE(received().empty());
    EXPECT_FALSE(fs::exists(transfer()));
}

TEST_F(Archive, UnsafeNamesAreReadPastAndTheTransferKeptAside) {
    const std::string unsafe[] = {"..\\X.TIC", "../X.TIC", "sub\\X.TIC", "sub/X.TIC", "\\X.TIC", "/X.TIC",
                                  "C:X.TIC", "C:\\X.TIC", ".", "..", "", "CON", "con.tic", "Prn.txt",
                                  "AUX", "NUL .TIC", "COM1", "com9.log", "LPT1.TIC", "lpt9", "LPT0", "COM\xB9",
                                  "CONOUT$", "A<B", "A>B", "A\"B", "A|B", "A?B", "A*B", "A\tB", "A\x1F",
                                  "TRAIL.", "TRAIL ", "X.TIC:stream"};
    const std::set<fs::path> before = files_under(installation_.server());
    for (const std::string& name : unsafe) {
        SCOPED_TRACE("name \"" + name + "\"");
        drop(entry(name, "evil") + entry("OK.TIC", "fine"));
        EXPECT_EQ(UnPack(files_), 1);
        EXPECT_EQ(received(), std::set<std::string>{"OK.TIC"});
        EXPECT_EQ(read_file(handheld() / "OK.TIC"), "fine");
        std::set<fs::path> expected = before;
        expected.insert(handheld() / "OK.TIC");
        expected.insert(rejected() / "0012AB.TRF");
        expected.insert(installation_.server() / "Rejected" / "REASONS.TXT");
        EXPECT_EQ(files_under(installation_.server()), expected);
        EXPECT_FALSE(fs::exists(transfer()));
        clear_received();
        fs::remove_all(installation_.server() / "Rejected");
    }
}

TEST_F(Archive, NameTooLongForTheSystemIsReadPast) {
    const std::string name(200, 'N');
    platform_.longest = handheld().string().size() + 100;
    drop(entry(name, "too long") + entry("OK.TIC", "fine"));
    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_EQ(received(), std::set<std::string>{"OK.TIC"});
    EXPECT_TRUE(fs::exists(rejected() / "0012AB.TRF"));
}

TEST_F(Archive, NamesNearTheUnsafeOnesAreWritten) {
    const std::string safe[] = {"CONSOLE.TIC", "COM10.TIC", "LPT.TIC", "NULL", "AUXI.INF",
                                "A B.TIC",     ".hidden",   "x..y", " lead", "\xE9t\xE9.TIC"};
    for (const std::string& name : safe) {
        SCOPED_TRACE("name \"" + name + "\"");
        drop(entry(name, "kept"));
        EXPECT_EQ(UnPack(files_), 1);
        EXPECT_EQ(read_file(handheld() / name), "kept");
        clear_received();
    }
}

TEST_F(Archive, TruncatedTransferWaitsThenIsRejectedWithItsWholeEntries) {
    const std::string first = entry("A.TIC", "abc");
    const std::string whole = first + entry("B.TIC", "0123456789");
    int rejections = 0;
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        if (cut == first.size()) continue;  // ends on an entry: complete
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::string part = whole.substr(0, cut);
        drop(part);

        EXPECT_EQ(UnPack(files_), 1);
        EXPECT_TRUE(received().empty());
        EXPECT_TRUE(fs::exists(transfer()));
        EXPECT_TRUE(transfer_is_waiting("0012AB.TRF"));

        platform_.now_ms += transfer_settle_ms - 1;
        EXPECT_TRUE(transfer_is_waiting("0012ab.trf"));
        EXPECT_EQ(UnPack(files_), 1);
        EXPECT_TRUE(received().empty());

        platform_.now_ms += 1;
        EXPECT_FALSE(transfer_is_waiting("0012AB.TRF"));
        EXPECT_EQ(UnPack(files_), 1);
        EXPECT_EQ(received(), cut > first.size() ? std::set<std::string>{"A.TIC"} : std::set<std::string>{});
        EXPECT_FALSE(fs::exists(transfer()));
        EXPECT_FALSE(transfer_is_waiting("0012AB.TRF"));
        // An earlier rejected transfer of the same name is kept beside it.
        const std::string kept = rejections == 0 ? "0012AB.TRF" : "0012AB.TRF." + std::to_string(rejections);
        EXPECT_TRUE(read_file(rejected() / kept) == part);
        ++rejections;
        EXPECT_EQ(names_in(rejected()).size(), static_cast<std::size_t>(rejections));
        clear_received();
    }
}

TEST_F(Archive, GrowingTransferIsNotRejected) {
    const std::string whole = entry("A.TIC", "abc") + entry("B.TIC", std::string(5000, 'b'));
    drop(whole.substr(0, 100));
    EXPECT_EQ(UnPack(files_), 1);

    platform_.now_ms += 20000;
    drop(whole.substr(0, 3000));
    EXPECT_TRUE(transfer_is_waiting("0012AB.TRF"));  // grown: its wait starts again
    EXPECT_EQ(UnPack(files_), 1);
    // It is looked at again once quiet, not thirty seconds on.
    EXPECT_TRUE(transfer_is_waiting("0012AB.TRF"));
    platform_.now_ms += transfer_quiet_ms;
    EXPECT_FALSE(transfer_is_waiting("0012AB.TRF"));

    // Thirty seconds after the first look, but not after the growth: still
    // cut short, yet not damaged.
    platform_.now_ms += 25000;
    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_TRUE(fs::exists(transfer()));
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(transfer_is_waiting("0012AB.TRF"));

    drop(whole);
    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_EQ(received(), (std::set<std::string>{"A.TIC", "B.TIC"}));
    EXPECT_FALSE(fs::exists(transfer()));
    EXPECT_FALSE(fs::exists(installation_.server() / "Rejected"));
}

TEST_F(Archive, MalformedTransferIsRejectedAtOnceWithTheEntriesBeforeTheDamage) {
    using namespace std::string_literals;
    const std::string damaged[] = {
        "B.TIC\0" "1a\0" "xx"s,
        "B.TIC\0" "+1\0" "x"s,
        "B.TIC\0" "-1\0" "x"s,
        "B.TIC\0" " 1\0" "x"s,
        "B.TIC\0" "\0"s,                                   // empty length
        "B.TIC\0" "2147483648\0" "x"s,                     // beyond a 32-bit length
        std::string(256, 'N') + "\0" "1\0" "x"s,           // name without its zero in 256 bytes
        std::string(300, 'N'),                             // the same, at the archive's end
        "B.TIC\0"s + std::string(256, '1') + "\0" "x"s,   // length without its zero in 256 bytes
    };
    for (const std::string& tail : damaged) {
        SCOPED_TRACE("damage of " + std::to_string(tail.size()) + " bytes");
        const std::string bytes = entry("A.TIC", "abc") + tail;
        drop(bytes);
        EXPECT_EQ(UnPack(files_), 1);
        EXPECT_EQ(received(), std::set<std::string>{"A.TIC"});
        EXPECT_EQ(read_file(handheld() / "A.TIC"), "abc");
        EXPECT_FALSE(fs::exists(transfer()));
        EXPECT_FALSE(transfer_is_waiting("0012AB.TRF"));
        EXPECT_TRUE(read_file(rejected() / "0012AB.TRF") == bytes);
        fs::remove(rejected() / "0012AB.TRF");
        clear_received();
    }
}

TEST_F(Archive, RejectionFallsBackToACopyThenToTheBlacklist) {
    const std::string bytes = entry("A.TIC", "abc") + std::string("B.TIC\0x\0", 8);
    platform_.refuse_moves = true;
    drop(bytes);
    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_TRUE(read_file(rejected() / "0012AB.TRF") == bytes);
    EXPECT_FALSE(fs::exists(transfer()));

    // No folder can be made for it: it stays, and is blacklisted.
    fs::remove_all(installation_.server() / "Rejected");
    write_file(installation_.server() / "Rejected", "a file in the way");
    drop(bytes);
    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_TRUE(fs::exists(transfer()));
    EXPECT_EQ(_Check_Black_TRF("0012AB.TRF"), 1);
}

TEST_F(Archive, TransferThatCannotBeOpenedIsKeptAndTriedAgain) {
    drop(entry("A.TIC", "abc"));
    platform_.refuse_transfer = true;
    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(fs::exists(transfer()));
    EXPECT_EQ(_Check_Black_TRF("0012AB.TRF"), 0);
    EXPECT_TRUE(transfer_is_waiting("0012AB.TRF"));

    platform_.refuse_transfer = false;
    platform_.now_ms += transfer_settle_ms;
    EXPECT_FALSE(transfer_is_waiting("0012AB.TRF"));
    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_EQ(read_file(handheld() / "A.TIC"), "abc");
    EXPECT_FALSE(fs::exists(transfer()));
}

// A handheld still writing its transfer over the share: the size and time
// the share's cache answers can look settled, and what is written so far may
// end on an entry's end. While the writer has it open it is neither taken
// nor blacklisted, and it is taken once quiet after the writer lets go. On
// Windows the writer is real, holding the transfer open to write and sharing
// reads only; POSIX has no sharing modes, and the platform answers as
// Windows does.
TEST_F(Archive, TransferStillOpenToItsWriterIsTakenOnceItLetsGo) {
    drop(entry("A.TIC", "abc"));
#if defined(_WIN32)
    const HANDLE writer = ::CreateFileA(transfer().string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const auto let_go = [&] { ::CloseHandle(writer); };
#else
    testing::WindowsFiles files;
    files.hold("0012AB.TRF", testing::WindowsFiles::Sharing::read_write);
    const auto let_go = [&] { files.release("0012AB.TRF"); };
#endif
    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(fs::exists(transfer()));
    EXPECT_FALSE(fs::exists(exchange() / "Log_TRF.log"));
    EXPECT_TRUE(transfer_is_waiting("0012AB.TRF"));

    let_go();
    platform_.now_ms += transfer_quiet_ms;
    EXPECT_FALSE(transfer_is_waiting("0012AB.TRF"));
    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_EQ(read_file(handheld() / "A.TIC"), "abc");
    EXPECT_FALSE(fs::exists(transfer()));
}

// A read that fails short of the transfer's length (a range another program
// locked, the share gone) is never its end: nothing is unpacked, nothing
// rejected, and the transfer is unpacked whole once it reads again.
TEST_F(Archive, ReadThatFailsIsNeverTheEndOfTheTransfer) {
    const std::string bytes = entry("A.TIC", "abc") + entry("B.TIC", "0123456789");
    const struct {
        const char* where;
        std::int64_t from;
    } failures[] = {{"a name", 2}, {"a length", 6}, {"a content", 9}, {"the second name", 13},
                    {"the second length", 18}, {"the second content", 25}};
    for (const auto& failure : failures) {
        SCOPED_TRACE(std::string("read fails in ") + failure.where);
        drop(bytes);
        {
            testing::WindowsFiles files;
            files.lock_range("0012AB.TRF", failure.from);
            EXPECT_EQ(UnPack(files_), 1);
        }
        EXPECT_TRUE(received().empty());
        EXPECT_TRUE(read_file(transfer()) == bytes);
        EXPECT_FALSE(fs::exists(installation_.server() / "Rejected"));
        EXPECT_FALSE(fs::exists(exchange() / "Log_TRF.log"));
        EXPECT_TRUE(transfer_is_waiting("0012AB.TRF"));

        platform_.now_ms += transfer_settle_ms;
        EXPECT_EQ(UnPack(files_), 1);
        EXPECT_EQ(read_file(handheld() / "B.TIC"), "0123456789");
        EXPECT_FALSE(fs::exists(transfer()));
        clear_received();
    }
}

// The share is lost in the middle of an unpacking, after `writes` writes of
// entries: every file of the data directory fails, and the data directory
// answers again after it has been asked for `checks` times.
class LostShare : public PlatformWrapper {
public:
    LostShare(int writes, int checks)
        : PlatformWrapper(platform()), writes_left_(writes), checks_left_(checks), scope_(*this) {}

    bool folder_exists(const std::string& path) override {
        if (state_ == State::lost && path == data_directory() && --checks_left_ == 0) state_ = State::back;
        return !lost(path) && PlatformWrapper::folder_exists(path);
    }
    std::FILE* open_file(const std::string& path, const char* mode) override {
        return lost(path) ? nullptr : PlatformWrapper::open_file(path, mode);
    }
    GuardedOpen open_for_taking(const std::string& path) override {
        return lost(path) ? GuardedOpen{} : PlatformWrapper::open_for_taking(path);
    }
    bool write_file(std::FILE* stream, const void* data, std::size_t size) override {
        if (state_ == State::there && --writes_left_ < 0) state_ = State::lost;
        return state_ != State::lost && PlatformWrapper::write_file(stream, data, size);
    }
    bool replace_file(const std::string& from, const std::string& to) override {
        return !lost(to) && PlatformWrapper::replace_file(from, to);
    }

private:
    enum class State { there, lost, back };
    bool lost(const std::string& path) const { return state_ == State::lost && path.starts_with(data_directory()); }

    int writes_left_;
    int checks_left_;
    State state_ = State::there;
    ScopedPlatform scope_;
};

TEST_F(Archive, ShareLostInTheMiddleShowsTheLossWindowAndTheTransferIsUnpackedOnItsReturn) {
    const std::string big = pattern_bytes(5000);
    drop(entry("A.TIC", "abc") + entry("B.CUI", big) + entry("C.INF", "def"));
    testing::FakeRuntime runtime;
    {
        LostShare share(3, 5);
        EXPECT_EQ(UnPack(files_), 1);
    }
    EXPECT_EQ(runtime.commands.front(), "OUVRE,NETOUT.WDW,0,0");
    EXPECT_EQ(runtime.commands.back(), "FERME");
    EXPECT_EQ(read_file(handheld() / "A.TIC"), "abc");
    EXPECT_TRUE(read_file(handheld() / "B.CUI") == big);
    EXPECT_EQ(read_file(handheld() / "C.INF"), "def");
    EXPECT_FALSE(fs::exists(transfer()));
    EXPECT_FALSE(fs::exists(exchange() / "Log_TRF.log"));
    EXPECT_FALSE(fs::exists(installation_.server() / "Rejected"));
}

TEST_F(Archive, EntryThatCannotBeWrittenWholeKeepsTheTransferAndLeavesNoPart) {
    const std::string big = pattern_bytes(3000);
    const std::string bytes = entry("A.TIC", "abc") + entry("B.CUI", big);
    const struct {
        const char* fault;
        std::size_t room;
        bool closes_fail;
    } cases[] = {
        {"full at the first entry", 0, false},
        {"full in the middle of an entry", 1500, false},
        {"the close fails", 100000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        drop(bytes);
        {
            testing::FullDisk disk(c.room);
            disk.fail_closes = c.closes_fail;
            EXPECT_EQ(UnPack(files_), 1);
        }
        EXPECT_TRUE(received().empty());
        EXPECT_TRUE(fs::is_empty(exchange() / "Tmp" / "Unpack"));
        EXPECT_TRUE(read_file(transfer()) == bytes);
        EXPECT_FALSE(fs::exists(exchange() / "Log_TRF.log"));
        EXPECT_TRUE(transfer_is_waiting("0012AB.TRF"));

        platform_.now_ms += transfer_settle_ms;
        EXPECT_FALSE(transfer_is_waiting("0012AB.TRF"));
        EXPECT_EQ(UnPack(files_), 1);
        EXPECT_EQ(read_file(handheld() / "A.TIC"), "abc");
        EXPECT_TRUE(read_file(handheld() / "B.CUI") == big);
        EXPECT_FALSE(fs::exists(transfer()));
        clear_received();
    }
}

// A kill at any change of the unpacking leaves the transfer, or the
// transfer with whole entries, or the whole entries alone; never part of an
// entry under its own name. The next start clears the staging folder and
// unpacks the transfer again.
TEST_F(Archive, KillAtAnyStepLeavesTheTransferOrWholeEntries) {
    const std::string big = pattern_bytes(3000);
    const std::string bytes = entry("A.TIC", "abc") + entry("B.CUI", big) + entry("A.TIC", "again");
    const auto whole = [&](const std::string& name) {
        const std::string content = read_file(handheld() / name);
        return name == "A.TIC" ? content == "again" : content == big;
    };
    bool finished = false;
    for (int k = 1; !finished; ++k) {
        SCOPED_TRACE("kill at change " + std::to_string(k));
        drop(bytes);
        {
            testing::KillAfterChanges kill(k);
            try {
                UnPack(files_);
                finished = true;
            } catch (const testing::SimulatedKill&) {
            }
        }
        for (const std::string& name : received()) EXPECT_TRUE(whole(name)) << name;
        if (!fs::exists(transfer())) {
            EXPECT_EQ(received(), (std::set<std::string>{"A.TIC", "B.CUI"}));
        }

        clear_unpack_staging();
        if (fs::exists(transfer())) {
            EXPECT_EQ(UnPack(files_), 1);
        }
        EXPECT_EQ(received(), (std::set<std::string>{"A.TIC", "B.CUI"}));
        EXPECT_TRUE(whole("A.TIC") && whole("B.CUI"));
        EXPECT_FALSE(fs::exists(transfer()));
        EXPECT_TRUE(fs::is_empty(exchange() / "Tmp" / "Unpack"));
        clear_received();
    }
}

// An antivirus or a backup holding the transfer keeps its name listed after
// the delete: the transfer is gone all the same, and the handheld's next
// transfer of that name must be unpacked, not deleted unseen.
TEST_F(Archive, TransferStillListedAfterItsDeleteIsNotBlacklisted) {
    drop(entry("A.TIC", "abc"));
    {
        testing::LingeringDeletes antivirus;
        EXPECT_EQ(UnPack(files_), 1);
        EXPECT_EQ(antivirus.lingering(), 1u);
    }
    EXPECT_FALSE(fs::exists(exchange() / "Log_TRF.log"));
    drop(entry("B.TIC", "def"));
    EXPECT_EQ(_Check_Black_TRF("0012AB.TRF"), 0);
    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_EQ(read_file(handheld() / "B.TIC"), "def");
}

#if defined(_WIN32)
// The same with a real holder: Windows lets the delete succeed and keeps the
// name listed until the holder lets go.
TEST_F(Archive, TransferHeldWithDeleteSharingIsDeletedNotBlacklisted) {
    drop(entry("A.TIC", "abc"));
    testing::HeldOpen scanner(transfer().string());
    ASSERT_TRUE(scanner.holds());
    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_EQ(read_file(handheld() / "A.TIC"), "abc");
    EXPECT_FALSE(fs::exists(exchange() / "Log_TRF.log"));
    scanner.release();
    EXPECT_FALSE(fs::exists(transfer()));
}
#endif

TEST_F(Archive, TransferThatCannotBeDeletedIsBlacklisted) {
    drop(entry("A.TIC", "abc"));
    fs::permissions(transfer(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(UnPack(files_), 1);
    EXPECT_EQ(read_file(handheld() / "A.TIC"), "abc");
    EXPECT_TRUE(fs::exists(transfer()));
    EXPECT_EQ(_Check_Black_TRF("0012AB.TRF"), 1);
    fs::permissions(transfer(), fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
}  // namespace pocket
