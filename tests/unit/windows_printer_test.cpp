// Printing on a Windows printer through the spooler. Under wine the test puts
// in a PostScript printer whose port is a file, and reads back what the
// spooler wrote there; on a Windows without wine's PostScript driver only the
// refusals are tried.
#ifdef _WIN32

#include "destinations/windows_printer.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace pocket::runtime {
namespace {

using pocket::testing::read_file;
using pocket::testing::TempFolder;
using pocket::testing::write_file;

constexpr const char* test_printer = "Pocket test printer";

// The least a PostScript printer description needs: an A4 page.
constexpr const char* printer_description =
    "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n*PCFileName: \"POCKET.PPD\"\n*Manufacturer: \"Pocket\"\n*Product: \"(Test)\"\n"
    "*ModelName: \"Pocket Test\"\n*NickName: \"Pocket Test\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
    "*ColorDevice: True\n*DefaultColorSpace: RGB\n*TTRasterizer: Type42\n"
    "*OpenUI *PageSize/Page Size: PickOne\n*DefaultPageSize: A4\n"
    "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageSize\n*DefaultPageRegion: A4\n"
    "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*DefaultImageableArea: A4\n"
    "*ImageableArea A4/A4: \"18 18 577 824\"\n*DefaultPaperDimension: A4\n*PaperDimension A4/A4: \"595 842\"\n"
    "*DefaultResolution: 300dpi\n";

// A name that cannot be opened is passed over in silence, so this may run before a printer is
// added and after a test that added none. Deleting takes a handle opened with full access, and the
// handle still has to be closed afterwards.
void remove_test_printer(const char* name = test_printer) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSA access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (::OpenPrinterA(const_cast<char*>(name), &printer, &access)) {
        ::DeletePrinter(printer);
        ::ClosePrinter(printer);
    }
}

// Puts in wine's PostScript driver and a printer of it whose port is `output`;
// false where there is no such driver.
bool add_test_printer(const std::string& output, const char* name = test_printer) {
    char drivers[MAX_PATH] = {};
    DWORD needed = 0;
    if (!::GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(drivers), sizeof drivers, &needed)) {
        return false;
    }
    // The description goes into the spooler's own driver folder first, because pDataFile below
    // names it without a path.
    write_file(std::string(drivers) + "\\pocket.ppd", printer_description);
    DRIVER_INFO_3A driver{};
    driver.cVersion = 3;
    driver.pName = const_cast<char*>("Wine PostScript Driver");
    driver.pDriverPath = const_cast<char*>("wineps.drv");
    driver.pDataFile = const_cast<char*>("pocket.ppd");
    driver.pConfigFile = const_cast<char*>("wineps.drv");
    if (!::AddPrinterDriverExA(nullptr, 3, reinterpret_cast<BYTE*>(&driver), APD_COPY_NEW_FILES)) return false;

    // A printer of the same name left by a run that was cut short would make AddPrinter fail, so
    // it goes first.
    remove_test_printer(name);
    PRINTER_INFO_2A printer{};
    printer.pPrinterName = const_cast<char*>(name);
    printer.pPortName = const_cast<char*>(output.c_str());
    printer.pDriverName = driver.pName;
    printer.pPrintProcessor = const_cast<char*>("WinPrint");
    printer.pDatatype = const_cast<char*>("RAW");
    const HANDLE added = ::AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&printer));
    if (added == nullptr) return false;
    ::ClosePrinter(added);
    return true;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Each line pairs a font number with its text, so the numbers used in the lines must have an entry
// in fonts. Font 7 has colour 128, which as a Windows colour is red 128 with no green or blue; 128
// / 255 gives the 0.50 that the PostScript check looks for.
PrintJob ticket(const std::string& printer) {
    PrintJob job{"Impwin2", printer, true, {}, {{2, "2 x Steak"}, {7, "1 x Sole"}}};
    job.fonts[2] = {"Arial", 12, style_bold, 0};
    job.fonts[7] = {"Arial", 12, style_condensed, 128};
    return job;
}

