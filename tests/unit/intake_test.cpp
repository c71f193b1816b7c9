/*
 * Drives the intake of transfers from the exchange folder: a scan takes a .TRF file that has
 * stopped changing, names its handheld and makes that handheld's folder. Two logs of fixed-size
 * name records steer it, one listing transfers to delete, the other the files already handled. A
 * scan has to notice a transfer before a later one can take it, so tests scan, move a fake clock
 * by transfer_quiet_ms and scan again. Platform wrappers, each in force for the life of its
 * object, fix the listing order, the time and the file faults.
 */
#include "handheld/intake.h"
#include "handheld/archive.h"
#include "handheld/settling.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handheld/connections.h"
#include "installation/message_texts.h"
#include "platform/platform.h"
#include "support/failing_opens.h"
#include "support/fake_runtime.h"
#include "support/file_faults.h"
#include "support/handheld_link_fixture.h"
#include "support/installation.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::FailingOpens;
using testing::read_file;
using testing::write_file;

// Pads a name with NULs to one full log record, so that expected logs can be compared byte by
// byte.
std::string record(const std::string& name) {
    std::string bytes = name;
    bytes.resize(name_log_record_size, '\0');
    return bytes;
}

// The search for transfers returns the listed names, in the listed order.
class TransferOrder : public PlatformWrapper {
public:
    // Wraps the platform in force and takes its place until destroyed. scope_ is declared last, so
    // the names are in place before the first search.
    explicit TransferOrder(std::vector<std::string> names)
        : PlatformWrapper(platform()), names_(std::move(names)), scope_(*this) {}

    SearchStart find_first(const std::string& pattern) override {
        // Answers the search for transfers alone; every other search goes to the wrapped platform.
        // The list is fixed, so a name is still returned after its file has been deleted.
        if (!pattern.ends_with("\\*.TRF")) return PlatformWrapper::find_first(pattern);
        return {listed_search(names_), false};
    }

private:
    std::vector<std::string> names_;
    ScopedPlatform scope_;
};

// A steady clock the test moves, and the stamps of the transfers as the test
// sets them (the real ones otherwise).
class SettleClock : public PlatformWrapper {
public:
    SettleClock() : PlatformWrapper(platform()), scope_(*this) {}
    std::uint64_t steady_ms() override { return now_ms; }
    std::optional<FileStamp> file_stamp(const std::string& path) override {
        for (const auto& [suffix, stamp] : stamps) {
            // The keys are matched against the end of the path, so a test can give a bare file
            // name while the code asks with a full path.
            if (path.ends_with(suffix)) return stamp;
        }
        return PlatformWrapper::file_stamp(path);
    }

    // Time stands still unless a test adds to this, so waits can be checked to the millisecond.
    std::uint64_t now_ms = 1000000;
    std::map<std::string, FileStamp> stamps;

private:
    ScopedPlatform scope_;
};

class Intake : public testing::HandheldLinkFixture {
protected:
    // What earlier scans noticed is kept outside the fixture. Without this, a name used by an
    // earlier test could count as already seen and be taken too soon.
    Intake() { forget_transfers_except({}); }

    fs::path blacklist() const { return exchange() / "Log_TRF.log"; }
    fs::path processed_log() const { return exchange() / "Log_Pocket.log"; }
    void drop(const std::string& name) const { write_file(exchange() / name, "transfer"); }
    // A scan that sees the transfers, then one once they have been quiet.
    int scan_once_quiet() {
        // This first scan starts the wait; its result is dropped because taken_ is filled again by
        // the second.
        _Scan_Receive_Pocket(taken_);
        clock_.now_ms += transfer_quiet_ms;
        return _Scan_Receive_Pocket(taken_);
    }

    SettleClock clock_;
    HandheldFiles taken_;
};

