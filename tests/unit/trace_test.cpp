/*
 * These tests drive the trace through INI_Trace, the TRACE macro and operations that trace
 * themselves, then compare the trace file byte for byte. The levels live in the global
 * trace_levels, which INI_Trace sets from a word and a number, and a line is written when its own
 * level is on. A fake clock fixes the date in the header.
 */
#include "installation/trace.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "shared/file_utils.h"
#include "support/fake_clock.h"
#include "support/temp_folder.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

class Trace : public ::testing::Test {
protected:
    // The levels are global and outlive the fixture, so they are reset to keep one test's trace
    // from running on into the next.
    void TearDown() override { trace_levels = TraceLevels{}; }

    std::string trace_text() const { return read_file(folder_.path() / trace_file_name); }

    TempFolder folder_;
    FakeClock clock_;
};

// The date matches clock_.set(2026, 3, 7, 9, 5, 7), which a test must call before INI_Trace to
// compare with this text. The header ends in "\n\r", while traced lines end in "\r\n".
const std::string header = "\fRun le Sat Mar 07 09:05:07 2026\n\n\r--> INI_Trace\n\r";

TEST_F(Trace, OffWritesNothing) {
    TRACE(BUG, "@@@Boucle_Impression()");
    FIL_Existe("anything");
    EXPECT_FALSE(fs::exists(folder_.path() / trace_file_name));
}

TEST_F(Trace, HeaderIsWrittenAnewAndLinesAppended) {
    write_file(folder_.path() / trace_file_name, "an older run's trace");
    clock_.set(2026, 3, 7, 9, 5, 7);
    INI_Trace("BUG", 8);
    EXPECT_EQ(trace_text(), header);

    TRACE(BUG, "@@@Boucle_Impression()");
    // INI_Trace turned on BUG alone, so this GCH line must be missing from the file.
    TRACE(GCH, "  not written=%d", 1);
    TRACE(BUG, "  FIL_Len(%s)=%ld", "X.TRF", 12L);
    EXPECT_EQ(trace_text(), header + "@@@Boucle_Impression()\r\n  FIL_Len(X.TRF)=12\r\n");
}

TEST_F(Trace, LevelWords) {
    const struct {
        const char* word;
        TraceLevels expected;
    } cases[] = {
        {"VEN", {5, 0, 0}}, {"gch", {0, 5, 0}}, {"Bug", {0, 0, 5}},
        {"tout", {5, 5, 5}}, {"TOUT", {5, 5, 5}}, {"OTHER", {0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Starting from 1 everywhere shows that INI_Trace also clears the levels its word does not
        // name; an unknown word such as "OTHER" clears all three.
        trace_levels = TraceLevels{1, 1, 1};
        INI_Trace(c.word, 5);
        EXPECT_EQ(trace_levels.VEN, c.expected.VEN) << c.word;
        EXPECT_EQ(trace_levels.GCH, c.expected.GCH) << c.word;
        EXPECT_EQ(trace_levels.BUG, c.expected.BUG) << c.word;
    }
}

TEST_F(Trace, LongTextIsCutToFitTheBuffer) {
    clock_.set(2026, 3, 7, 9, 5, 7);
    INI_Trace("GCH", 1);
    // The 1500 characters exceed trace_text_limit; the cut applies to the text, and the line end
    // still follows it.
    const std::string long_text(1500, 'a');
    TRACE(GCH, "%s", long_text.c_str());
    EXPECT_EQ(trace_text(), header + std::string(trace_text_limit, 'a') + "\r\n");
}

TEST_F(Trace, OperationsTraceUnderTheirLevel) {
    clock_.set(2026, 3, 7, 9, 5, 7);
    INI_Trace("GCH", 1);
    // FIL_Len checks existence through FIL_Existe, whose line therefore comes first; a missing
    // file has length -1.
    FIL_Len("Missing.dat");
    EXPECT_EQ(trace_text(), header + "  FIL_Existe(Missing.dat)=0\r\n  FIL_Len(Missing.dat)=-1\r\n");
}

// What the platform decides on its own (a flush a network redirector
// refused, taken as done) reaches the trace at whichever level is on.
TEST_F(Trace, PlatformNotesAreTracedWhileTheTraceIsOn) {
    clock_.set(2026, 3, 7, 9, 5, 7);
    INI_Trace("BUG", 8);
    platform_note("the file system offers no flush");
    EXPECT_EQ(trace_text(), header + "  the file system offers no flush\r\n");
    trace_levels = TraceLevels{};
    platform_note("not traced");
    EXPECT_EQ(trace_text(), header + "  the file system offers no flush\r\n");
}

}  // namespace
}  // namespace pocket