// Forwards to Windows, and notes every font deleted while a device context
// still has it chosen: Windows refuses to delete it, and it leaks.
class WatchedFonts : public SpoolerCalls {
public:
    // Keeps the latest font per device context. Choosing another font, the context's first one
    // included, replaces the entry, and that is what counts as deselecting. Pens, brushes and
    // bitmaps pass through unrecorded.
    HGDIOBJ select_object(HDC device, HGDIOBJ object) override {
        if (::GetObjectType(object) == OBJ_FONT) chosen_[device] = object;
        return SpoolerCalls::select_object(device, object);
    }
    // Counts each object handed over for deletion, whatever its kind, and compares it with the
    // chosen fonts before Windows gets the call. A font still chosen in two contexts counts twice.
    BOOL delete_object(HGDIOBJ object) override {
        ++deleted;
        for (const auto& [device, font] : chosen_) {
            if (font == object) ++deleted_while_chosen;
        }
        return SpoolerCalls::delete_object(object);
    }
    int deleted = 0;
    int deleted_while_chosen = 0;

private:
    std::map<HDC, HGDIOBJ> chosen_;
};

// A queue that answers the job's status in turn from a script; past its end,
// the job has left the queue.
class ScriptedQueue : public SpoolerCalls {
public:
    // Just the status query and the cancelling are replaced; the other calls go on to Windows, so
    // a test with this queue still needs a real printer to print on.
    explicit ScriptedQueue(std::vector<DWORD> statuses) : statuses_(std::move(statuses)) {}
    std::optional<DWORD> job_status(const std::string&, DWORD job) override {
        asked_for = job;
        // The position stays at the end once the script has run out, so each later question gets
        // the same answer: no such job.
        if (next_ == statuses_.size()) return std::nullopt;
        return statuses_[next_++];
    }
    // Notes the number without passing the call on. Windows numbers print jobs from 1, so 0 in
    // either field means that the call did not come.
    void cancel_job(const std::string&, DWORD job) override { cancelled = job; }
    DWORD asked_for = 0;
    DWORD cancelled = 0;

private:
    std::vector<DWORD> statuses_;
    std::size_t next_ = 0;
};

// GoogleTest builds a new fixture for each test, so each gets its own folder, output file and
// freshly added printer. The printer's name is shared by the whole machine, though, so two of
// these tests cannot run side by side.
class WindowsPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        output_ = (folder_.path() / "printed.ps").string();
        have_printer_ = add_test_printer(output_);
    }
    // Runs after a skipped or failed test as well. It knows just the default name; a test that
    // adds another printer has to remove that one itself.
    void TearDown() override { remove_test_printer(); }

    DeliveryResult print(const PrintJob& job, const std::string& printer) {
        return print_job_on_windows_printer(job, printer, 1252, {}, windows_);
    }

    TempFolder folder_;
    std::string output_;
    bool have_printer_ = false;
    SpoolerCalls windows_;
};

TEST_F(WindowsPrinter, PrintsEachLineInItsFontAndColourPageAfterPage) {
    if (!have_printer_) GTEST_SKIP() << "no PostScript driver of wine's to print through";
    const DeliveryResult printed = print(ticket(test_printer), test_printer);
    ASSERT_TRUE(printed.delivered) << printed.error;
    const std::string postscript = read_file(output_);
    EXPECT_NE(postscript.find("%%Pages: 1"), std::string::npos);
    EXPECT_NE(postscript.find("Bold findfont"), std::string::npos);
    EXPECT_NE(postscript.find("0.50 0.00 0.00 setrgbcolor"), std::string::npos);  // dark red

    // Some sixty lines fill an A4 page.
    PrintJob long_job = ticket(test_printer);
    // With the two lines of the ticket this makes 152 lines: at about sixty a page, two full pages
    // and a third begun.
    for (int line = 0; line < 150; ++line) long_job.lines.push_back({2, "line " + std::to_string(line)});
    const DeliveryResult long_printed = print(long_job, test_printer);
    ASSERT_TRUE(long_printed.delivered) << long_printed.error;
    const std::string pages = read_file(output_);
    EXPECT_NE(pages.find("%%Pages: 3"), std::string::npos);
    EXPECT_EQ(count_of(pages, "showpage"), 3);
}