TEST_F(Intake, ATransferIsTakenOnlyOnceQuietForItsSettleTime) {
    drop("0012AB.TRF");
    clock_.stamps["0012AB.TRF"] = FileStamp{100, 1};
    EXPECT_EQ(_Scan_Receive_Pocket(taken_), 0);  // first seen
    EXPECT_EQ(next_transfer_settles_in(), transfer_quiet_ms);

    // It grows while it waits: the wait starts again.
    clock_.now_ms += 200;
    // Size and write time both change 200 ms into the wait, so the quiet time counts from this
    // scan and not from the first.
    clock_.stamps["0012AB.TRF"] = FileStamp{3000, 2};
    EXPECT_EQ(_Scan_Receive_Pocket(taken_), 0);
    // One millisecond short of the full wait: nothing is taken yet, and the remaining time must be
    // exactly 1.
    clock_.now_ms += transfer_quiet_ms - 1;
    EXPECT_EQ(_Scan_Receive_Pocket(taken_), 0);
    EXPECT_EQ(next_transfer_settles_in(), 1u);

    // Only its time of last write changes: the same.
    clock_.stamps["0012AB.TRF"] = FileStamp{3000, 3};
    // This completes the wait counted from the last growth, but the new write time starts it
    // again, so the scan still returns 0.
    clock_.now_ms += 1;
    EXPECT_EQ(_Scan_Receive_Pocket(taken_), 0);
    clock_.now_ms += transfer_quiet_ms;
    EXPECT_EQ(_Scan_Receive_Pocket(taken_), 1);
    EXPECT_EQ(taken_.transfer, "0012AB.TRF");
}

// A handheld writes its transfer in place, in six parts a second apart, each
// part but the last cut inside an entry. A part found cut short is looked at
// again as soon as the next one has come and been quiet, and the whole
// transfer is taken within a second of its last write, each pass of the
// loop asking for it every 100 ms.
TEST_F(Intake, TransferWrittenInPartsIsTakenWithinASecondOfItsLastWrite) {
    std::string whole;
    for (int i = 1; i <= 6; ++i) {
        const std::string content(40, static_cast<char>('0' + i));
        // An entry is the name, a NUL, the size in digits, a NUL and the content: 7 + 3 + 40 = 50
        // bytes for P1.TIC, and 300 for the six.
        whole += "P" + std::to_string(i) + ".TIC" + '\0' + std::to_string(content.size()) + '\0' + content;
    }
    const std::size_t entry_size = whole.size() / 6;
    const fs::path transfer = exchange() / "0012AB.TRF";
    std::size_t written = 0;
    std::uint64_t last_write_ms = 0;
    std::optional<std::uint64_t> taken_ms;
    // 100 passes of 100 ms make 10 seconds. The last part is written at pass 50, which leaves 5
    // seconds for the transfer to be taken.
    for (int pass = 0; pass < 100 && !taken_ms; ++pass, clock_.now_ms += 100) {
        if (pass % 10 == 0 && written < whole.size()) {
            // Each part ends 10 bytes before the end of an entry: the file grows to 40, 90, 140,
            // 190 and 240 bytes, then to the full 300 at pass 50. The first part thus holds 30 of
            // the 40 content bytes that its entry announces.
            const std::size_t part_end = pass == 50 ? whole.size() : (pass / 10 + 1) * entry_size - 10;
            // Opened to append and closed after each part, so the same file grows in place. No
            // stamp is set in this test, so the scan sees the real size and write time.
            std::FILE* file = std::fopen(transfer.string().c_str(), "ab");
            ASSERT_NE(file, nullptr);
            std::fwrite(whole.data() + written, 1, part_end - written, file);
            std::fclose(file);
            written = part_end;
            last_write_ms = clock_.now_ms;
        }
        if (_Scan_Receive_Pocket(taken_) == 1) {
            UnPack(taken_);
            // A transfer found cut short stays in the exchange folder, so its disappearance is the
            // sign that it was unpacked whole.
            if (!fs::exists(transfer)) taken_ms = clock_.now_ms;
        }
    }
    ASSERT_TRUE(taken_ms.has_value()) << "not taken 5 s after its last write";
    EXPECT_LE(*taken_ms - last_write_ms, 1000u);
    for (int i = 1; i <= 6; ++i) {
        EXPECT_EQ(read_file(exchange() / "0012AB" / ("P" + std::to_string(i) + ".TIC")),
                  std::string(40, static_cast<char>('0' + i)));
    }
    // None of the five cut states may have been treated as a bad transfer and set aside.
    EXPECT_FALSE(fs::exists(installation_.server() / "Rejected"));
}

TEST_F(Intake, TransfersDroppedTogetherShareOneWait) {
    const std::vector<std::string> transfers = {"A.TRF", "B.TRF", "C.TRF"};
    for (const std::string& name : transfers) drop(name);
    TransferOrder order(transfers);
    // Takes nothing but must notice all three, otherwise B and C would start their waits later.
    EXPECT_EQ(_Scan_Receive_Pocket(taken_), 0);
    clock_.now_ms += transfer_quiet_ms;
    for (const std::string& name : transfers) {
        SCOPED_TRACE(name);
        EXPECT_EQ(_Scan_Receive_Pocket(taken_), 1);  // one per pass, no further wait
        EXPECT_EQ(taken_.transfer, name);
        // TransferOrder goes on listing this name, so the next pass must also get past a listed
        // transfer that has no file.
        fs::remove(exchange() / name);  // unpacked
        forget_transfer(name);
    }
    EXPECT_EQ(next_transfer_settles_in(), std::nullopt);
}

