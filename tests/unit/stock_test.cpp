/*
 * Runs the stock consolidation on real files: movement records from handhelds are subtracted from
 * the stock file, and control files are appended to the control file. A test writes a stock,
 * places received files, consolidates and compares the resulting bytes. Names already taken are
 * remembered between calls, so a movement meant to count needs a name not yet used in that test.
 * Two platform wrappers, in force while they are in scope, make single file operations fail to
 * show that a movement is then neither lost nor applied twice.
 */
#include "journals/stock.h"

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/received_files.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::quantity_in;
using testing::read_file;
using testing::stock_record;
using testing::write_file;

class StockConsolidation : public testing::ReceivedFiles {
protected:
    // The last argument picks the treatment: 0 subtracts the records from the stock, 1 appends the
    // file's bytes to the control file.
    void consolidate() const {
        Consolide_Stock(files_, "*.STO", 0);
        Consolide_Stock(files_, "*.CTRL", 1);
    }
    std::string stock() const { return read_file(stock_file()); }
};

// Counts the bytes written to the stock file, and injects what can keep a
// movement back: the undo marker refused, the n-th write to the stock file
// failing, the received file refusing to be deleted.
class StockFaults : public PlatformWrapper {
public:
    StockFaults() : PlatformWrapper(platform()), scope_(*this) {}

    std::FILE* open_file(const std::string& path, const char* mode) override {
        // Refusing just the mode "wb" stops a new marker from being written, while opening an
        // existing one in another mode still works.
        if (refuse_marker && path.ends_with("CHANGE.UND") && std::string(mode) == "wb") return nullptr;
        std::FILE* stream = PlatformWrapper::open_file(path, mode);
        if (stream != nullptr && path.ends_with("STOCK\\STOCKS.DAT")) stock_streams.insert(stream);
        if (stream != nullptr && !unmeasured.empty() && path.ends_with(unmeasured)) unmeasured_streams.insert(stream);
        return stream;
    }
    std::int64_t stream_length(std::FILE* stream) override {
        return unmeasured_streams.contains(stream) ? -1 : PlatformWrapper::stream_length(stream);
    }
    bool write_file(std::FILE* stream, const void* data, std::size_t size) override {
        if (stock_streams.contains(stream)) {
            // The count is raised before it is compared, so the first write is number 1 and the
            // default 0 matches none. Just the n-th write fails; those after it go through, so
            // that earlier changes can still be put back.
            if (++stock_writes == fail_stock_write) return false;
            stock_bytes_written += size;
        }
        return PlatformWrapper::write_file(stream, data, size);
    }
    bool close_file(std::FILE* stream) override {
        // The stream is forgotten before it is closed, because the C library may hand out the same
        // address for the next file opened, which would then be counted as the stock file.
        stock_streams.erase(stream);
        unmeasured_streams.erase(stream);
        return PlatformWrapper::close_file(stream);
    }
    bool delete_file(const std::string& path) override {
        return !(refuse_delete_of_sto && path.ends_with(".STO")) && PlatformWrapper::delete_file(path);
    }

    bool refuse_marker = false;
    int fail_stock_write = 0;
    bool refuse_delete_of_sto = false;
    // The length of a file whose path ends so cannot be read (a share that
    // fails in the middle).
    std::string unmeasured;
    int stock_writes = 0;
    std::size_t stock_bytes_written = 0;

private:
    std::set<std::FILE*> stock_streams;
    std::set<std::FILE*> unmeasured_streams;
    // Declared last, so the sets exist before this wrapper is put in place and are still there
    // when it is taken out. The base class has by then taken hold of the platform that was current
    // before.
    ScopedPlatform scope_;
};

TEST_F(StockConsolidation, MovementsAreSubtractedWithoutRegardToLetterCase) {
    write_file(stock_file(), stock_record("ABC", 10) + stock_record("XYZ", 4));
    receive("1.STO", stock_record("ABC", 3, 'm'));
    consolidate();
    EXPECT_EQ(quantity_in(stock(), 0), 7);
    // The second movement has a name of its own, as 1.STO would be skipped. The quantity goes from
    // 10 to 7 to 5, and the record keeps the stock's spelling ABC and none of the movement's other
    // content.
    receive("2.STO", stock_record("abc", 2, 'm'));
    consolidate();
    EXPECT_EQ(stock(), stock_record("ABC", 5) + stock_record("XYZ", 4));
    EXPECT_TRUE(fs::is_empty(handheld_path()));
}

