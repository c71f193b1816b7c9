// The print spool: jobs kept whole on disk before the server goes on,
// delivered in order by a thread per destination, retried through an
// outage, taken up again after a stop or a kill, never dropped.
#include "spool/print_spool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "destinations/escpos.h"
#include "destinations/printer_port.h"
#include "spool/job_file.h"
#include "support/escpos_printer.h"
#include "support/eventually.h"
#include "support/loopback_printer.h"
#include "support/temp_folder.h"

namespace pocket::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::read_file;
using testing::write_file;

RuntimeSettings settings_from(const std::string& text) {
    std::vector<std::string> problems;
    RuntimeSettings settings = RuntimeSettings::read(text, problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    return settings;
}

// Short pauses, so that an outage costs a test little time.
const std::string quick_spool = "[Spool]\nRetryFirst=0.02\nRetryLongest=0.1\nReportAfter=0.2\n";

std::string network_printer(const std::string& port) {
    return quick_spool + "[Printers]\nKitchen=Kitchen\n*=Bar\n[Destination Kitchen]\nType=escpos\nHost=127.0.0.1\n"
                         "Port=" + port + "\n[Destination Bar]\nFolder=Bar\n";
}

PrintJob ticket(std::string printer, std::string text) {
    PrintJob job;
    job.window = "Impwin2";
    job.printer = std::move(printer);
    job.system_printer = true;
    job.fonts[2] = {"Arial", 10, 1, 0};
    job.lines = {{2, std::move(text)}};
    return job;
}

TEST(JobFile, KeepsEveryByteOfAJobAndKnowsAFileCutShort) {
    PrintJob job;
    job.window = "Impcom1";
    job.printer = "COM1";
    job.fonts[5] = {"control", 12, style_bold | style_large, 16777215};
    job.fonts[-1] = {"", 0, 0, -8};
    for (int byte = 0; byte < 256; ++byte) {
        if (byte % 64 == 0) job.lines.push_back({byte, {}});
        if (byte != '\n') job.lines.back().text += static_cast<char>(byte);
    }
    job.lines.push_back({0, "\r\n"});
    job.lines.push_back({7, ""});

    const std::string text = job_file_text(job);
    EXPECT_EQ(job_from_file_text(text), job);
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
        ASSERT_EQ(job_from_file_text(text.substr(0, cut)), std::nullopt) << "cut at " << cut;
    }
    EXPECT_EQ(job_from_file_text(text + "x"), std::nullopt);
}

class Spool : public ::testing::Test {
protected:
    testing::TempFolder folder_;
    RuntimeLog log_;
};

// Delivered jobs move to Spool/done, so a readable copy is where the
// destination put it.
TEST_F(Spool, DeliversEachJobInOrderAndMovesItToDone) {
    PrintSpool spool("Spool", settings_from("[Printers]\n*=Bar\n[Destination Bar]\nFolder=Bar\n"), log_);
    EXPECT_EQ(spool.add(ticket("Bar", "Beer")).job, "job 1");
    EXPECT_EQ(spool.add(ticket("Bar", "Wine")).job, "job 2");

    ASSERT_TRUE(eventually([] { return fs::exists("Spool/done/00000002.job"); }));
    EXPECT_EQ(read_file("Bar/job-000001.txt"), "# Impwin2: Bar\n# font 2: Arial 10, style 1, colour 0\nBeer\n");
    EXPECT_EQ(read_file("Bar/job-000002.txt"), "# Impwin2: Bar\n# font 2: Arial 10, style 1, colour 0\nWine\n");
    EXPECT_EQ(job_from_file_text(read_file("Spool/done/00000001.job")), ticket("Bar", "Beer"));
    EXPECT_FALSE(fs::exists("Spool/00000001.job"));
    EXPECT_EQ(spool.trouble(), "");
}