TEST_F(Intake, NothingToTakeLeavesNoHandheldInProgress) {
    // Stands for what an earlier scan left behind; a scan that finds nothing must clear both
    // fields as well as return 0.
    taken_ = {"0012AB", "0012AB.TRF"};
    drop("0012AB.TIC");
    EXPECT_EQ(_Scan_Receive_Pocket(taken_), 0);
    EXPECT_EQ(taken_.handheld, "");
    EXPECT_EQ(taken_.transfer, "");
}

TEST_F(Intake, TransferFromAnUnknownHandheldRegistersItAndMakesItsFolder) {
    drop("0012AB.TRF");
    EXPECT_EQ(scan_once_quiet(), 1);
    EXPECT_EQ(taken_.handheld, "0012AB");
    EXPECT_EQ(taken_.transfer, "0012AB.TRF");
    EXPECT_EQ(taken_.folder(), installation_.data_prefix() + "_Receive_Pocket\\0012AB");
    EXPECT_TRUE(fs::is_directory(exchange() / "0012AB"));
    EXPECT_TRUE(fs::exists(exchange() / "0012AB.TRF"));  // unpacking is not the intake's
    EXPECT_EQ(registered_handhelds()[0], "0012AB");
    EXPECT_EQ(NbConnecte, 1);
    EXPECT_FALSE(fs::exists(installation_.data() / "0012AB.pkt"));

    // A second transfer of the same handheld finds it registered.
    EXPECT_EQ(_Scan_Receive_Pocket(taken_), 1);
    EXPECT_EQ(NbConnecte, 1);
    EXPECT_EQ(registered_handhelds()[1], "");
}

// The name stops at the first dot, not the last, and then at 16 characters: the 20 characters
// before the dot in the third case lose their last four.
TEST_F(Intake, HandheldNameIsTheBaseNameCutToSixteen) {
    const struct {
        const char* transfer;
        const char* handheld;
    } cases[] = {
        {"0012AB.TRF", "0012AB"},
        {"0012AB.part2.TRF", "0012AB"},
        {"0123456789ABCDEFGHIJ.TRF", "0123456789ABCDEF"},
        {"0012ABCDEFGHIJKLMNOP", "0012ABCDEFGHIJKL"},  // no dot at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transfer);
        drop(c.transfer);
        // Lists the case's name directly, which is the only way the one without .TRF can reach the
        // scan.
        TransferOrder order({c.transfer});
        EXPECT_EQ(scan_once_quiet(), 1);
        EXPECT_EQ(taken_.handheld, c.handheld);
        EXPECT_EQ(taken_.transfer, c.transfer);
        EXPECT_TRUE(fs::is_directory(exchange() / c.handheld));
        fs::remove(exchange() / c.transfer);
    }
}

TEST_F(Intake, TransfersThatCannotBeTakenDoNotHoldUpTheNext) {
    // 251 + 4 = 255 characters, which leaves no room for the closing NUL in a 255-byte record.
    const std::string too_long = std::string(251, 'L') + ".TRF";  // no log record can hold it
    write_file(blacklist(), record("A.TRF"));
    // B.TRF comes last, so the scan has to pass over one deleted, one refused and one unrecordable
    // transfer before it returns 1.
    const std::vector<std::string> transfers = {"A.TRF", ".TRF", too_long, "B.TRF"};
    for (const std::string& name : transfers) drop(name);
    drop(".PKT");
    {
        TransferOrder order(transfers);
        EXPECT_EQ(scan_once_quiet(), 1);
    }
    EXPECT_EQ(taken_.handheld, "B");
    EXPECT_EQ(taken_.transfer, "B.TRF");
    EXPECT_FALSE(fs::exists(exchange() / "A.TRF"));  // blacklisted: deleted on sight
    EXPECT_TRUE(fs::exists(exchange() / ".TRF"));    // refused handheld: stays
    EXPECT_FALSE(fs::exists(exchange() / ".PKT"));
    EXPECT_FALSE(fs::exists(exchange() / ".NOC"));
    EXPECT_TRUE(fs::exists(exchange() / too_long));
    EXPECT_EQ(registered_handhelds()[0], "B");

    fs::remove(exchange() / "B.TRF");
    // The real listing is back in force. Both transfers left behind are quiet by now, yet they
    // must be passed over again and the handheld cleared.
    EXPECT_EQ(_Scan_Receive_Pocket(taken_), 0);
    EXPECT_EQ(taken_.handheld, "");
}

