// A print job as the paper shows it: which line is printed in which look, and
// its Windows-1252 text in Unicode.
#include "destinations/job_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "destinations/ansi_text.h"

namespace pocket::runtime {
namespace {

std::vector<std::string> texts_of(const std::vector<PageLine>& lines) {
    std::vector<std::string> texts;
    for (const PageLine& line : lines) texts.push_back(line.text);
    return texts;
}

TEST(JobPage, SystemPrinterLinesKeepTheirFontsAndLoseTheirLineEnds) {
    PrintJob job{"Impwin2", "KITCHEN", true, {}, {}};
    job.fonts[6] = {"Arial", 12, style_bold, 0};
    job.fonts[7] = {"Arial", 0, style_condensed | style_italic | style_underline, 128};
    // A size of 0 stands for no size given and becomes default_points.
    job.fonts[3] = {"Arial", 9, style_expanded | style_large, 0xFF0000};
    // The escape character is dropped and the tab becomes a space, while a line holding just a
    // line feed still gives an empty line. The font colour 0xFF0000 comes out as 0, 0, 255 because
    // red is in the lowest byte.
    job.lines = {{6, "Steak"}, {7, "\n"}, {3, "\x1B" "tab\there"}, {2, "no font"}};

    const std::vector<PageLine> lines = page_lines(job);
    EXPECT_EQ(texts_of(lines), (std::vector<std::string>{"Steak", "", "tab here", "no font"}));
    EXPECT_EQ(lines[0].look, (LineLook{"Arial", 12, 1, true, false, false, 0, 0, 0}));
    EXPECT_EQ(lines[1].look, (LineLook{"Arial", default_points, condensed_scale, false, true, true, 128, 0, 0}));
    EXPECT_EQ(lines[2].look, (LineLook{"Arial", 9 * large_scale, expanded_scale, false, false, false, 0, 0, 255}));
    // A font the job never created prints in the printer's own.
    EXPECT_EQ(lines[3].look, (LineLook{"", default_points}));
}

TEST(JobPage, PortLinesAreCutAtTheirLineFeedsWhateverThePiecesTheyCameIn) {
    // Has no line feed, so it must be joined to the piece after it and not printed as a line of
    // its own.
    const std::string piece(254, 'x');
    PrintJob job{"Implpt1", "LPT1", false, {}, {}};
    job.fonts[1] = {"Arial", 20, style_bold, 0};
    // The last piece gives two lines, the second without a line feed at its end. Font 1 is set but
    // must not show: port lines have one look.
    job.lines = {{1, piece}, {1, "rest\r\n"}, {1, "\r\n"}, {1, "two\r\nthree"}};

    const std::vector<PageLine> lines = page_lines(job);
    EXPECT_EQ(texts_of(lines), (std::vector<std::string>{piece + "rest", "", "two", "three"}));
    for (const PageLine& line : lines) EXPECT_EQ(line.look, (LineLook{"", port_points}));
}

TEST(JobPage, Windows1252BecomesUnicode) {
    EXPECT_EQ(utf8_from_ansi("Caf\xE9 \x80 5,50 \x9C\x96"), "Caf\xC3\xA9 \xE2\x82\xAC 5,50 \xC5\x93\xE2\x80\x93");
    // Windows-1252 gives 0x81 no character, so it becomes the replacement character. 0xFF has the
    // same number in Unicode.
    EXPECT_EQ(unicode_of_ansi(0x81), U'\uFFFD');
    EXPECT_EQ(unicode_of_ansi(0xFF), U'\u00FF');
}

}  // namespace
}  // namespace pocket::runtime
