// What a receipt or kitchen printer receives for a job: ESC/POS commands for
// the fonts, the text in its code page, the cut; a port's bytes untouched.
#include "escpos.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pocket::runtime {
namespace {

PrintJob kitchen_ticket() {
    PrintJob job;
    job.window = "Impwin2";
    job.printer = "Kitchen";
    job.system_printer = true;
    job.fonts[2] = {"Arial", 10, 1, 0};
    job.fonts[6] = {"Arial", 14, style_bold, 0};
    job.lines = {{6, "Caf\xe9 cr\xe8me"}, {2, "1 x Cr\xeape 4,50 \x80"}, {2, "\n"}, {2, "Total 4,50 \x80"}};
    return job;
}

TEST(Escpos, SmallTicketWithAccentsTheEuroSignAndTwoFonts) {
    const std::string expected = std::string("\x1b@") + "\x1bt\x13"  // initialise, code page 858
                                 + std::string("\x1b" "E\x01", 3) + std::string("\x1d!\x01", 3)  // bold, double height
                                 + "Caf\x82" " cr\x8a" "me\n"                                   // é è
                                 + std::string("\x1b" "E\x00", 3) + std::string("\x1d!\x00", 3)  // back to plain
                                 + "1 x Cr\x88" "pe 4,50 \xd5" "\n"                             // ê €
                                 + "\n"                                                         // the empty line
                                 + "Total 4,50 \xd5" "\n" + std::string("\x1dV\x42\x00", 4);   // cut
    EXPECT_EQ(escpos_bytes(kitchen_ticket()), expected);
}

TEST(Escpos, MapsEachStyleAndSizeToItsPrintMode) {
    struct Case {
        int size;
        std::int32_t style;
        std::string mode;  // between the code page and the text
    };
    const Case cases[] = {
        {10, 1, ""},
        {10, style_underline, std::string("\x1b-\x01", 3)},
        {10, style_italic, ""},  // receipt printers have no italic
        {10, style_condensed, std::string("\x1bM\x01", 3)},
        {10, style_expanded, std::string("\x1d!\x10", 3)},
        {10, style_large, std::string("\x1d!\x11", 3)},
        {13, 1, ""},
        {14, 1, std::string("\x1d!\x01", 3)},
        {20, style_bold | style_underline, std::string("\x1b" "E\x01\x1b-\x01\x1d!\x11", 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "size " << c.size << " style " << c.style);
        PrintJob job;
        job.system_printer = true;
        job.fonts[1] = {"Courier", c.size, c.style, 0};
        job.lines = {{1, "x"}};
        const std::string bytes = escpos_bytes(job);
        ASSERT_GT(bytes.size(), 5u);
        EXPECT_EQ(bytes.substr(5, bytes.find('x') - 5), c.mode);
    }
}

TEST(Escpos, PrintsALineInAFontNeverCreatedInThePrintersOwnFont) {
    PrintJob job;
    job.system_printer = true;
    job.lines = {{3, "Soup"}};
    EXPECT_EQ(escpos_bytes(job), std::string("\x1b@\x1bt\x13Soup\n\x1dV\x42\x00", 14));
}

TEST(Escpos, KeepsControlBytesOfATicketsTextFromThePrinter) {
    PrintJob job;
    job.system_printer = true;
    job.lines.push_back({0, std::string("A\x1bp\x00\x19\x7f" "B\r\n", 9)});
    EXPECT_EQ(escpos_bytes(job), std::string("\x1b@\x1bt\x13" "A p   B\n\x1dV\x42\x00", 17));
}

TEST(Escpos, SendsAPortJobAsTheBytesItHolds) {
    PrintJob job;
    job.printer = "COM1";
    job.lines = {{0, "\x1b@Table 4\r\n"}, {0, "2 x Soup \x80\r\n"}, {0, std::string("\x1dV\x00", 3)}};
    EXPECT_EQ(escpos_bytes(job), std::string("\x1b@Table 4\r\n2 x Soup \x80\r\n\x1dV\x00", 26));
}

TEST(Escpos, CodePage858HoldsEveryLatinLetterOfWindows1252) {
    std::set<unsigned char> codes;
    for (int byte = 0xA0; byte <= 0xFF; ++byte) {
        const std::string converted = cp858_from_cp1252(std::string(1, static_cast<char>(byte)));
        ASSERT_EQ(converted.size(), 1u);
        codes.insert(static_cast<unsigned char>(converted[0]));
    }
    EXPECT_EQ(codes.size(), 96u) << "two letters would print alike";
    EXPECT_FALSE(codes.contains(0xD5)) << "the euro sign's place";
    EXPECT_EQ(cp858_from_cp1252("\xc0\xc9\xd1\xdc\xdf\xe0\xe7\xf1\xf6\xff\xa3\xb0"),
              "\xb7\x90\xa5\x9a\xe1\x85\x87\xa4\x94\x98\x9c\xf8");  // À É Ñ Ü ß à ç ñ ö ÿ £ °
    EXPECT_EQ(cp858_from_cp1252("\x80 \x92\x93\x94\x96\x85 plain"), "\xd5 '\"\"-. plain");
}

}  // namespace
}  // namespace pocket::runtime
