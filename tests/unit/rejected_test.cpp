#include "handheld/rejected.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/installation.h"
#include "support/windows_files.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::Installation;
using testing::read_file;
using testing::write_file;

// The data directory on another volume than the server's folder: no move
// between them succeeds.
class OtherVolume : public PlatformWrapper {
public:
    OtherVolume() : PlatformWrapper(platform()), scope_(*this) {}
    bool rename_file(const std::string&, const std::string&) override { return false; }

private:
    ScopedPlatform scope_;
};

class Rejected : public ::testing::Test {
protected:
    fs::path received(const std::string& name) const { return installation_.data() / "_Receive_Pocket" / "0012AB" / name; }
    std::string path_of(const std::string& name) const {
        return installation_.data_prefix() + "_Receive_Pocket\\0012AB\\" + name;
    }
    fs::path kept(const std::string& name) const { return installation_.server() / "Rejected" / "0012AB" / name; }
    std::string reasons() const { return read_file(installation_.server() / "Rejected" / "REASONS.TXT"); }

    Installation installation_;
};

TEST_F(Rejected, FilesAreMovedUnderAFreeNameWithTheirReason) {
    write_file(received("1-T5-0.TIC"), "first");
    EXPECT_TRUE(reject_file(path_of("1-T5-0.TIC"), "0012AB", "no printer 1"));
    write_file(received("1-T5-0.TIC"), "second");
    EXPECT_TRUE(reject_file(path_of("1-T5-0.TIC"), "0012AB", "no printer 1"));

    EXPECT_FALSE(fs::exists(received("1-T5-0.TIC")));
    EXPECT_EQ(read_file(kept("1-T5-0.TIC")), "first");
    EXPECT_EQ(read_file(kept("1-T5-0.TIC.1")), "second");
    const std::string lines = reasons();
    EXPECT_NE(lines.find("\t0012AB\\1-T5-0.TIC\tno printer 1\r\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\t0012AB\\1-T5-0.TIC.1\tno printer 1\r\n"), std::string::npos) << lines;
}

TEST_F(Rejected, AcrossVolumesTheFileIsCopiedEvenWhenEmpty) {
    OtherVolume other_volume;
    write_file(received("T5.INF"), "");
    write_file(received("T6.INF"), "short");
    EXPECT_TRUE(reject_file(path_of("T5.INF"), "0012AB", "shorter than a table record"));
    EXPECT_TRUE(reject_file(path_of("T6.INF"), "0012AB", "shorter than a table record"));
    EXPECT_FALSE(fs::exists(received("T5.INF")));
    EXPECT_FALSE(fs::exists(received("T6.INF")));
    EXPECT_TRUE(fs::exists(kept("T5.INF")));
    EXPECT_EQ(read_file(kept("T5.INF")), "");
    EXPECT_EQ(read_file(kept("T6.INF")), "short");
}

TEST_F(Rejected, AnOriginalThatCannotBeDeletedStaysAndLeavesNoCopy) {
    OtherVolume other_volume;
    write_file(received("T5.INF"), "held");
    fs::permissions(received("T5.INF"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_FALSE(reject_file(path_of("T5.INF"), "0012AB", "shorter than a table record"));
    EXPECT_EQ(read_file(received("T5.INF")), "held");
    EXPECT_FALSE(fs::exists(kept("T5.INF")));
    fs::permissions(received("T5.INF"), fs::perms::owner_write, fs::perm_options::add);
}

// Across volumes, a file whose length the share cannot give now stays where
// it is: an empty copy must never stand for it.
TEST_F(Rejected, AnOriginalWhoseLengthCannotBeReadStaysAndLeavesNoCopy) {
    write_file(received("T5.INF"), "record");
    testing::WindowsFiles files;
    OtherVolume other_volume;
    files.cut_off("T5.INF");
    EXPECT_FALSE(reject_file(path_of("T5.INF"), "0012AB", "shorter than a table record"));
    EXPECT_EQ(read_file(received("T5.INF")), "record");
    EXPECT_FALSE(fs::exists(kept("T5.INF")));
}

}  // namespace
}  // namespace pocket
