// A print job drawn as a PDF: read back with poppler's tools, as text and as
// pixels, to see that every line is there in the look of its font.
#ifndef _WIN32

#include "destinations/pdf_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace pocket::runtime {
namespace {

namespace fs = std::filesystem;
using pocket::testing::TempFolder;

// What a command printed on its standard output.
std::string output_of(const std::string& command) {
    // Runs the command through the shell and gathers its whole output. Its failures are reported
    // as test expectations and don't stop the caller, which goes on with whatever was read.
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    // Reads until the pipe is empty, before pclose: closing early could break off a command that
    // is still writing and make its exit status look like a failure.
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, read);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

// The lines of the whole document in order, trimmed and without the blank ones, so the tests
// compare words and order but not indentation or spacing. Form feeds are trimmed too, because
// pdftotext puts one at each page end, in front of the next page's first line.
std::vector<std::string> text_lines(const fs::path& pdf) {
    std::istringstream text(output_of("pdftotext -layout '" + pdf.string() + "' -"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        // On a line of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole line is erased.
        line.erase(line.find_last_not_of(" \f") + 1);
        // For the line just emptied the search gives npos again; the minimum turns it into 0,
        // which erases nothing.
        line.erase(0, std::min(line.find_first_not_of(" \f"), line.size()));
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

int page_count(const fs::path& pdf) {
    const std::string info = output_of("pdfinfo '" + pdf.string() + "'");
    const auto pages = info.find("Pages:");
    // Six is the length of "Pages:"; stoi skips the spaces before the number. Without that entry
    // the count is 0, which no test expects.
    return pages == std::string::npos ? 0 : std::stoi(info.substr(pages + 6));
}

// The first page at 150 dots per inch, one byte per pixel and colour.
struct Picture {
    // Pixels lie row by row from the top without padding, with the channels of one pixel side by
    // side.
    int width = 0, height = 0, channels = 1;
    std::string pixels;

    // In a colour picture 472 wide, channel 1 of pixel (10, 2) is byte (2 * 472 + 10) * 3 + 1 =
    // 2863. The cast matters where char is signed, as white would read as -1 instead of 255.
    // Nothing checks the coordinates.
    unsigned char at(int x, int y, int channel = 0) const {
        return static_cast<unsigned char>(pixels[(static_cast<std::size_t>(y) * width + x) * channels + channel]);
    }
    // Every channel must lie below 160: a grey of 159 is ink, one of 160 counts as paper.
    bool dark(int x, int y) const {
        for (int channel = 0; channel < channels; ++channel) {
            if (at(x, y, channel) >= 160) return false;
        }
        return true;
    }
};

// Each call writes the same "page" image beside the PDF, so a later call replaces it; the returned
// picture holds its own pixels. With -singlefile the tool adds only the extension to the name, no
// page number.
Picture picture_of(const fs::path& pdf, bool colour = false) {
    const fs::path image = pdf.parent_path() / "page";
    output_of(std::string("pdftoppm -r 150 -singlefile ") + (colour ? "" : "-gray ") + "'" + pdf.string() + "' '" +
              image.string() + "'");
    std::istringstream file(pocket::testing::read_file(image.string() + (colour ? ".ppm" : ".pgm")));
    Picture picture;
    std::string magic;
    int maximum = 0;
    file >> magic >> picture.width >> picture.height >> maximum;
    // Exactly one whitespace byte parts the header from the pixels. Skipping more could swallow
    // pixels whose value happens to be that of a blank.
    file.get();
    picture.channels = magic == "P6" ? 3 : 1;
    // The stream buffer iterator takes the bytes raw, where >> would drop those that look like
    // whitespace.
    picture.pixels.assign(std::istreambuf_iterator<char>(file), {});
    EXPECT_EQ(picture.pixels.size(), static_cast<std::size_t>(picture.width) * picture.height * picture.channels);
    return picture;
}

// Where the ink lies on a page.
struct Ink {
    // The edges are inclusive, hence the + 1 in the sizes: ink from column 3 to column 5 is 3
    // wide.
    int pixels = 0;
    int bands = 0;  // runs of rows with ink, one per printed line
    int left = 0, right = -1, top = 0, bottom = -1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// Left and top start past the page and right and bottom before it, so the first dark pixel sets
// all four. On a blank page they keep those values and the width comes out negative.
Ink ink_of(const Picture& picture) {
    Ink ink;
    ink.left = picture.width;
    ink.top = picture.height;
    bool inked_row_before = false;
    for (int y = 0; y < picture.height; ++y) {
        bool inked_row = false;
        for (int x = 0; x < picture.width; ++x) {
            if (!picture.dark(x, y)) continue;
            inked_row = true;
            ++ink.pixels;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
        // A band begins where an inked row follows an empty one. An accent or underline standing
        // clear of its letters would thus count as a band of its own.
        if (inked_row && !inked_row_before) ++ink.bands;
        inked_row_before = inked_row;
    }
    return ink;
}

// Fonts 1 and 2 alone are set up here; a line naming another number, such as 9, has no font in the
// job.
PrintJob receipt(std::vector<JobLine> lines) {
    PrintJob job{"Impwin2", "RECEIPT", true, {}, std::move(lines)};
    job.fonts[1] = {"DejaVu Sans", 12, 1, 0};
    job.fonts[2] = {"DejaVu Serif", 14, style_bold, 0};
    return job;
}

fs::path written(const PrintJob& job, const TempFolder& folder, const std::string& name = "job-000001.pdf",
                 int code_page = 1252) {
    const fs::path file = folder.path() / name;
    std::string pdf;
    const DeliveryResult result = render_job_pdf(job, code_page, pdf);
    EXPECT_TRUE(result.delivered) << result.error;
    pocket::testing::write_file(file, pdf);
    return file;
}

TEST(PdfJob, DrawsEveryLineOfTheJobOnOneStripOfRoll) {
    TempFolder folder;
    // An empty line comes as a line feed; a font never created prints in the
    // printer's own.
    const fs::path pdf = written(receipt({{1, "TABLE 12"}, {2, "\n"}, {2, "STEAK"}, {9, "TOTAL 25"}}), folder);

    EXPECT_EQ(page_count(pdf), 1);
    EXPECT_EQ(text_lines(pdf), (std::vector<std::string>{"TABLE 12", "STEAK", "TOTAL 25"}));
    const Picture page = picture_of(pdf);
    EXPECT_EQ(ink_of(page).bands, 3);
    // 80 mm wide at 150 dots per inch; as long as its four lines and margins.
    EXPECT_NEAR(page.width, 472, 2);
    // 300 pixels are two inches, about 51 mm, far less than a sheet of A4.
    EXPECT_LT(page.height, 300);
    // The line without a font of its own: the printer's fixed-pitch font.
    EXPECT_NE(output_of("pdffonts '" + pdf.string() + "'").find("Mono"), std::string::npos);
}

TEST(PdfJob, AccentsAndTheEuroSignComeOutAsWritten) {
    TempFolder folder;
    const fs::path pdf = written(receipt({{1, "Caf\xE9 cr\xE8me \x80 2,50"}, {2, "\x9C" "uf \xE0 la coque"}}), folder);
    EXPECT_EQ(text_lines(pdf), (std::vector<std::string>{"Café crème € 2,50", "œuf à la coque"}));

    // A Czech installation writes in code page 1250.
    const fs::path czech = written(receipt({{1, "Ko\x9a\x9d\xe1k \xe8" "erstv\xfd \x80"}}), folder, "czech.pdf", 1250);
    // The byte 0xE8 is č here and was è in the French text above, so the result depends on the
    // code page handed over.
    EXPECT_EQ(text_lines(czech), std::vector<std::string>{"Košťák čerstvý €"});
}

// Each style against the same text in the plain style.
TEST(PdfJob, EachStyleChangesHowTheLineLooks) {
    struct Case {
        const char* name;
        std::int32_t style;
        bool (*looks_right)(const Ink& styled, const Ink& plain);
    };
    const Case cases[] = {
        {"bold", style_bold, [](const Ink& s, const Ink& p) { return s.pixels > p.pixels * 1.3; }},
        {"condensed", style_condensed, [](const Ink& s, const Ink& p) { return s.width() < p.width() * 0.7; }},
        {"expanded", style_expanded, [](const Ink& s, const Ink& p) { return s.width() > p.width() * 1.8; }},
        {"large", style_large,
         [](const Ink& s, const Ink& p) { return s.height() > p.height() * 1.8 && s.width() > p.width() * 1.8; }},
        {"underline", style_underline, [](const Ink& s, const Ink& p) { return s.height() > p.height() + 2; }},
        {"italic", style_italic,
         [](const Ink& s, const Ink& p) { return s.width() > p.width() && s.height() == p.height(); }},
    };
    TempFolder folder;
    const auto ink_in_style = [&](std::int32_t style) {
        // Capital H has no descender, so an underline adds to the height, while a slant adds to
        // the width alone.
        PrintJob job = receipt({{1, "HHHHHHHH"}});
        job.fonts[1].style = style;
        return ink_of(picture_of(written(job, folder)));
    };
    const Ink plain = ink_in_style(1);
    for (const Case& c : cases) {
        const Ink styled = ink_in_style(c.style);
        EXPECT_TRUE(c.looks_right(styled, plain))
            << c.name << ": " << styled.pixels << " pixels, " << styled.width() << " by " << styled.height()
            << " against " << plain.pixels << ", " << plain.width() << " by " << plain.height();
    }
}

TEST(PdfJob, LinesArePrintedInTheirFontsColour) {
    TempFolder folder;
    PrintJob job = receipt({{1, "HHHH"}});
    job.fonts[1].colour = 128;  // dark red, as 0xBBGGRR
    const Picture page = picture_of(written(job, folder), true);
    int red = 0, other = 0;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            if (page.at(x, y, 0) == 255 && page.at(x, y, 1) == 255) continue;  // the paper
            // Dark red, or dark red blended with the paper at the edges.
            (page.at(x, y, 0) > page.at(x, y, 1) && page.at(x, y, 1) == page.at(x, y, 2) ? red : other)++;
        }
    }
    // The lower bound makes sure that something was drawn; otherwise a blank page would leave
    // nothing to compare.
    EXPECT_GT(red, 100);
    EXPECT_LT(other, red / 10);
}

TEST(PdfJob, APortJobIsPlainFixedPitchTextCutAtItsLineFeeds) {
    TempFolder folder;
    PrintJob job{"Impcom2", "COM2", false, {}, {}};
    job.lines = {{0, "2 STEAK"}, {0, " FRITES\r\n"}, {0, "\r\n"}, {0, "1 \x80 EAU\r\n"}};
    const fs::path pdf = written(job, folder);
    // The first two pieces make one line because only a line feed ends it; the lone "\r\n" prints
    // a blank line, which text_lines drops.
    EXPECT_EQ(text_lines(pdf), (std::vector<std::string>{"2 STEAK FRITES", "1 € EAU"}));
    const std::string fonts = output_of("pdffonts '" + pdf.string() + "'");
    EXPECT_NE(fonts.find("Mono"), std::string::npos);
    EXPECT_EQ(fonts.find("TrueType"), fonts.rfind("TrueType")) << "one font only:\n" << fonts;
}

TEST(PdfJob, ALineWiderThanTheRollWidensThePageInsteadOfLosingItsEnd) {
    TempFolder folder;
    const std::string wide = "1 x Entrecote grillee sauce au poivre vert et ses pommes allumettes, sans sel, cuisson "
                             "bleue, servie avec la salade du jour -- 24,50";
    const fs::path pdf = written(receipt({{1, wide}}), folder);
    EXPECT_EQ(text_lines(pdf), std::vector<std::string>{wide});
    const Picture page = picture_of(pdf);
    EXPECT_GT(page.width, 472);
    // At least ten columns stay white to the right of the last ink, so the text isn't cut at the
    // page's edge.
    EXPECT_LT(ink_of(page).right, page.width - 10);
}

TEST(PdfJob, AJobLongerThanAReaderShowsGoesOnToFurtherPages) {
    TempFolder folder;
    std::vector<JobLine> lines;
    for (int line = 1; line <= 1500; ++line) lines.push_back({1, "line " + std::to_string(line)});
    const fs::path pdf = written(receipt(lines), folder);

    EXPECT_EQ(page_count(pdf), 2);
    const std::vector<std::string> read = text_lines(pdf);
    // Stops the test here on a wrong count, since front and back of an empty vector are undefined.
    ASSERT_EQ(read.size(), 1500u);
    EXPECT_EQ(read.front(), "line 1");
    EXPECT_EQ(read.back(), "line 1500");
}

}  // namespace
}  // namespace pocket::runtime

#endif