// The destinations that draw a job are chosen by their type, as the others.
#ifdef _WIN32
TEST_F(Spool, KeepsAJobForAWindowsPrinterThatDoesNotExist) {
    PrintSpool spool("Spool",
                     settings_from(quick_spool + "[Printers]\n*=Office\n[Destination Office]\nType=windows\n"
                                                 "Printer=No such printer\n"),
                     log_);
    spool.add(ticket("Receipt", "Beer"));
    ASSERT_TRUE(eventually([&] { return !spool.trouble().empty(); }));
    EXPECT_TRUE(fs::exists("Spool/00000001.job"));
}
#else
TEST_F(Spool, WritesEachJobOfAPdfDestinationAsTheNextPdfInItsFolder) {
    PrintSpool spool("Spool", settings_from("[Printers]\n*=Preview\n[Destination Preview]\nType=pdf\n"
                                            "Folder=Previews\n"),
                     log_);
    spool.add(ticket("Receipt", "Beer"));
    spool.add(ticket("Receipt", "Wine"));
    ASSERT_TRUE(eventually([] { return fs::exists("Spool/done/00000002.job"); }));
    EXPECT_EQ(read_file("Previews/job-000001.pdf").substr(0, 5), "%PDF-");
    EXPECT_EQ(read_file("Previews/job-000002.pdf").substr(0, 5), "%PDF-");
}
#endif

// What a stop, a kill or a power cut left in the folder.
TEST_F(Spool, TakesUpWhatTheLastRunLeft) {
    write_file("Spool/00000004.job", job_file_text(ticket("Bar", "Left queued")));
    // Written whole while the server waited for its print call, which never
    // returned: the server prints the ticket again, so this copy must not.
    write_file("Spool/00000005.job.tmp", job_file_text(ticket("Bar", "Server never told")));
    const std::string cut = job_file_text(ticket("Bar", "Cut short"));
    write_file("Spool/00000006.job.tmp", cut.substr(0, cut.size() - 2));
    // Memory alone held it (a full disk); written at last, whole: the only copy.
    write_file("Spool/00000007.job.late", job_file_text(ticket("Bar", "Kept at last")));
    write_file("Spool/00000011.job.late", cut.substr(0, cut.size() - 2));
    write_file("Spool/00000003.job", "not a job");
    write_file("Spool/done/00000009.job", job_file_text(ticket("Bar", "Old")));
    write_file("Spool/done/00000008.job", job_file_text(ticket("Bar", "Recent")));
    fs::last_write_time("Spool/done/00000009.job", fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));

    PrintSpool spool("Spool", settings_from("[Printers]\n*=Bar\n[Destination Bar]\nFolder=Bar\n"), log_);
    ASSERT_TRUE(eventually([] { return fs::exists("Spool/done/00000007.job"); }));
    EXPECT_EQ(read_file("Bar/job-000001.txt").substr(53), "Left queued\n");
    EXPECT_EQ(read_file("Bar/job-000002.txt").substr(53), "Kept at last\n");
    EXPECT_FALSE(fs::exists("Bar/job-000003.txt"));
    for (const char* left : {"Spool/00000005.job.tmp", "Spool/00000006.job.tmp", "Spool/00000011.job.late"}) {
        EXPECT_FALSE(fs::exists(left)) << left;
    }
    EXPECT_FALSE(fs::exists("Spool/done/00000009.job")) << "kept past its 7 days";
    EXPECT_TRUE(fs::exists("Spool/done/00000008.job"));
    EXPECT_EQ(read_file("Spool/00000003.job"), "not a job") << "never dropped";
    const std::string log = read_file("pocket-runtime.log");
    EXPECT_NE(log.find("00000003.job cannot be read; it stays there"), std::string::npos) << log;
    EXPECT_NE(log.find("job 11 is LOST"), std::string::npos) << log;
    EXPECT_EQ(spool.add(ticket("Bar", "Next")).job, "job 12") << "numbered after every job seen";
}

