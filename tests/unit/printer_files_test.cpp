#include "print/printer_files.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/failing_opens.h"
#include "support/print_fixture.h"

namespace pocket {
namespace {

using testing::FailingOpens;
using testing::FontBytes;
using testing::layout_record;
using testing::printer_record;
using testing::tagged_layout;
using testing::windows_printer;

// Counts the opens of files whose names end with a suffix.
class CountedOpens : public PlatformWrapper {
public:
    explicit CountedOpens(std::string suffix) : PlatformWrapper(platform()), suffix_(std::move(suffix)), scope_(*this) {}
    std::FILE* open_file(const std::string& path, const char* mode) override {
        if (path.ends_with(suffix_)) ++opens;
        return PlatformWrapper::open_file(path, mode);
    }
    int opens = 0;

private:
    std::string suffix_;
    ScopedPlatform scope_;
};

class PrinterFiles : public testing::PrintFixture {};

TEST_F(PrinterFiles, PrinterByNumberCountsWholeRecordsFromZero) {
    // 238 bytes: two printers, and a partial third record that is ignored.
    write_printers({printer_record("Caisse", windows_printer), printer_record("Bar", testing::lpt1), "partial"});
    struct Case {
        std::string text;
        int result;
        std::string name_after;
    };
    for (const Case& c : std::vector<Case>{{"0", 0, "Caisse"},
                                           {"1", 0, "Bar"},
                                           {"1-T5", 0, "Bar"},
                                           {"2", 1, "2"},
                                           {"-1", 1, "-1"},
                                           {"X", 0, "Caisse"},
                                           {"99999999999999999999", 1, "99999999999999999999"}}) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        PrinterRecord record;
        record.fill(0xAA);
        EXPECT_EQ(_Charge_Imp(text, record), c.result);
        EXPECT_EQ(text, c.name_after);
        if (c.result == 1) {
            EXPECT_EQ(record[0], 0xAA) << "record left as it was";
        } else {
            EXPECT_EQ(printer_name(record), c.name_after);
        }
    }
    std::string text = "1";
    PrinterRecord record;
    ASSERT_EQ(_Charge_Imp(text, record), 0);
    EXPECT_EQ(printer_flags(record), testing::lpt1);
}

TEST_F(PrinterFiles, WithoutPrinterFileANumberGivesTheDefaultPrinterAndAnswersOne) {
    std::string text = "0";
    PrinterRecord record;
    EXPECT_EQ(_Charge_Imp(text, record), 1);
    EXPECT_EQ(text, "0");

    PrinterRecord expected{};
    const std::string name = "DEFAULT";
    std::copy(name.begin(), name.end(), expected.begin());
    expected[41] = 0xC0;  // bits 6 and 7
    expected[43] = 60;
    expected[45] = 40;
    expected[47] = 2;
    EXPECT_EQ(record, expected);
}

TEST_F(PrinterFiles, KitchenPrinterIsFoundByNameWithoutRegardToCase) {
    write_printers({printer_record("Caisse", windows_printer), printer_record("Cuisine Chaude", testing::com2),
                    printer_record("cuisine chaude", testing::lpt1)});
    set_kitchen(2, "CUISINE CHAUDE");
    set_kitchen(4, "Plonge");
    std::string name;
    PrinterRecord record;
    EXPECT_EQ(_Charge_Cuisine(name, 2, record), 0);
    EXPECT_EQ(name, "CUISINE CHAUDE");
    EXPECT_EQ(printer_name(record), "Cuisine Chaude") << "the first match";

    EXPECT_EQ(_Charge_Cuisine(name, 4, record), 1);
    EXPECT_EQ(name, "Plonge");
    EXPECT_EQ(printer_name(record), "cuisine chaude") << "the last record read";
}

TEST_F(PrinterFiles, DefaultKitchenPrinterAnswersWithoutOpeningThePrinterFile) {
    write_printers({printer_record("Caisse", windows_printer)});
    set_kitchen(3, "default");
    CountedOpens opens("IMPRIM5.DAT");
    std::string name;
    PrinterRecord record;
    record.fill(0xAA);
    EXPECT_EQ(_Charge_Cuisine(name, 3, record), 0);
    EXPECT_EQ(name, "default");
    EXPECT_EQ(opens.opens, 0);
    EXPECT_EQ(record[0], 0xAA) << "record untouched";
}

TEST_F(PrinterFiles, KitchenLookUpFailures) {
    set_kitchen(1, "Bar");
    std::string name;
    PrinterRecord record;
    EXPECT_EQ(_Charge_Cuisine(name, 1, record), 1) << "no IMPRIM5.DAT";
    EXPECT_EQ(_Charge_Cuisine(name, 0, record), 1);
    EXPECT_EQ(_Charge_Cuisine(name, 7, record), 1);
    write_printers({printer_record("Bar", windows_printer)});
    std::filesystem::remove(server_file("Param.dat"));
    EXPECT_EQ(_Charge_Cuisine(name, 1, record), 1) << "no Param.dat";
}

TEST_F(PrinterFiles, HeldPrinterFileIsWaitedFor) {
    write_printers({printer_record("Caisse", windows_printer)});
    FailingOpens held("IMPRIM5.DAT", 3);
    std::string text = "0";
    PrinterRecord record;
    EXPECT_EQ(_Charge_Imp(text, record), 0);
    EXPECT_EQ(held.refused, 3);
    EXPECT_EQ(text, "Caisse");
}

TEST_F(PrinterFiles, LayoutFontsAreReadInTheirTwoOrders) {
    write_layouts("Check6.dat", {layout_record({FontBytes{"Arial", "Noir", "Normal", 10},
                                                FontBytes{"Courier", "Rouge Clair", "Gras", 20},
                                                FontBytes{"Times", "Vert Clair", "Italique", -30},
                                                FontBytes{"Verdana", "Bleu Clair", "Large", 40}})});
    TicketLayout layout;
    _Charge_Ticket(layout, 0);
    struct Expected {
        const char* face;
        const char* colour;
        const char* style;
        int size;
    };
    const Expected expected[] = {{"Arial", "Noir", "Normal", 10},
                                 {"Courier", "Rouge Clair", "Gras", 20},
                                 {"Times", "Vert Clair", "Italique", -30},
                                 {"Verdana", "Bleu Clair", "Large", 40}};
    for (int font = 1; font <= 4; ++font) {
        SCOPED_TRACE(font);
        const LayoutFont read = layout_font(layout, font);
        EXPECT_EQ(read.face, expected[font - 1].face);
        EXPECT_EQ(read.colour, expected[font - 1].colour);
        EXPECT_EQ(read.style, expected[font - 1].style);
        EXPECT_EQ(read.size, expected[font - 1].size);
    }
}

TEST_F(PrinterFiles, LayoutRecordsByPlaceAndByStation) {
    write_layouts("Check6.dat", {tagged_layout("P0-"), tagged_layout("P1-")});
    write_layouts("Kitchen6.dat", {tagged_layout("K1-"), tagged_layout("K2-"), tagged_layout("K3-")});
    TicketLayout layout;
    _Charge_Ticket(layout, 1);
    EXPECT_EQ(layout_font(layout, 1).face, "P1-1");
    _Charge_Cuis(layout, 2);
    EXPECT_EQ(layout_font(layout, 1).face, "K2-1");
    _Charge_Cuis(layout, 5);
    EXPECT_EQ(layout_font(layout, 1).face, "K3-1") << "a station beyond the records reads the last";
}

TEST_F(PrinterFiles, LayoutThatIsNotThereIsEmpty) {
    const TicketLayout empty{};
    TicketLayout layout;
    const auto loads_empty = [&](auto load) {
        layout.fill(0xAA);
        load();
        return layout == empty;
    };
    EXPECT_TRUE(loads_empty([&] { _Charge_Ticket(layout, 0); })) << "no Check6.dat";
    EXPECT_TRUE(loads_empty([&] { _Charge_Cuis(layout, 1); })) << "no Kitchen6.dat";

    write_layouts("Check6.dat", {});
    write_layouts("Kitchen6.dat", {});
    EXPECT_TRUE(loads_empty([&] { _Charge_Ticket(layout, 0); })) << "empty Check6.dat";
    EXPECT_TRUE(loads_empty([&] { _Charge_Cuis(layout, 1); })) << "empty Kitchen6.dat";

    // Shorter than one record: nothing of it is handed on.
    write_layouts("Check6.dat", {tagged_layout("P0-").substr(0, 1000)});
    write_layouts("Kitchen6.dat", {tagged_layout("K1-").substr(0, 1076)});
    EXPECT_TRUE(loads_empty([&] { _Charge_Ticket(layout, 0); })) << "short Check6.dat";
    EXPECT_TRUE(loads_empty([&] { _Charge_Cuis(layout, 3); })) << "short Kitchen6.dat";

    write_layouts("Check6.dat", {tagged_layout("P0-"), tagged_layout("P1-")});
    EXPECT_TRUE(loads_empty([&] { _Charge_Ticket(layout, 2); })) << "place beyond the records";
    EXPECT_TRUE(loads_empty([&] { _Charge_Ticket(layout, -1); }));
}

}  // namespace
}  // namespace pocket