TEST_F(WindowsPrinter, DOrDefaultOrNoNamePrintsOnTheDefaultPrinter) {
    if (!have_printer_) GTEST_SKIP() << "no PostScript driver of wine's to print through";
    ASSERT_TRUE(::SetDefaultPrinterA(test_printer));
    for (const char* name : {"D", "default", ""}) {
        // Without this the file left by the previous round could satisfy the check below, even if
        // this round printed nothing.
        std::filesystem::remove(output_);
        const DeliveryResult printed = print(ticket("D"), name);
        EXPECT_TRUE(printed.delivered) << name << ": " << printed.error;
        EXPECT_NE(read_file(output_).find("%%Pages: 1"), std::string::npos) << name;
    }
}

// Wine keeps no pause; the offline setting is the same kind of refusal.
TEST_F(WindowsPrinter, APrinterSetToBeUsedOfflineAnswersNotDeliveredWithTheReason) {
    if (!have_printer_) GTEST_SKIP() << "no PostScript driver of wine's to print through";
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSA access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(::OpenPrinterA(const_cast<char*>(test_printer), &printer, &access));
    // The first call has no buffer and just reports the size. That size covers the strings stored
    // behind the structure too, hence a buffer of bytes and not a PRINTER_INFO_2A.
    DWORD needed = 0;
    ::GetPrinterA(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> details(needed);
    ASSERT_TRUE(::GetPrinterA(printer, 2, details.data(), needed, &needed));
    // The attribute is added to the details just read, so that SetPrinter gets the printer's other
    // settings back unchanged.
    reinterpret_cast<PRINTER_INFO_2A*>(details.data())->Attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
    ASSERT_TRUE(::SetPrinterA(printer, 2, details.data(), 0));
    ::ClosePrinter(printer);

    const DeliveryResult offline = print(ticket(test_printer), test_printer);
    EXPECT_FALSE(offline.delivered);
    EXPECT_NE(offline.error.find("the printer Pocket test printer is set to be used offline"), std::string::npos)
        << offline.error;
    EXPECT_FALSE(std::filesystem::exists(output_));
}

TEST_F(WindowsPrinter, APrinterWindowsDoesNotKnowAnswersNotDeliveredWithTheReason) {
    // Needs no test printer, so it runs without wine's driver too.
    const DeliveryResult result = print(ticket("Kitchen upstairs"), "Kitchen upstairs");
    EXPECT_FALSE(result.delivered);
    EXPECT_NE(result.error.find("Windows cannot open the printer Kitchen upstairs: "), std::string::npos)
        << result.error;
}

TEST_F(WindowsPrinter, AJobWithNothingToPrintFeedsNoPaper) {
    // There is no skip here: a job without lines has to count as delivered even where SetUp could
    // add no printer.
    PrintJob empty = ticket(test_printer);
    empty.lines.clear();
    EXPECT_TRUE(print(empty, test_printer).delivered);
    EXPECT_FALSE(std::filesystem::exists(output_));
}

TEST_F(WindowsPrinter, EveryFontIsDeselectedBeforeItIsDeleted) {
    if (!have_printer_) GTEST_SKIP() << "no PostScript driver of wine's to print through";
    WatchedFonts fonts;
    PrintJob job = ticket(test_printer);
    job.fonts[3] = {"Arial", 12, style_expanded, 0};
    // The font number alternates between 2 and 7, since line % 2 * 5 is 0 or 5. The font thus
    // changes at every one of these lines, which gives a font many chances to be deleted while
    // still chosen.
    for (int line = 0; line < 100; ++line) job.lines.push_back({2 + line % 2 * 5, "line " + std::to_string(line)});
    job.lines.push_back({3, "Total"});
    const DeliveryResult printed = print_job_on_windows_printer(job, test_printer, 1252, {}, fonts);
    ASSERT_TRUE(printed.delivered) << printed.error;
    // The job has 103 lines, so a count of five also shows that fonts are made once for the job
    // and not once for each line.
    EXPECT_EQ(fonts.deleted, 5) << "three fonts, and the natural width of the condensed and the expanded one";
    EXPECT_EQ(fonts.deleted_while_chosen, 0);
}

// After EndDoc the job is followed in Windows' queue: it counts as printed
// once it has left it; a printer that fails with it keeps it in our spool,
// withdrawn from Windows' queue.
TEST_F(WindowsPrinter, AJobIsFollowedInWindowsQueueUntilItHasPrinted) {
    if (!have_printer_) GTEST_SKIP() << "no PostScript driver of wine's to print through";
    // Three questions get a status and the fourth finds the job gone, which has to count as
    // printed, with nothing cancelled.
    ScriptedQueue printing({JOB_STATUS_SPOOLING, JOB_STATUS_PRINTING, JOB_STATUS_PRINTING});
    const DeliveryResult printed = print_job_on_windows_printer(ticket(test_printer), test_printer, 1252, {}, printing);
    EXPECT_TRUE(printed.delivered) << printed.error;
    EXPECT_NE(printing.asked_for, 0u);
    EXPECT_EQ(printing.cancelled, 0u);

    struct Case {
        DWORD status;
        const char* error;
    };
    // A status is a set of flags: in the first case the printing flag is still set beside the one
    // for paper, and the failure has to win.
    for (const Case& c : {Case{JOB_STATUS_PRINTING | JOB_STATUS_PAPEROUT, "is out of paper"},
                          Case{JOB_STATUS_OFFLINE, "is offline"}, Case{JOB_STATUS_ERROR, "is in error"}}) {
        SCOPED_TRACE(c.error);
        ScriptedQueue failing({JOB_STATUS_PRINTING, c.status});
        const DeliveryResult result = print_job_on_windows_printer(ticket(test_printer), test_printer, 1252, {}, failing);
        EXPECT_FALSE(result.delivered);
        EXPECT_EQ(result.error, std::string("the printer Pocket test printer ") + c.error);
        // The job withdrawn must be the very one that was asked about.
        EXPECT_EQ(failing.cancelled, failing.asked_for) << "left in Windows' queue";
    }

    // The script has to outlast the limit of one second passed below; if it ran out first, the job
    // would seem to have left the queue and would count as printed.
    ScriptedQueue stuck(std::vector<DWORD>(100, JOB_STATUS_SPOOLING));
    const DeliveryResult result =
        print_job_on_windows_printer(ticket(test_printer), test_printer, 1252, {}, stuck, std::chrono::seconds(1));
    EXPECT_EQ(result.error, "the printer Pocket test printer has not printed it in 1 seconds");
    EXPECT_EQ(stuck.cancelled, stuck.asked_for);
}

// "Microsoft Print to PDF" and FILE: ports ask for a file name: a dialog on
// the spool's thread that nobody at the till expects.
TEST_F(WindowsPrinter, ADefaultPrinterThatAsksForAFileNameIsRefused) {
    if (!have_printer_) GTEST_SKIP() << "no PostScript driver of wine's to print through";
    constexpr const char* prompting = "Pocket prompting printer";
    ASSERT_TRUE(add_test_printer("PORTPROMPT:", prompting));
    ASSERT_TRUE(::SetDefaultPrinterA(prompting));
    const DeliveryResult result = print(ticket("D"), "D");
    // Removed before the checks, because TearDown does not know this name.
    remove_test_printer(prompting);
    EXPECT_FALSE(result.delivered);
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // asks whether the error begins with the text. It names the printer behind "D", not "D"
    // itself.
    EXPECT_EQ(result.error.rfind("the printer Pocket prompting printer asks for a file name to print into (port "
                                 "PORTPROMPT:)", 0),
              0u)
        << result.error;
}

// On a Czech PC the texts are in code page 1250: "\xe8" is "č" there, not "è".
TEST(WindowsText, ComesFromTheCodePageOfTheTexts) {
    // Of the three bytes just \xe8 differs between the two pages; \x9e and \x80 give the same
    // letter and the euro sign in both, so they show that the rest of the text is unaffected.
    EXPECT_EQ(windows_text("\xe8\x9e \x80", 1250), L"\u010d\u017e \u20ac");
    EXPECT_EQ(windows_text("\xe8\x9e \x80", 1252), L"\u00e8\u017e \u20ac");
}

}  // namespace
}  // namespace pocket::runtime

#endif
