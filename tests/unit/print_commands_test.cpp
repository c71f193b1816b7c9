/*
 * Checks the commands that printing a ticket sends to the print runtime, and the codes looked up
 * for style and colour names. The fixture's runtime_ records commands, and the tests compare that
 * record with lists built by helpers such as system_line and port_line. The same bytes are tried
 * in two modes: the system printer gets text with a font, the port gets the bytes with their line
 * ends and no font.
 */
#include "print/print_commands.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/expected_print.h"
#include "support/print_fixture.h"

namespace pocket {
namespace {

using testing::Commands;
using testing::joined;
using testing::port_line;
using testing::system_line;
using testing::tagged_font;
using testing::tagged_layout;

class PrintCommands : public testing::PrintFixture {
protected:
    // Prints a ticket of these bytes and answers what the runtime was sent.
    Commands printed(const std::string& bytes, int mode) {
        // The record grows with every command, so it is emptied first; otherwise a second print in
        // the same test would also return the first one's commands.
        runtime_.commands.clear();
        _Imprime_Direct(bytes, mode);
        return runtime_.commands;
    }
};


TEST_F(PrintCommands, FontMarkersAndLineEnds) {
    struct Case {
        const char* name;
        // A string with its own length can hold a zero byte. The last case passes 10 explicitly,
        // because the bare literal would end at the zero, after three characters.
        std::string bytes;
        Commands system;
        Commands port;
    };
    // A marker is a backslash and one character, and is never printed itself. The font in force at
    // the line's end applies to the whole line and carries over: A\3B gives AB in font 3, and so
    // is C on the next line. Only a line feed sends a line, so text after the last one is lost.
    const Case cases[] = {
        {"marker, word, CR LF", "\\2Steak\r\n", system_line("Steak", 2), port_line("Steak\r\n")},
        {"font 1 before the first marker, marker mid-line", "A\\3B\r\nC\r\n",
         joined({system_line("AB", 3), system_line("C", 3)}), joined({port_line("AB\r\n"), port_line("C\r\n")})},
        {"a marker that is not a digit gives font 0", "\\xA\r\n", system_line("A", 0), port_line("A\r\n")},
        {"first line in font 1", "Table 5\r\n", system_line("Table 5", 1), port_line("Table 5\r\n")},
        {"CR LF alone prints a line feed", "\r\n", system_line("\n", 1), port_line("\r\n")},
        {"LF alone prints a line feed", "\n", system_line("\n", 1), port_line("\n")},
        {"a bare LF line keeps its last character", "Frites\n", system_line("Frites", 1), port_line("Frites\n")},
        {"last line without line feed is not printed", "A\r\nB", system_line("A", 1), port_line("A\r\n")},
        {"a closing marker prints nothing", "A\r\n\\", system_line("A", 1), port_line("A\r\n")},
        {"empty file", "", {}, {}},
        {"a zero byte is dropped, the rest of its line printed", std::string("\\2A\0B\r\nC\r\n", 10),
         joined({system_line("AB", 2), system_line("C", 2)}), joined({port_line("AB\r\n"), port_line("C\r\n")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printed(c.bytes, system_printer_mode), c.system);
        EXPECT_EQ(printed(c.bytes, port_mode), c.port);
    }
}

TEST_F(PrintCommands, LongLineIsCutAt254AndSentInPiecesTheFieldTakes) {
    // 300 characters are cut into 254 and 46. On the port the first part goes as 244 and 10, and
    // only the last piece carries the CR LF, so the paper shows one unbroken line.
    const std::string line(300, 'x');
    const std::string head = line.substr(0, 254);
    const std::string rest = line.substr(254);

    // The field assignment takes 255 characters: "A_Imprimer=" leaves 244
    // for the text, "Tic=" 251. The pieces follow one another on the port,
    // so the port prints every byte in its place.
    EXPECT_EQ(printed(line + "\r\n", port_mode),
              joined({port_line(head.substr(0, 244)), port_line(head.substr(244)), port_line(rest + "\r\n")}));
    // Here the 254 go as 251 and 3, followed by the 46, all in font 1 because the line has no
    // marker.
    EXPECT_EQ(printed(line + "\r\n", system_printer_mode),
              joined({system_line(head.substr(0, 251), 1), system_line(head.substr(251), 1), system_line(rest, 1)}));
}

// An unknown or empty name gives 0. For colours that is also black, so Rouge alone, or Fonce
// without its accent, comes out as noir. Red sits in the lowest byte, then green, then blue: light
// yellow is 255 + 65280 = 65535.
TEST_F(PrintCommands, StyleAndColourNamesInAnyCase) {
    struct Case {
        const char* name;
        std::int32_t code;
    };
    for (const Case& c : {Case{"Normal", 1}, Case{"SOULIGNE", 2}, Case{"underline", 2}, Case{"Italique", 4},
                          Case{"iTaLiC", 4}, Case{"gras", 8}, Case{"GRAS", 8}, Case{"Bold", 8},
                          Case{"condense", 256}, Case{"Narrow", 256}, Case{"Etendu", 512}, Case{"EXPAND", 512},
                          Case{"large", 1024}, Case{"Heavy", 0}, Case{"", 0}}) {
        EXPECT_EQ(_Style_Police(c.name), c.code) << c.name;
    }
    for (const Case& c : {Case{"noir", 0}, Case{"WHITE", 16777215}, Case{"Blanc", 16777215},
                          Case{"BLEU FONC\xe9", 8388608}, Case{"dark blue", 8388608}, Case{"Rouge Fonc\xe9", 128},
                          Case{"Dark Red", 128}, Case{"jaune fonc\xe9", 32896}, Case{"Dark Yellow", 32896},
                          Case{"Vert Fonc\xe9", 32768}, Case{"Dark Green", 32768}, Case{"Gris Fonc\xe9", 8421504},
                          Case{"dark gray", 8421504}, Case{"bleu clair", 16711680}, Case{"Light Blue", 16711680},
                          Case{"Rouge Clair", 255}, Case{"LIGHT RED", 255}, Case{"Jaune Clair", 65535},
                          Case{"Light Yellow", 65535}, Case{"Vert Clair", 65280}, Case{"light green", 65280},
                          Case{"Gris Clair", 12632256}, Case{"Light Gray", 12632256}, Case{"Rouge", 0},
                          Case{"Bleu", 0}, Case{"Rouge Fonce", 0}}) {
        EXPECT_EQ(_Code_Couleur(c.name), c.code) << c.name;
    }
}

TEST_F(PrintCommands, FontsComeFromTheLayout) {
    TicketLayout layout;
    const std::string bytes = tagged_layout("L");
    // The copy does not check for room, so the tagged bytes must not be longer than the layout.
    std::copy(bytes.begin(), bytes.end(), layout.begin());
    for (int font = 1; font <= 7; ++font) {
        SCOPED_TRACE(font);
        runtime_.commands.clear();
        CreePolice(layout, font);
        EXPECT_EQ(runtime_.commands, tagged_font("L", font));
    }
}

}  // namespace
}  // namespace pocket