TEST_F(Intake, BlacklistHoldsEachNameOnceComparedExactly) {
    EXPECT_EQ(_Check_Black_TRF("A.TRF"), 0);  // no blacklist yet
    EXPECT_EQ(_Set_Black_TRF("A.TRF"), 1);
    EXPECT_EQ(read_file(blacklist()), record("A.TRF"));
    EXPECT_EQ(_Set_Black_TRF("A.TRF"), 0);
    // Another case and a shorter name each count as new, so the comparison covers the whole name
    // and not a prefix.
    EXPECT_EQ(_Set_Black_TRF("a.TRF"), 1);
    EXPECT_EQ(_Set_Black_TRF("A.TR"), 1);
    EXPECT_EQ(read_file(blacklist()), record("A.TRF") + record("a.TRF") + record("A.TR"));

    EXPECT_EQ(_Check_Black_TRF("A.trf"), 0);
    EXPECT_EQ(_Check_Black_TRF("A.TRFX"), 0);
}

TEST_F(Intake, BlacklistedTransferIsDeletedAndItsNameFreedForTheNextTransfer) {
    write_file(blacklist(), record("A.TRF") + record("0012AB.TRF") + record("B.TRF"));
    drop("0012AB.TRF");
    // One scan is enough: a blacklisted transfer is deleted without waiting for it to be quiet.
    EXPECT_EQ(_Scan_Receive_Pocket(taken_), 0);
    EXPECT_FALSE(fs::exists(exchange() / "0012AB.TRF"));
    // The record is taken out of the middle, and the ones around it close up in their order.
    EXPECT_EQ(read_file(blacklist()), record("A.TRF") + record("B.TRF"));

    // The handheld's next transfer carries the same name and is taken.
    drop("0012AB.TRF");
    EXPECT_EQ(scan_once_quiet(), 1);
    EXPECT_EQ(taken_.transfer, "0012AB.TRF");
}

// An antivirus holding the deleted transfer keeps its name listed: the
// delete succeeded all the same, and the name is freed.
TEST_F(Intake, BlacklistedTransferStillListedAfterItsDeleteIsFreed) {
    write_file(blacklist(), record("0012AB.TRF"));
    drop("0012AB.TRF");
    {
        testing::LingeringDeletes antivirus;
        EXPECT_EQ(_Scan_Receive_Pocket(taken_), 0);
        // Makes sure the deleted name really was still listed, otherwise the test would prove
        // nothing.
        EXPECT_EQ(antivirus.lingering(), 1u);
    }
    EXPECT_EQ(read_file(blacklist()), "");
    drop("0012AB.TRF");
    EXPECT_EQ(scan_once_quiet(), 1);
}

