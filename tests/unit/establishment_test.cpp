/*
 * Checks the establishment record at three points: built from defaults, created on disk by a first
 * load, and loaded again from a file that is already there. The tests compare raw offsets and
 * whole file contents, because the point-of-sale program shares Etab.DAT and a moved field or a
 * needless rewrite would damage its data.
 */
#include "frame/establishment.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "installation/parameter_file.h"
#include "shared/record_bytes.h"
#include "support/file_faults.h"
#include "support/installation.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::Installation;
using testing::read_file;
using testing::UnansweredSearches;
using testing::write_file;

TEST(Establishment, DefaultRecordLayout) {
    Installation installation;
    EtabRecord record;
    // Filled with non-zero bytes first, so any byte the defaults fail to clear shows up in the
    // count below.
    record.fill(0xEE);
    _INI_DefEtab(record);
    const std::uint8_t* r = record.data();
    EXPECT_EQ(read_text(r, 0, 21), "01");
    EXPECT_EQ(read_int16(r, 21), 1);
    EXPECT_FLOAT_EQ(read_float(r, 51), 19.6f);
    EXPECT_FLOAT_EQ(read_float(r, 55), 5.5f);
    EXPECT_EQ(read_text(r, 71, 61), ".\\Tmp\\");
    EXPECT_EQ(read_text(r, 132, 61), ".\\CARDS\\");
    EXPECT_EQ(read_text(r, 376, 61), ".\\result\\");
    EXPECT_EQ(etab_language(record), 1);
    // The literal is split because a hex escape would otherwise take the digit 1 as part of
    // itself.
    EXPECT_EQ(read_text(r, 504, 21), "TVA n\xb0" "1");
    EXPECT_EQ(read_text(r, 525, 21), "TVA n\xb0" "2");
    EXPECT_EQ(read_text(r, 546, 7), "$");
    EXPECT_EQ(read_int16(r, 564), 1);
    // Every other byte is zero: the non-zero bytes are those of the texts
    // above (2 + 6 + 8 + 9 + 7 + 7 + 1), of the three 16-bit ones (3), of
    // 19.6 (4) and of 5.5 (00 00 B0 40: 2).
    std::size_t nonzero = 0;
    for (std::uint8_t byte : record) nonzero += byte != 0;
    EXPECT_EQ(nonzero, 49u);
    // Building the defaults also makes folders on disk, which is why this test needs an
    // installation.
    EXPECT_TRUE(fs::is_directory(installation.server() / "Tmp"));
    EXPECT_TRUE(fs::is_directory(installation.server() / "cards"));
}

TEST(Establishment, LoadCreatesTheFileOnceAndReadsTheLanguage) {
    Installation installation;
    EtabRecord record;
    EXPECT_EQ(INI_StructEtab(record), 0);
    EXPECT_EQ(etab_language(record), 1);
    const std::string created = read_file(installation.data() / "Etab.DAT");
    EXPECT_EQ(created.size(), etab_record_size);

    std::string changed = created;
    // Changes the low byte of the little-endian language number: 01 00 becomes 03 00, read as 3.
    changed[etab_language_offset] = 3;
    write_file(installation.data() / "Etab.DAT", changed);
    EXPECT_EQ(INI_StructEtab(record), 0);
    EXPECT_EQ(etab_language(record), 3);
    EXPECT_EQ(read_file(installation.data() / "Etab.DAT"), changed);
    EXPECT_TRUE(fs::is_directory(installation.data() / "_Inbox"));
    EXPECT_TRUE(fs::is_directory(installation.server() / "Data"));
    EXPECT_FALSE(fs::exists(installation.data() / "TBL" / "999.JTN"));
}

// A share that does not answer for a moment, or answers "access denied",
// never has the point-of-sale program's file rewritten with defaults.
TEST(Establishment, UnansweredSearchKeepsTheFile) {
    Installation installation;
    // With each byte 2 the language reads 0x0202, whereas defaults would give 1.
    const std::string theirs(etab_record_size, '\x02');
    write_file(installation.data() / "ETAB.DAT", theirs);
    UnansweredSearches share("ETAB.DAT", 2);
    EtabRecord record;
    EXPECT_EQ(INI_StructEtab(record), 0);
    // Both unanswered searches were used up, so the load asked a third time before deciding
    // whether the file exists.
    EXPECT_EQ(share.unanswered, 2);
    EXPECT_EQ(etab_language(record), 0x0202);
    EXPECT_EQ(read_file(installation.data() / "ETAB.DAT"), theirs);
}

}  // namespace
}  // namespace pocket