TEST_F(StockConsolidation, EveryMatchingRecordChangesAndAnUnknownKeyIsLost) {
    const std::string tail = "part of a record";
    write_file(stock_file(), stock_record("ABC", 10) + stock_record("DEF", 1) + stock_record("abc", 20) + tail);
    // Both ABC and Abc match both stock records, so each loses 3 + 1: 10 becomes 6 and 20 becomes
    // 16. NOPE adds no record, and the incomplete record at the end of the stock stays as it was.
    receive("1.STO", stock_record("ABC", 3, 'm') + stock_record("NOPE", 5, 'm') + stock_record("Abc", 1, 'm'));
    consolidate();
    EXPECT_EQ(stock(), stock_record("ABC", 6) + stock_record("DEF", 1) + stock_record("abc", 16) + tail);
    EXPECT_FALSE(fs::exists(received("1.STO")));
}

TEST_F(StockConsolidation, AMissingStockFileIsMadeOfTheMovementsNegated) {
    receive("1.STO", stock_record("ABC", 3, 'p') + stock_record("XYZ", 1, 'q'));
    consolidate();
    // The new records are the movements themselves with the sign turned, so the 'p' and 'q'
    // content is kept here, unlike when an existing record is changed.
    EXPECT_EQ(stock(), stock_record("ABC", -3, 'p') + stock_record("XYZ", -1, 'q'));
}

// A search of the share that fails says nothing is there.
class StockUnseen : public PlatformWrapper {
public:
    StockUnseen() : PlatformWrapper(platform()), scope_(*this) {}
    SearchStart find_first(const std::string& pattern) override {
        return pattern.ends_with("STOCKS.DAT") ? SearchStart{} : PlatformWrapper::find_first(pattern);
    }

private:
    ScopedPlatform scope_;
};

// Were the failed search taken for a missing file, the stock would be made anew from the movement:
// ABC would stand at -3 and XYZ would be gone.
TEST_F(StockConsolidation, AStockFileASearchMissesKeepsItsRecords) {
    write_file(stock_file(), stock_record("ABC", 10) + stock_record("XYZ", 4));
    receive("1.STO", stock_record("ABC", 3));
    StockUnseen unseen;
    consolidate();
    EXPECT_EQ(stock(), stock_record("ABC", 7) + stock_record("XYZ", 4));
}

TEST_F(StockConsolidation, ANameTakenBeforeInThisRunChangesNothingAndIsDeleted) {
    write_file(stock_file(), stock_record("ABC", 10));
    receive("1.STO", stock_record("ABC", 3));
    consolidate();
    // The same name comes back with the same 3 pieces. The stock must stay at 7 and not fall to 4,
    // yet the file has to go.
    receive("1.STO", stock_record("ABC", 3));
    consolidate();
    EXPECT_EQ(quantity_in(stock(), 0), 7);
    EXPECT_FALSE(fs::exists(received("1.STO")));
}

TEST_F(StockConsolidation, QuantitiesStopAtTheEndsOfTheirRangeInsteadOfWrapping) {
    struct Case {
        std::int16_t in_stock;
        std::int16_t moved;
        std::int16_t left;
    };
    // The first case gives -33000 and the second 33000, both outside 16 bits, so they stop at
    // -32768 and 32767.
    const Case cases[] = {{-32000, 1000, -32768}, {32000, -1000, 32767}, {-32768, 1, -32768}, {5, 3, 2}};
    std::string records, movements;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        records += stock_record("K" + std::to_string(i), cases[i].in_stock);
        movements += stock_record("K" + std::to_string(i), cases[i].moved);
    }
    write_file(stock_file(), records);
    receive("1.STO", movements);
    consolidate();
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(quantity_in(stock(), i), cases[i].left) << i;

    // Without a stock file the movements are negated instead of subtracted, which has an overflow
    // of its own: -32768 turns into 32768 and must stop at 32767, while 32767 turns into -32767
    // and fits.
    fs::remove(stock_file());
    receive("2.STO", stock_record("MIN", -32768) + stock_record("MAX", 32767));
    consolidate();
    EXPECT_EQ(quantity_in(stock(), 0), 32767);
    EXPECT_EQ(quantity_in(stock(), 1), -32767);
}

TEST_F(StockConsolidation, OnlyTheRecordsThatChangeAreWrittenBack) {
    std::string records;
    for (int i = 0; i < 1000; ++i) records += stock_record("K" + std::to_string(i), 100);
    write_file(stock_file(), records);
    // K5 is matched but moved by 0, so its record stays the same and must not be written. That
    // leaves two records' worth of bytes out of 1000 records.
    receive("1.STO", stock_record("K17", 1) + stock_record("K900", 2) + stock_record("K5", 0));
    StockFaults faults;
    consolidate();
    EXPECT_EQ(faults.stock_bytes_written, 2 * stock_record_size);
    EXPECT_EQ(quantity_in(stock(), 17), 99);
    EXPECT_EQ(quantity_in(stock(), 900), 98);
}

