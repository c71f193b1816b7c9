// The destinations that write each job as a numbered file in a folder (spool,
// and pdf on POSIX): the next number without reading a crowded folder for
// every job, never over a file someone else put there, and old files pruned.
#include "destinations/destination_types.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace pocket::runtime {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

PrintJob ticket(std::string text) {
    PrintJob job;
    job.window = "Impwin2";
    job.printer = "Bar";
    job.system_printer = true;
    job.lines = {{1, std::move(text)}};
    return job;
}

class NumberedFolder : public ::testing::Test {
protected:
    NumberedFolder() {
        std::vector<std::string> problems;
        settings_ = RuntimeSettings::read("[Printers]\n*=Bar\n[Destination Bar]\nFolder=Bar\n", problems);
    }

    DeliveryResult deliver(const std::string& text) {
        return find_destination_type("spool")->deliver(ticket(text), bar(), memory_, {});
    }
    const Destination& bar() const { return settings_.destination_for_printer("Bar"); }

    testing::TempFolder folder_;
    RuntimeSettings settings_;
    DestinationMemory memory_;
};

TEST_F(NumberedFolder, TakesTheNextNumberAndNeverWritesOverAnotherFile) {
    write_file("Bar/job-000007.txt", "an older job\n");
    ASSERT_TRUE(deliver("Beer").delivered);
    EXPECT_EQ(read_file("Bar/job-000008.txt"), "# Impwin2: Bar\nBeer\n");

    // Another destination writing into the same folder, after this one read it.
    write_file("Bar/job-000009.txt", "another destination's job\n");
    write_file("Bar/job-000050.txt", "another destination's job\n");
    ASSERT_TRUE(deliver("Wine").delivered);
    EXPECT_EQ(read_file("Bar/job-000009.txt"), "another destination's job\n");
    EXPECT_EQ(read_file("Bar/job-000051.txt"), "# Impwin2: Bar\nWine\n") << "read again once its name was taken";
    ASSERT_TRUE(deliver("Water").delivered);
    EXPECT_EQ(read_file("Bar/job-000052.txt"), "# Impwin2: Bar\nWater\n");
    EXPECT_FALSE(fs::exists("Bar/job-000052.txt.tmp"));
}

TEST_F(NumberedFolder, AFolderThatCannotBeWrittenTakesNoJobAndSaysWhy) {
    write_file("Bar", "a file where the folder should be");
    const DeliveryResult result = deliver("Beer");
    EXPECT_FALSE(result.delivered);
    EXPECT_NE(result.error.find("cannot create the folder Bar"), std::string::npos) << result.error;
}

TEST_F(NumberedFolder, PrunesItsOldJobFilesAndNothingElse) {
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 8);
    for (const char* name : {"job-000001.txt", "job-000002.txt", "notes.txt", "job-000003.pdf"}) {
        write_file(fs::path("Bar") / name, "old\n");
        fs::last_write_time(fs::path("Bar") / name, old);
    }
    write_file("Bar/job-000004.txt", "recent\n");
    find_destination_type("spool")->prune(bar(), std::chrono::hours(7 * 24));
    EXPECT_FALSE(fs::exists("Bar/job-000001.txt"));
    EXPECT_FALSE(fs::exists("Bar/job-000002.txt"));
    EXPECT_TRUE(fs::exists("Bar/notes.txt"));
    EXPECT_TRUE(fs::exists("Bar/job-000003.pdf")) << "a pdf destination's file, in the same folder";
    EXPECT_TRUE(fs::exists("Bar/job-000004.txt"));
}

// POCKET.WDL, written with Notepad on a French PC, holds "Reçus" in the
// system's code page: one byte for the ç.
TEST(DestinationFolder, IsNamedInTheSystemsCodePage) {
    testing::TempFolder folder;
    std::vector<std::string> problems;
    const RuntimeSettings settings =
        RuntimeSettings::read("[Printers]\n*=Receipts\n[Destination Receipts]\nFolder=Re\xe7us\n", problems);
    DestinationMemory memory;
    const DeliveryResult result =
        find_destination_type("spool")->deliver(ticket("Beer"), settings.destination_for_printer("Bar"), memory, {});
    ASSERT_TRUE(result.delivered) << result.error;
#ifdef _WIN32
    EXPECT_TRUE(fs::exists(fs::path(L"Re\u00e7us") / "job-000001.txt"));
#else
    EXPECT_TRUE(fs::exists("Re\xe7us/job-000001.txt"));
#endif
}

}  // namespace
}  // namespace pocket::runtime