// A full disk, or a Spool folder that cannot be written: the job is still
// printed, and its lines wait in the log should the server stop first.
TEST_F(Spool, PrintsAJobItCannotKeepOnDiskAndLogsItsLines) {
    write_file("Spool", "a file where the folder should be");
    PrintSpool spool("Spool", settings_from("[Printers]\n*=Bar\n[Destination Bar]\nFolder=Bar\n"), log_);
    const SpoolReceipt receipt = spool.add(ticket("Bar", "Beer\r\n"));
    EXPECT_FALSE(receipt.kept);
    ASSERT_TRUE(eventually([] { return fs::exists("Bar/job-000001.txt"); }));
    const std::string log = read_file("pocket-runtime.log");
    EXPECT_NE(log.find("job 1 for Bar is not kept on disk: "), std::string::npos) << log;
    EXPECT_NE(log.find("| Beer\n"), std::string::npos) << log;
    EXPECT_TRUE(eventually([&] { return spool.trouble().empty(); }));
}

// Jobs memory alone holds while their printer is off: kept on disk once
// there is room again, and at the latest when the runtime stops; named in
// the log as lost when there never is.
TEST_F(Spool, KeepsJobsMemoryAloneHeldOnDiskOnceThereIsRoom) {
    const RuntimeSettings settings = settings_from(quick_spool + "[Printers]\n*=Bar\n[Destination Bar]\nFolder=Bar\n");
    write_file("Bar", "a file where the folder should be: the printer is off");
    write_file("Spool", "a file where the folder should be: the disk is full");
    {
        PrintSpool spool("Spool", settings, log_);
        EXPECT_FALSE(spool.add(ticket("Bar", "Beer")).kept);
        EXPECT_EQ(spool.trouble(), "1 job NOT kept on disk");
        fs::remove("Spool");
        fs::create_directories("Spool");
        ASSERT_TRUE(eventually([] { return fs::exists("Spool/00000001.job"); }));
        EXPECT_TRUE(eventually([&] { return spool.trouble().find("NOT kept") == std::string::npos; }));
        fs::remove_all("Spool");
        write_file("Spool", "full again");
        EXPECT_FALSE(spool.add(ticket("Bar", "Wine")).kept);
        fs::remove("Spool");
        fs::create_directories("Spool");  // room again by the time the runtime stops
    }
    EXPECT_EQ(job_from_file_text(read_file("Spool/00000002.job")), ticket("Bar", "Wine"));

    fs::remove_all("Spool");
    write_file("Spool", "full for good");
    {
        PrintSpool spool("Spool", settings, log_);
        spool.add(ticket("Bar", "Water"));
    }
    const std::string log = read_file("pocket-runtime.log");
    EXPECT_NE(log.find("job 1 is kept on disk now"), std::string::npos) << log;
    const auto lost = log.find("job 1 for Bar is LOST: it was not printed and cannot be kept (cannot create Spool");
    ASSERT_NE(lost, std::string::npos) << log;
    EXPECT_NE(log.find("| Water\n", lost), std::string::npos) << log;
}

// Spool/done deleted while the server runs: a delivered job must not stay in
// the queue, where the next start would deliver it again.
TEST_F(Spool, NeverLeavesADeliveredJobQueuedWhenDoneIsGone) {
    PrintSpool spool("Spool", settings_from("[Printers]\n*=Bar\n[Destination Bar]\nFolder=Bar\n"), log_);
    fs::remove_all("Spool/done");
    spool.add(ticket("Bar", "Beer"));
    ASSERT_TRUE(eventually([] { return fs::exists("Spool/done/00000001.job"); }));

    fs::remove_all("Spool/done");
    write_file("Spool/done", "a file where the folder should be");
    spool.add(ticket("Bar", "Wine"));
    ASSERT_TRUE(eventually([] { return fs::exists("Bar/job-000002.txt"); }));
    EXPECT_TRUE(eventually([] { return !fs::exists("Spool/00000002.job"); }));
    EXPECT_TRUE(eventually([] {
        return read_file("pocket-runtime.log")
                   .find("job 2 was delivered and cannot be kept in " + (fs::path("Spool") / "done").string()) !=
               std::string::npos;
    }));
}

