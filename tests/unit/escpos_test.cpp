// What a receipt or kitchen printer receives for a job: ESC/POS commands for
// the fonts, the text in its code page, the cut; a port's bytes untouched.
#include "destinations/escpos.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <vector>
#include <string>

#include "support/escpos_printer.h"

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
        const std::string converted = printer_text(std::string(1, static_cast<char>(byte)), 1252);
        ASSERT_EQ(converted.size(), 1u);
        codes.insert(static_cast<unsigned char>(converted[0]));
    }
    EXPECT_EQ(codes.size(), 96u) << "two letters would print alike";
    EXPECT_FALSE(codes.contains(0xD5)) << "the euro sign's place";
    EXPECT_EQ(printer_text("\xc0\xc9\xd1\xdc\xdf\xe0\xe7\xf1\xf6\xff\xa3\xb0", 1252),
              "\xb7\x90\xa5\x9a\xe1\x85\x87\xa4\x94\x98\x9c\xf8");  // À É Ñ Ü ß à ç ñ ö ÿ £ °
    EXPECT_EQ(printer_text("\x80 \x92\x93\x94\x96\x85 plain", 1252), "\xd5 '\"\"-. plain");
}

// A Czech installation writes its texts in code page 1250: on a printer
// left in code page 858 "č" would come out as "è".
TEST(Escpos, ACzechTicketPrintsInCodePage852) {
    PrintJob job;
    job.system_printer = true;
    job.lines = {{0, "Ko\x9a\x9d\xe1k \x9e\xe1r\xe8 \xf8\xed\x9a" "e"}};  // Košťák žárč říše
    EXPECT_EQ(escpos_bytes(job, 1250), "\x1b@\x1bt\x12" "Ko\xe7\x9c\xa0k \xa7\xa0r\x9f \xfd\xa1\xe7" "e\n" +
                                           std::string("\x1dV\x42\x00", 4));

    // The letters of Czech, capitals and small: each its own byte.
    const std::string letters = "\xc1\xc8\xcf\xc9\xcc\xcd\xd2\xd3\xd8\x8a\x8d\xda\xd9\xdd\x8e"
                                "\xe1\xe8\xef\xe9\xec\xed\xf2\xf3\xf8\x9a\x9d\xfa\xf9\xfd\x9e";
    const std::string printed = printer_text(letters, 1250);
    EXPECT_EQ(std::set<char>(printed.begin(), printed.end()).size(), letters.size());
    EXPECT_EQ(printed.find('?'), std::string::npos);
    EXPECT_EQ(printer_text("\x80 \x84\x93\x96", 1250), "E \"\"-") << "signs code page 852 lacks";
}

// A printer on the network counts a job as delivered only once it has shown
// it took it, and is sent nothing while it reports it cannot print.
class EscposNetwork : public ::testing::Test {
protected:
    DeliveryResult send(const std::string& job) {
        return send_to_escpos_printer("127.0.0.1", printer_.port(), job, answers_status_, {}, limits_);
    }

    testing::EscposPrinter printer_;
    std::optional<bool> answers_status_;
    const NetworkLimits limits_{std::chrono::milliseconds(300), std::chrono::milliseconds(500)};
};

TEST_F(EscposNetwork, AJobIsDeliveredOnceThePrinterHasShownItTookIt) {
    const DeliveryResult sent = send("Soup\n");
    EXPECT_TRUE(sent.delivered) << sent.error;
    EXPECT_EQ(answers_status_, true);
    ASSERT_TRUE(printer_.printed_at_least(1, std::chrono::seconds(5)));
    EXPECT_EQ(printer_.printed(), std::vector<std::string>{"Soup\n"});

    // One that answers no status request shows it by closing its end.
    printer_.set(testing::EscposPrinter::State::silent);
    answers_status_.reset();
    const DeliveryResult silent = send("Steak\n");
    EXPECT_TRUE(silent.delivered) << silent.error;
    EXPECT_EQ(answers_status_, false);
    ASSERT_TRUE(printer_.printed_at_least(2, std::chrono::seconds(5)));
    EXPECT_EQ(printer_.printed().back(), "Steak\n");
}

TEST_F(EscposNetwork, APrinterThatCannotPrintIsSentNothingAndPrintsTheJobOnceItCan) {
    ASSERT_TRUE(send("Soup\n").delivered);
    struct Case {
        testing::EscposPrinter::State state;
        const char* error;
    };
    for (const Case& c : {Case{testing::EscposPrinter::State::paper_out, "paper out"},
                          Case{testing::EscposPrinter::State::cover_open, "cover open"},
                          Case{testing::EscposPrinter::State::hung, "the printer answers no status request"},
                          Case{testing::EscposPrinter::State::chattering, "the printer answers no status request"}}) {
        SCOPED_TRACE(c.error);
        printer_.set(c.state);
        const DeliveryResult sent = send("Steak\n");
        EXPECT_FALSE(sent.delivered);
        EXPECT_EQ(sent.error.rfind(c.error, 0), 0u) << sent.error;
    }
    printer_.set(testing::EscposPrinter::State::ready);
    const DeliveryResult sent = send("Steak\n");
    EXPECT_TRUE(sent.delivered) << sent.error;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what the hung printer finds queued
    EXPECT_EQ(printer_.printed(), (std::vector<std::string>{"Soup\n", "Steak\n"})) << "printed once";
}

// A printer that keeps sending bytes and never closes holds its job no
// longer than the limit, however many bytes it sends.
TEST_F(EscposNetwork, APrinterThatChattersHoldsTheJobNoLongerThanTheLimit) {
    printer_.set(testing::EscposPrinter::State::chattering);
    const auto before = std::chrono::steady_clock::now();
    const DeliveryResult sent = send("Soup\n");
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_FALSE(sent.delivered);
    EXPECT_NE(sent.error.find("did not show it had taken the job"), std::string::npos) << sent.error;
    EXPECT_LT(took, limits_.first_answer + limits_.whole_job + std::chrono::seconds(1));
    EXPECT_EQ(answers_status_, std::nullopt) << "asked again before the next try";
}

}  // namespace
}  // namespace pocket::runtime