TEST_F(Intake, BlacklistedTransferThatStaysKeepsItsName) {
    write_file(blacklist(), record("0012AB.TRF"));
    drop("0012AB.TRF");
    // Without write permission the transfer cannot be deleted, so its name has to stay: once
    // freed, the same transfer would be taken in.
    fs::permissions(exchange() / "0012AB.TRF", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(_Scan_Receive_Pocket(taken_), 0);
    EXPECT_TRUE(fs::exists(exchange() / "0012AB.TRF"));
    EXPECT_EQ(read_file(blacklist()), record("0012AB.TRF"));
    fs::permissions(exchange() / "0012AB.TRF", fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(Intake, AtTheEndTheBlacklistKeepsOnlyTheTransfersThatStay) {
    EXPECT_FALSE(prune_blacklist());  // no blacklist

    write_file(blacklist(), record("A.TRF") + record("0012AB.TRF") + record("GONE.TRF"));
    drop("A.TRF");
    drop("0012AB.TRF");
    fs::permissions(exchange() / "0012AB.TRF", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Returns true as long as a name remains listed. A.TRF is deleted now, GONE.TRF has no file
    // any more, and only the write-protected transfer keeps its record.
    EXPECT_TRUE(prune_blacklist());
    EXPECT_FALSE(fs::exists(exchange() / "A.TRF"));
    EXPECT_EQ(read_file(blacklist()), record("0012AB.TRF"));

    fs::permissions(exchange() / "0012AB.TRF", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_FALSE(prune_blacklist());
    EXPECT_FALSE(fs::exists(exchange() / "0012AB.TRF"));
}

TEST_F(Intake, TrailingPartialRecordIsIgnoredAndOverwritten) {
    // The 100 bytes hold the whole name and a NUL, so the record is ignored for its length and not
    // for an unreadable name.
    const std::string partial = record("B.TRF").substr(0, 100);
    write_file(blacklist(), record("A.TRF") + partial);
    EXPECT_EQ(_Check_Black_TRF("B.TRF"), 0);
    EXPECT_EQ(_Set_Black_TRF("B.TRF"), 1);
    // The new record starts at byte 255, over the partial one. Appending after it instead would
    // shift every later record off its boundary.
    EXPECT_EQ(read_file(blacklist()), record("A.TRF") + record("B.TRF"));
    EXPECT_EQ(_Check_Black_TRF("B.TRF"), 1);

    write_file(processed_log(), record("1.TIC") + partial);
    EXPECT_EQ(_Check_Log_Fichier("1.TIC"), 0);
    EXPECT_EQ(_Check_Log_Fichier("2.TIC"), 1);
    EXPECT_EQ(read_file(processed_log()), record("1.TIC") + record("2.TIC"));
}

TEST_F(Intake, ProcessedFilesAreHandledOnceAndTheLogIsCopied) {
    // Returns 1 for a file to handle, whose name is then recorded, and 0 for one to leave alone.
    EXPECT_EQ(_Check_Log_Fichier("0012AB_1.TIC"), 1);
    EXPECT_FALSE(fs::exists(installation_.server() / "LOG_POCKET.LOG"));  // no log before
    EXPECT_EQ(_Check_Log_Fichier("0012AB_1.TIC"), 0);
    EXPECT_EQ(read_file(installation_.server() / "LOG_POCKET.LOG"), record("0012AB_1.TIC"));
    // The copy is made before the new name is added, so it is one record behind the log after this
    // call.
    EXPECT_EQ(_Check_Log_Fichier("0012ab_1.tic"), 1);
    EXPECT_EQ(read_file(installation_.server() / "LOG_POCKET.LOG"), record("0012AB_1.TIC"));
    EXPECT_EQ(read_file(processed_log()), record("0012AB_1.TIC") + record("0012ab_1.tic"));
}

TEST_F(Intake, NamesUpToTheRecordLimit) {
    // 254 characters and the closing NUL fill a record of 255 bytes exactly.
    const std::string longest(254, 'N');
    EXPECT_EQ(_Check_Log_Fichier(longest), 1);
    const std::string log = read_file(processed_log());
    ASSERT_EQ(log.size(), 255u);
    EXPECT_EQ(log.substr(0, 254), longest);
    EXPECT_EQ(log[254], '\0');
    EXPECT_EQ(_Check_Log_Fichier(longest), 0);

    // A longer name cannot be recorded: it is never taken in.
    const std::string too_long(255, 'N');
    // Gives the same answer as for a file already handled, so the caller skips it, and the log
    // stays unchanged.
    EXPECT_EQ(_Check_Log_Fichier(too_long), 0);
    EXPECT_EQ(_Set_Black_TRF(too_long), 0);
    EXPECT_EQ(read_file(processed_log()), log);
    EXPECT_FALSE(fs::exists(blacklist()));
}

TEST_F(Intake, LogThatCannotBeOpenedYetIsWaitedFor) {
    write_file(processed_log(), record("1.TIC"));
    write_file(blacklist(), record("A.TRF"));
    drop("A.TRF");
    {
        // The first two opens are refused and the third succeeds. Taking a refusal for a missing
        // log would lose the record of 1.TIC, which is checked at the end.
        FailingOpens held("Log_Pocket.log", 2);
        EXPECT_EQ(_Check_Log_Fichier("2.TIC"), 1);
        EXPECT_EQ(held.refused, 2);
    }
    {
        FailingOpens held("Log_TRF.log", 2);
        // The check itself deletes the listed transfer, as the last line of the test shows.
        EXPECT_EQ(_Check_Black_TRF("A.TRF"), 1);
        EXPECT_EQ(held.refused, 2);
    }
    EXPECT_EQ(read_file(processed_log()), record("1.TIC") + record("2.TIC"));
    EXPECT_FALSE(fs::exists(exchange() / "A.TRF"));
}

}  // namespace
}  // namespace pocket
