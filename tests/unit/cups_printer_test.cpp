// Printing through CUPS, against a cupsd of the test's own: a private
// configuration, a local socket instead of a port, and queues whose device is
// a file. The daemon keeps each job's document, so a test sees what CUPS took.
#ifndef _WIN32

#include "destinations/cups_printer.h"

#include <cups/cups.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_folder.h"

extern char** environ;

namespace pocket::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pocket::testing::read_file;
using pocket::testing::write_file;

class CupsPrinter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = fs::temp_directory_path() / ("pocket-cups-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        for (const char* sub : {"spool", "cache", "state", "log"}) fs::create_directories(folder_ / sub);
        socket_ = (folder_ / "cups.sock").string();
        write_file(folder_ / "cups-files.conf",
                   "ServerRoot " + folder_.string() + "\nRequestRoot " + (folder_ / "spool").string() +
                       "\nCacheDir " + (folder_ / "cache").string() + "\nStateDir " + (folder_ / "state").string() +
                       "\nTempDir " + (folder_ / "spool").string() + "\nErrorLog " + (folder_ / "log/error_log").string() +
                       "\nAccessLog " + (folder_ / "log/access_log").string() +
                       "\nPageLog " + (folder_ / "log/page_log").string() + "\nFileDevice Yes\n");
        write_file(folder_ / "cupsd.conf", "Listen " + socket_ +
                                               "\nLogLevel warn\nBrowsing No\nWebInterface No\nPreserveJobFiles Yes\n"
                                               "DefaultAuthType None\n<Location />\nOrder allow,deny\nAllow all\n"
                                               "</Location>\n<Policy default>\n<Limit All>\nOrder deny,allow\n"
                                               "</Limit>\n</Policy>\n");
        const std::string configuration = (folder_ / "cupsd.conf").string();
        const std::string files = (folder_ / "cups-files.conf").string();
        const char* arguments[] = {"cupsd", "-f", "-c", configuration.c_str(), "-s", files.c_str(), nullptr};
        ASSERT_EQ(::posix_spawn(&daemon_, "/usr/sbin/cupsd", nullptr, nullptr, const_cast<char**>(arguments), environ), 0)
            << "cupsd is missing (Debian cups-daemon)";

        ::setenv("CUPS_SERVER", socket_.c_str(), 1);
        cupsSetServer(socket_.c_str());
        bool answering = false;
        for (auto waited = 0ms; !answering && waited < 10s; waited += 50ms) {
            std::this_thread::sleep_for(50ms);
            http_t* connection = httpConnect2(socket_.c_str(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER,
                                              1, 1000, nullptr);
            answering = connection != nullptr;
            httpClose(connection);
        }
        ASSERT_TRUE(answering) << "cupsd did not start:\n" << read_file(folder_ / "log/error_log");
        ASSERT_EQ(std::system("lpadmin -p kitchen -v file:///dev/null -E && lpadmin -d kitchen && "
                              "lpadmin -p stopped -v file:///dev/null -E && cupsdisable stopped && "
                              "lpadmin -p refusing -v file:///dev/null -E && cupsreject refusing"),
                  0);
    }

    static void TearDownTestSuite() {
        if (daemon_ != 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
        cupsSetServer(nullptr);
        ::unsetenv("CUPS_SERVER");
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // The title and the document of the last job CUPS took for a queue.
    static bool last_job(const char* queue, std::string& title, std::string& document) {
        cups_job_t* jobs = nullptr;
        const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
        if (count <= 0) return false;
        const cups_job_t* last = &jobs[0];
        for (int job = 1; job < count; ++job) {
            if (jobs[job].id > last->id) last = &jobs[job];
        }
        title = last->title;
        char name[32];
        std::snprintf(name, sizeof name, "d%05d-001", last->id);
        cupsFreeJobs(count, jobs);
        document = read_file(folder_ / "spool" / name);
        return true;
    }

    static PrintJob ticket() {
        PrintJob job{"Impwin2", "KITCHEN", true, {}, {{2, "2 x Steak"}, {2, "1 x Sole"}}};
        job.fonts[2] = {"Arial", 12, style_bold, 0};
        return job;
    }

    static inline fs::path folder_;
    static inline std::string socket_;
    static inline pid_t daemon_ = 0;
};

TEST_F(CupsPrinter, AJobCupsTakesIsDeliveredAsAPdfUnderItsWindowAndPrinter) {
    const DeliveryResult named = print_job_on_cups(ticket(), "kitchen", 1252);
    ASSERT_TRUE(named.delivered) << named.error;
    std::string title, document;
    ASSERT_TRUE(last_job("kitchen", title, document));
    EXPECT_EQ(title, "Impwin2 (KITCHEN)");
    EXPECT_EQ(document.substr(0, 5), "%PDF-");

    PrintJob receipt = ticket();
    receipt.printer = "D";
    const DeliveryResult to_default = print_job_on_cups(receipt, "", 1252);
    ASSERT_TRUE(to_default.delivered) << to_default.error;
    ASSERT_TRUE(last_job("kitchen", title, document));
    EXPECT_EQ(title, "Impwin2 (D)");
}

TEST_F(CupsPrinter, AQueueThatCannotPrintAnswersNotDeliveredWithTheReason) {
    struct Case {
        const char* queue;
        const char* reason;
    };
    for (const Case& c : {Case{"bar", "does not know the queue bar"}, Case{"stopped", "stopped is stopped"},
                          Case{"refusing", "refusing does not accept jobs"}}) {
        const DeliveryResult result = print_job_on_cups(ticket(), c.queue, 1252);
        EXPECT_FALSE(result.delivered) << c.queue;
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
        std::string title, document;
        EXPECT_FALSE(c.queue != std::string("bar") && last_job(c.queue, title, document)) << c.queue << " got a job";
    }
}

TEST_F(CupsPrinter, ACupsThatIsNotRunningAnswersNotDeliveredAtOnce) {
    const std::string gone = (folder_ / "no-cups.sock").string();
    cupsSetServer(gone.c_str());
    const auto started = std::chrono::steady_clock::now();
    const DeliveryResult result = print_job_on_cups(ticket(), "kitchen", 1252);
    const auto took = std::chrono::steady_clock::now() - started;
    cupsSetServer(socket_.c_str());

    EXPECT_FALSE(result.delivered);
    EXPECT_NE(result.error.find("CUPS does not answer at " + gone), std::string::npos) << result.error;
    EXPECT_LT(took, 5s);
}

// A CUPS that takes the connection and never answers holds the printing
// thread for seconds, not for ever.
TEST_F(CupsPrinter, ACupsThatNeverAnswersIsGivenUpOnAfterSeconds) {
    const std::string silent = (folder_ / "silent.sock").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", silent.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    cupsSetServer(silent.c_str());
    const auto started = std::chrono::steady_clock::now();
    const DeliveryResult result = print_job_on_cups(ticket(), "kitchen", 1252);
    const auto took = std::chrono::steady_clock::now() - started;
    cupsSetServer(socket_.c_str());
    ::close(listener);

    EXPECT_FALSE(result.delivered);
    EXPECT_NE(result.error.find("CUPS did not answer at " + silent), std::string::npos) << result.error;
    EXPECT_LT(took, 20s);
}

}  // namespace
}  // namespace pocket::runtime

#endif