// A second server started in the same folder by mistake: its runtime must not
// print again what the first one has waiting, nor take its jobs.
TEST_F(Spool, ASecondSpoolInTheFolderNeitherTakesUpNorDeliversAJob) {
    testing::EscposPrinter printer;
    printer.set(testing::EscposPrinter::State::paper_out);
    const RuntimeSettings settings = settings_from(network_printer(printer.port()));
    PrintSpool first("Spool", settings, log_);
    first.add(ticket("Kitchen", "1 x Soup"));
    {
        PrintSpool second("Spool", settings, log_);
        EXPECT_EQ(second.trouble(), "Spool NOT printing: another pocket-server holds Spool (0 jobs wait)");
        EXPECT_FALSE(second.add(ticket("Bar", "Beer")).kept);
        printer.set(testing::EscposPrinter::State::ready);
        ASSERT_TRUE(printer.printed_at_least(1, 5s));
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(fs::exists("Bar")) << "the second one delivered";
    }
    EXPECT_TRUE(eventually([] { return fs::exists("Spool/done/00000001.job"); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(printer.printed(), std::vector<std::string>{escpos_bytes(ticket("Kitchen", "1 x Soup"))})
        << "printed twice";
    const std::string log = read_file("pocket-runtime.log");
    EXPECT_NE(log.find("is held by another pocket-server: this one neither takes up nor delivers any job"),
              std::string::npos) << log;
    EXPECT_NE(log.find("job 1 for Bar is LOST"), std::string::npos) << log;
}

// A misspelt type and a route to no destination: the orders wait, and the
// status line names every failing destination with the line to mend.
TEST_F(Spool, JobsOfDestinationsDescribedWronglyWaitAndTheStatusNamesEach) {
    std::vector<std::string> problems;
    const RuntimeSettings settings = RuntimeSettings::read(
        "[Printers]\nKitchen=Kitchn\nBar=Bar\n[Destination Bar]\nType=escops\nHost=127.0.0.1\n", problems);
    {
        PrintSpool spool("Spool", settings, log_);
        spool.add(ticket("Kitchen", "1 x Soup"));
        spool.add(ticket("Bar", "Beer"));
        spool.add(ticket("Bar", "Wine"));
        ASSERT_TRUE(eventually([&] { return spool.trouble().find("; ") != std::string::npos; })) << spool.trouble();
        EXPECT_EQ(spool.trouble(),
                  "Bar NOT printing: POCKET.WDL line 5: unknown destination type \"escops\" (this system has " +
                      destination_type_names() + ") (2 jobs wait); Kitchn NOT printing: POCKET.WDL line 2: no "
                      "destination \"Kitchn\" (1 job waits)");
    }
    for (const char* job : {"Spool/00000001.job", "Spool/00000002.job", "Spool/00000003.job"}) {
        EXPECT_TRUE(fs::exists(job)) << job;
    }
    EXPECT_FALSE(fs::exists("Spool/job-000001.txt")) << "printed where nobody looks";
}

// A printer on a device file: here a plain file stands in for /dev/usb/lp0.
TEST_F(Spool, SendsEscposJobsToADeviceAndWaitsForOneUnplugged) {
    PrintSpool spool("Spool",
                     settings_from(quick_spool + "[Printers]\n*=Receipts\n[Destination Receipts]\nType=escpos\n"
                                                 "Device=printer.dev\n"),
                     log_);
    spool.add(ticket("Receipt", "Soup"));
    ASSERT_TRUE(eventually([&] { return !spool.trouble().empty(); }));
    EXPECT_EQ(spool.trouble().rfind("Receipts NOT printing: cannot open printer.dev", 0), 0u) << spool.trouble();
    EXPECT_TRUE(fs::exists("Spool/00000001.job"));

    write_file("printer.dev", "");  // plugged in
    ASSERT_TRUE(eventually([] { return fs::exists("Spool/done/00000001.job"); }));
    EXPECT_EQ(read_file("printer.dev"), escpos_bytes(ticket("Receipt", "Soup")));
    EXPECT_TRUE(eventually([&] { return spool.trouble().empty(); }));
    const std::string log = read_file("pocket-runtime.log");
    EXPECT_NE(log.find("Receipts does not take job 1 for Receipt: cannot open printer.dev"), std::string::npos) << log;
    EXPECT_NE(log.find("Receipts has not printed for "), std::string::npos) << log;
    EXPECT_NE(log.find("Receipts takes jobs again, after "), std::string::npos) << log;
}

// The kitchen printer is out of paper through a restart of the runtime; the
// bar prints all along, and the status line says why the kitchen does not.
TEST_F(Spool, DeliversThroughAnOutageAndARestartOnceEachInOrder) {
    testing::EscposPrinter printer;
    printer.set(testing::EscposPrinter::State::paper_out);
    const RuntimeSettings settings = settings_from(network_printer(printer.port()));
    {
        PrintSpool spool("Spool", settings, log_);
        spool.add(ticket("Kitchen", "1 x Soup"));
        spool.add(ticket("Kitchen", "2 x Steak"));
        spool.add(ticket("Bar", "Beer"));
        EXPECT_TRUE(eventually([] { return fs::exists("Bar/job-000001.txt"); })) << "held up by the kitchen";
        ASSERT_TRUE(eventually([&] { return !spool.trouble().empty(); }));
        EXPECT_EQ(spool.trouble(), "Kitchen NOT printing: paper out (2 jobs wait)");
    }
    EXPECT_TRUE(fs::exists("Spool/00000001.job"));
    EXPECT_TRUE(fs::exists("Spool/00000002.job"));
    EXPECT_TRUE(printer.printed().empty()) << "sent to a printer out of paper";

    PrintSpool spool("Spool", settings, log_);
    std::this_thread::sleep_for(100ms);  // still out of paper after the start
    printer.set(testing::EscposPrinter::State::ready);
    EXPECT_TRUE(eventually([] { return fs::exists("Spool/done/00000002.job"); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(printer.printed(), (std::vector<std::string>{escpos_bytes(ticket("Kitchen", "1 x Soup")),
                                                          escpos_bytes(ticket("Kitchen", "2 x Steak"))}));
    EXPECT_TRUE(eventually([&] { return spool.trouble().empty(); }));
}

#ifndef _WIN32

// The runtime (here a child process holding the spool) is killed while the
// printer has the job but has not yet said it took it: the job prints again
// after the restart, a duplicate rather than a lost order.
TEST_F(Spool, DeliversAgainAJobWhoseDeliveryAKillCutOff) {
    testing::EscposPrinter printer;
    printer.set(testing::EscposPrinter::State::stalled);
    const RuntimeSettings settings = settings_from(network_printer(printer.port()));
    const auto run_spool = [&](bool add_job) {
        const pid_t child = ::fork();
        if (child == 0) {
            PrintSpool spool("Spool", settings, log_);
            if (add_job) spool.add(ticket("Kitchen", "1 x Soup"));
            for (;;) ::pause();
        }
        return child;
    };
    const std::string job = escpos_bytes(ticket("Kitchen", "1 x Soup"));

    const pid_t first = run_spool(true);
    ASSERT_TRUE(eventually([&] { return printer.reading() == job.size(); }));
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    EXPECT_TRUE(fs::exists("Spool/00000001.job")) << "not delivered as far as the spool knows";

    printer.set(testing::EscposPrinter::State::ready);
    const pid_t second = run_spool(false);
    EXPECT_TRUE(eventually([] { return fs::exists("Spool/done/00000001.job"); }));
    ::kill(second, SIGKILL);
    ::waitpid(second, nullptr, 0);
    EXPECT_EQ(printer.printed(), (std::vector<std::string>{job, job}));
}

#endif

// However long a printer makes it wait, a stop ends the spool at once.
TEST_F(Spool, StopsAtOnceWhileAPrinterHoldsADelivery) {
    testing::LoopbackPrinter printer;
    printer.listen();
    auto spool = std::make_unique<PrintSpool>("Spool", settings_from(network_printer(printer.port())), log_);
    spool->add(ticket("Kitchen", "1 x Soup"));
    ASSERT_TRUE(printer.accept(5s));  // and never reads nor closes

    const auto before = std::chrono::steady_clock::now();
    spool.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "waited for the printer";
    EXPECT_TRUE(fs::exists("Spool/00000001.job"));
}

}  // namespace
}  // namespace pocket::runtime