// A length that cannot be read is no length of 0: the received file is
// neither deleted as empty nor taken as applied to an empty stock.
TEST_F(StockConsolidation, ALengthThatCannotBeReadKeepsTheMovementBack) {
    int n = 0;
    // The first round hides the length of the received file, the second that of the stock file.
    // Once the wrapper is gone the same movement is applied, 10 - 3 = 7, so the failure merely
    // delayed it.
    for (const char* unmeasured : {".STO", "STOCK\\STOCKS.DAT"}) {
        SCOPED_TRACE(unmeasured);
        const std::string name = std::to_string(++n) + ".STO";
        write_file(stock_file(), stock_record("ABC", 10));
        receive(name, stock_record("ABC", 3));
        {
            StockFaults faults;
            faults.unmeasured = unmeasured;
            consolidate();
        }
        EXPECT_EQ(stock(), stock_record("ABC", 10));
        EXPECT_TRUE(fs::exists(handheld_path() / name));
        consolidate();
        EXPECT_EQ(stock(), stock_record("ABC", 7));
        EXPECT_FALSE(fs::exists(handheld_path() / name));
    }
}

TEST_F(StockConsolidation, ControlRecordsAreAppendedByteForByteOncePerName) {
    // Zero bytes would end a C string at once, so they show that the content is copied by length.
    // The empty 3.CTRL adds nothing but is still removed, and the second 1.CTRL is dropped because
    // its name was taken.
    const std::string second(300, '\0');
    receive("1.CTRL", "abc");
    consolidate();
    receive("2.CTRL", second);
    receive("3.CTRL", "");
    consolidate();
    receive("1.CTRL", "again");
    consolidate();
    EXPECT_EQ(read_file(control_file()), "abc" + second);
    EXPECT_TRUE(fs::is_empty(handheld_path()));
}

// The processed-files log cannot hold a name of more than 254 bytes: such a
// file could be taken twice, and is kept aside rather than deleted unapplied.
TEST_F(StockConsolidation, ANameTheLogCannotHoldGoesToRejected) {
    // 251 letters and ".STO" make 255 bytes, one more than the log can hold.
    const std::string name = std::string(251, 'm') + ".STO";
    if (files_.folder().size() + 1 + name.size() > platform().longest_path()) {
        GTEST_SKIP() << "the system takes no path this long";
    }
    write_file(stock_file(), stock_record("A", 10));
    receive(name, stock_record("A", 3));
    consolidate();
    EXPECT_EQ(stock(), stock_record("A", 10));
    EXPECT_EQ(read_file(rejected(name)), stock_record("A", 3));
}

// A movement kept back has its name in the processed-files log already; it
// is applied, once, the next time it is found all the same. One applied
// whose file could not be deleted is deleted later, never applied again.
TEST_F(StockConsolidation, AMovementKeptBackChangesNothingAndIsAppliedOnceTheNextTime) {
    const std::string before = stock_record("ABC", 10) + stock_record("DEF", 10);
    const std::string after = stock_record("ABC", 7) + stock_record("DEF", 6);
    {
        write_file(stock_file(), before);
        receive("9.STO", stock_record("ABC", 3) + stock_record("DEF", 4));
        {
            StockFaults faults;
            // The stock is updated but the file stays behind. The next run has to delete it
            // without subtracting again, so the stock is the same after both.
            faults.refuse_delete_of_sto = true;
            consolidate();
        }
        EXPECT_EQ(stock(), after);
        EXPECT_TRUE(fs::exists(received("9.STO")));
        consolidate();
        EXPECT_EQ(stock(), after);
        EXPECT_FALSE(fs::exists(received("9.STO")));
    }
    for (int fault = 0; fault < 2; ++fault) {
        write_file(stock_file(), before);
        const std::string name = std::to_string(fault) + ".STO";
        receive(name, stock_record("ABC", 3) + stock_record("DEF", 4));
        {
            StockFaults faults;
            faults.refuse_marker = fault == 0;
            // The second write fails when ABC has already been changed to 7, so finding the old
            // stock afterwards proves that the first record was put back.
            faults.fail_stock_write = fault == 1 ? 2 : 0;
            consolidate();
        }
        EXPECT_EQ(stock(), before) << fault;
        EXPECT_TRUE(fs::exists(received(name))) << fault;
        EXPECT_NE(read_file(exchange() / "Log_Pocket.log").find(name), std::string::npos) << fault;
        // The first run applies the movement that was held back, and the second shows that it is
        // not applied again.
        consolidate();
        consolidate();
        EXPECT_EQ(stock(), after) << fault;
        EXPECT_FALSE(fs::exists(received(name))) << fault;
    }
}

}  // namespace
}  // namespace pocket
