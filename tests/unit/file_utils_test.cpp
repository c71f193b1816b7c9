#include "shared/file_utils.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_folder.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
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

    EXPECT_EQ(FIL_Existe_Rep("C:"), 1);
    EXPECT_EQ(FIL_Existe_Rep("Z:\\"), 1);
    EXPECT_EQ(FIL_Existe_Rep(folder.prefix()), 1);
    EXPECT_EQ(FIL_Existe_Rep(folder.prefix() + "TBL\\"), 1);
    EXPECT_EQ(FIL_Existe_Rep(folder.prefix() + "Nowhere\\"), 0);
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

}  // namespace
}  // namespace pocket
