// The manager's status page: its settings, the facts it reads from the
// folders, the three ways it draws them, and its HTTP server.
#include <httplib.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "destinations/print_job.h"
#include "spool/job_file.h"
#include "spool/spool_status.h"
#include "status/status_facts.h"
#include "status/status_pages.h"
#include "status/status_server.h"
#include "status/status_settings.h"
#include "support/temp_folder.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::read_file;
using testing::write_file;

TEST(StatusSettings, ListenAndPasswordDecideWhetherThePageStarts) {
    struct Case {
        const char* library;
        const char* listen;
        const char* refusal;  // a part of it; "" for none
    };
    const Case cases[] = {
        {"", "127.0.0.1:8710", ""},
        {"[Runtime]\nTitle=x\n", "127.0.0.1:8710", ""},
        {"[status]\n listen = \nPassword=\n", "", ""},
        {"[Status]\nListen=0.0.0.0:8080\n", "0.0.0.0:8080", "has no Password"},
        {"[Status]\nListen=0.0.0.0:8080\nPassword=s3cret\n", "0.0.0.0:8080", ""},
        {"[Status]\nListen=127.evil.example:80\n", "127.evil.example:80", "has no Password"},
        {"[Status]\nListen=[::1]:8710\n", "[::1]:8710", ""},
        {"[Status]\nListen=localhost:8710\r\n", "localhost:8710", ""},
        {"[Status]\nListen=8710\n", "8710", "is not address:port"},
        {"[Status]\nListen=127.0.0.1:99999\n", "127.0.0.1:99999", "is not address:port"},
        {"[Status]\nListen=::1:8710\n", "::1:8710", "is not address:port"},
        {"[Other]\nListen=0.0.0.0:1\n[Status]\n; Listen=0.0.0.0:1\n", "127.0.0.1:8710", ""},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.library);
        const StatusSettings settings = parse_status_settings(each.library);
        EXPECT_EQ(settings.listen, each.listen);
        const std::string refusal = status_refusal(settings);
        // An expected "" needs its own comparison: searching for an empty string succeeds at
        // position 0 of any text, so the find below would pass whatever the refusal said.
        if (*each.refusal == '\0') {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(each.refusal), std::string::npos) << refusal;
        }
    }
}

// Spool comes first although it has no section of its own here, and the section spelled "spool"
// does not add it a second time. The word Destination matches in either letter case, and the
// blanks around "Bar" are removed.
TEST(StatusSettings, DestinationsAreTheSectionsOfPocketWdlAndTheSpool) {
    const StatusSettings settings =
        parse_status_settings("[Destination Kitchen]\nType=escpos\n[destination  Bar ]\n[Destination spool]\n");
    EXPECT_EQ(settings.destinations, (std::vector<std::string>{"Spool", "Kitchen", "Bar"}));
}

runtime::PrintJob kitchen_order() {
    runtime::PrintJob job;
    job.window = "Impcom1";
    job.printer = "COM1";
    job.lines.push_back({0, "TABLE 6 <b>\r\n"});
    // The text is in Windows-1252, where E8, FB and E9 are accented letters and 80 is the euro
    // sign. The e after \xE9 is written \x65 because a hex escape takes in all hex digits that
    // follow it, and a plain e would become part of the escape.
    job.lines.push_back({0, "1 x Cr\xE8me br\xFBl\xE9\x65 \x80 5\r\n"});
    return job;
}

// An installation as the page reads it: three handhelds, one with a file
// waiting; two files in Rejected, one without a reason line; a spool
// whose kitchen fails with two jobs.
class FolderFactsTest : public ::testing::Test {
protected:
    // GoogleTest constructs the fixture anew for each test, so a file that one test cuts short or
    // overwrites is written whole again for the next.
    FolderFactsTest() {
        const fs::path root = folder_.path();
        for (const char* name : {"00D0C9A1B201", "00D0C9A1B202"}) fs::create_directories(root / "data/_Receive_Pocket" / name);
        fs::create_directories(root / "data/_Receive_Pocket/Data");  // not a handheld's
        write_file(root / "data/_Receive_Pocket/00D0C9A1B202/00D0C9A1B202.TIC", "ticket");
        // The length 4 is given because a string built from the literal alone would end at the
        // first zero byte. The leading 7 is read back as this handheld's station; the other
        // handheld has no .pkt file and gets station 0.
        write_file(root / "data/00D0C9A1B201.pkt", std::string("\x07\x00\x00\x00", 4));
        write_file(root / "Rejected/00D0C9A1B201/T1.TAB", "short");
        write_file(root / "Rejected/00D0C9A1B202/X.TIC", "held");
        // T1.TAB has two lines, and the later one is to be shown. GONE.TIC has a line but no file
        // in Rejected, so it must not be counted, and X.TIC has a file but no line, so its reason
        // stays empty.
        write_file(root / "Rejected/REASONS.TXT",
                   "2026-12-16 01:00:00\t00D0C9A1B201\\T1.TAB\tfirst reason\r\n"
                   "2026-12-16 01:05:00\t00D0C9A1B201\\T1.TAB\ta table record shorter than 619 bytes\r\n"
                   "2026-12-16 01:06:00\t00D0C9A1B201\\GONE.TIC\tmoved back since\r\n");
        runtime::SpoolStatus spool;
        spool.delivered = 5;
        // Kitchen has been failing since the given second and holds jobs 7 and 8. Bar has 0 in
        // that place and no error, which stands for a destination that prints.
        spool.destinations.push_back({"Kitchen", 1797383000, "connection refused", {{7, "COM1"}, {8, "COM1"}}});
        spool.destinations.push_back({"Bar", 0, "", {}});
        spool.recent.push_back({6, 1797382990, "Bar", "Bar"});
        write_file(root / "Spool/status.txt", runtime::spool_status_text(spool));
        // A delivered job lies in done and a waiting one in Spool itself, both named by the number
        // padded to eight digits. Jobs 6 and 7 have files to open; job 8 appears in the status
        // text alone.
        write_file(root / "Spool/done/00000006.job", runtime::job_file_text(kitchen_order()));
        write_file(root / "Spool/00000007.job", runtime::job_file_text(kitchen_order()));
    }

    // Receipts and Spool are named here but are not destinations in status.txt, which lets a test
    // tell what was read from the file from what was configured.
    StatusPaths paths() const {
        return {folder_.prefix() + "data\\_Receive_Pocket", folder_.prefix() + "data\\", "Rejected", "Spool",
                {"Spool", "Kitchen", "Bar", "Receipts"}};
    }

    TempFolder folder_;
};

// The sizes are asserted before the elements are used, since an index past the end of a vector
// would be undefined behaviour rather than a failed test. The handhelds are expected in the order
// of their names, and the folder named Data must not make a third.
TEST_F(FolderFactsTest, HandheldsRejectedFilesAndTheSpoolAreRead) {
    const FolderFacts facts = read_folder_facts(paths());
    ASSERT_EQ(facts.handhelds.size(), 2u);
    EXPECT_EQ(facts.handhelds[0].name, "00D0C9A1B201");
    EXPECT_EQ(facts.handhelds[0].station, 7);
    EXPECT_EQ(facts.handhelds[0].files_waiting, 0u);
    EXPECT_EQ(facts.handhelds[1].station, 0);
    EXPECT_EQ(facts.handhelds[1].files_waiting, 1u);

    ASSERT_EQ(facts.rejected_count, 2u);
    EXPECT_EQ(facts.rejected[0].name, "T1.TAB");
    EXPECT_EQ(facts.rejected[0].when, "2026-12-16 01:05:00");
    EXPECT_EQ(facts.rejected[0].reason, "a table record shorter than 619 bytes");
    EXPECT_EQ(facts.rejected[1].name, "X.TIC");
    EXPECT_EQ(facts.rejected[1].reason, "");

    ASSERT_TRUE(facts.spool.known);
    EXPECT_EQ(facts.spool.delivered, 5u);
    ASSERT_EQ(facts.spool.destinations.size(), 2u);
    EXPECT_EQ(facts.spool.destinations[0].error, "connection refused");
    ASSERT_EQ(facts.spool.destinations[0].waiting.size(), 2u);
    EXPECT_EQ(facts.spool.destinations[0].waiting[1].number, 8u);
    ASSERT_EQ(facts.spool.recent.size(), 1u);
    EXPECT_EQ(facts.spool.recent[0].delivered_at, 1797382990);
}

// A status text counts as known when it is complete and each line makes sense. Taking off four
// bytes removes as much as the closing "end" line with its newline. The last two texts have a
// proper first and last line, but one gives a word where a count belongs, and the other a waiting
// job for a Kitchen that no earlier line introduces.
TEST_F(FolderFactsTest, ASpoolStatusCutShortOrForeignIsNotTakenForOne) {
    const std::string whole = read_file(folder_.path() / "Spool/status.txt");
    EXPECT_TRUE(parse_spool_status(whole).known);
    for (const std::string& text : std::vector<std::string>{whole.substr(0, whole.size() - 4), "", "end\n",
                                                            "pocket spool status 1\ndelivered\tmany\nend\n",
                                                            "pocket spool status 1\nwaiting\tKitchen\t3\tCOM1\nend\n"}) {
        EXPECT_FALSE(parse_spool_status(text).known) << text;
    }
}

// "7" and "00000006" both lead to a file, so padding is optional and the done folder is searched
// too. The refused requests hold an absent job, zero, nothing, nine digits, or some character that
// is not a digit; one of these spells out the path of a file that exists.
TEST_F(FolderFactsTest, AJobIsFoundByItsNumberOnly) {
    const auto queued = print_job_text(paths(), "7");
    ASSERT_TRUE(queued);
    EXPECT_NE(queued->find("printer: COM1\n"), std::string::npos);
    EXPECT_NE(queued->find("TABLE 6 <b>\n"), std::string::npos);
    // The job's single bytes come out as UTF-8: E8 becomes C3 A8, and the euro sign 80 becomes the
    // three bytes E2 82 AC. The line's CR LF has become a bare LF.
    EXPECT_NE(queued->find("1 x Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65 \xE2\x82\xAC 5\n"), std::string::npos);
    EXPECT_TRUE(print_job_text(paths(), "00000006"));  // delivered
    for (const char* request : {"5", "0", "", "123456789", "-7", "7a", "../Spool/00000007", "7.job", " 7"}) {
        EXPECT_FALSE(print_job_text(paths(), request)) << request;
    }
    // Job 7 was readable above, so its refusal after the loss of four bytes comes from the damage
    // alone: a job file cut short is not shown in part.
    const std::string whole = read_file(folder_.path() / "Spool/00000007.job");
    write_file(folder_.path() / "Spool/00000007.job", whole.substr(0, whole.size() - 4));
    EXPECT_FALSE(print_job_text(paths(), "7"));
}

// A view of the fixture's facts at a moment `since_pass_ms` after the last pass.
struct Drawn {
    std::string html, json, metrics;
};

// Both clocks are passed in, so the output does not depend on when the test runs. The wall clock
// stands 100 seconds after Kitchen began to fail, and the steady clock is the last pass plus the
// given delay: 50000 + 300 makes 50300, shown as 0.300 seconds.
Drawn drawn(const StatusSnapshot& snapshot, const FolderFacts& facts, std::uint64_t since_pass_ms) {
    static const std::vector<std::string> destinations = {"Spool", "Kitchen", "Bar"};
    const StatusView view{snapshot, facts, destinations, 1797383100, snapshot.last_pass_steady_ms + since_pass_ms};
    return {status_html(view), status_json(view), status_metrics(view)};
}

// The handheld goes into both the connected set and the transfer times, because the pages show the
// two facts separately. Its last transfer lies ten seconds before the wall clock that drawn uses.
StatusSnapshot snapshot_with(std::string handheld) {
    StatusSnapshot snapshot;
    snapshot.version = "7.24 build 001";
    snapshot.last_pass_steady_ms = 50000;
    snapshot.connected = {handheld};
    snapshot.last_transfers[handheld] = 1797383090;
    snapshot.transfers_taken = 12;
    return snapshot;
}

TEST_F(FolderFactsTest, ThePagesShowFailuresAndRejectionsAndEscapeWhatTheyQuote) {
    FolderFacts facts = read_folder_facts(paths());
    // The reason is replaced in memory so that one string holds what each format must treat
    // differently: angle brackets for HTML, and quotes, a backslash and a control byte for JSON.
    facts.rejected[0].reason = "bad \"quote\" <script>alert(1)</script>\\\x01";
    const Drawn now = drawn(snapshot_with("00D0C9A1B201"), facts, 300);

    EXPECT_NE(now.html.find("NOT printing</span> connection refused"), std::string::npos);
    EXPECT_NE(now.html.find("<a href=\"/job/8\">8</a>"), std::string::npos);
    EXPECT_NE(now.html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    // This holds for the whole page, so a script element of the page's own would fail here as
    // well.
    EXPECT_EQ(now.html.find("<script>"), std::string::npos);
    EXPECT_EQ(now.html.find("STALLED"), std::string::npos);
    EXPECT_NE(now.html.find("<td>Spool</td>"), std::string::npos) << "a destination the spool does not know yet";

    EXPECT_NE(now.json.find(R"("reason":"bad \"quote\" <script>alert(1)</script>\\\u0001")"), std::string::npos);
    EXPECT_NE(now.json.find(R"({"name":"Kitchen","printing":false,"failing_since":1797383000,"error":"connection refused","jobs_waiting":2)"),
              std::string::npos);
    EXPECT_NE(now.json.find(R"("name":"00D0C9A1B201","station":7,"connected":true,"last_transfer_at":1797383090)"),
              std::string::npos);
    EXPECT_NE(now.json.find(R"("name":"00D0C9A1B202","station":0,"connected":false,"last_transfer_at":null,"files_waiting":1)"),
              std::string::npos);
    EXPECT_NE(now.json.find(R"("stalled":false)"), std::string::npos);

    // Each needle ends in a newline, so that a value of 2 is not satisfied by 20. Spool gets a
    // line with 0 although the status text does not mention it.
    for (const char* line : {"pocket_seconds_since_last_pass 0.300\n", "pocket_handhelds_connected 1\n",
                             "pocket_jobs_waiting{destination=\"Kitchen\"} 2\n",
                             "pocket_jobs_waiting{destination=\"Spool\"} 0\n", "pocket_destinations_failing 1\n",
                             "pocket_rejected_files 2\n", "pocket_transfers_taken_total 12\n",
                             "pocket_orders_printed_total 5\n"}) {
        EXPECT_NE(now.metrics.find(line), std::string::npos) << line;
    }
}

TEST_F(FolderFactsTest, ALoopWithoutAPassForTenSecondsShowsStalled) {
    const FolderFacts facts = read_folder_facts(paths());
    // The delay is exactly the limit, so the limit itself already counts as stalled. The test
    // above draws the same loop at 300 ms and expects no stall.
    const Drawn late = drawn(snapshot_with("00D0C9A1B201"), facts, stalled_after_ms);
    EXPECT_NE(late.html.find("class=\"bad\">10.0 s ago - STALLED"), std::string::npos);
    EXPECT_NE(late.json.find(R"("stalled":true)"), std::string::npos);
}

TEST(StatusPages, NamesOutOfTheOrdinaryAreQuotedInMetricLabels) {
    StatusSnapshot snapshot;
    FolderFacts facts;
    // The name is in the facts but not in the configured list, which is empty here, so it also
    // shows that a destination known to the spool alone gets a metric line. Inside the label each
    // quote and backslash gains a backslash in front.
    facts.spool.destinations.push_back({"Bar \"2\"\\", 0, "", {}});
    const std::vector<std::string> none;
    const std::string metrics = status_metrics({snapshot, facts, none, 0, 0});
    EXPECT_NE(metrics.find("pocket_jobs_waiting{destination=\"Bar \\\"2\\\"\\\\\"} 0\n"), std::string::npos) << metrics;
}

// ---- the server

std::unique_ptr<StatusServer> started(const std::string& settings_text, StatusPaths paths, std::string& problem) {
    return StatusServer::start(parse_status_settings(settings_text), std::move(paths), problem);
}

TEST_F(FolderFactsTest, TheServerAnswersFromTheLatestSnapshot) {
    std::string problem;
    // Port 0 lets the system choose a free port, which port() then reports, so tests do not
    // collide over a fixed number.
    const auto server = started("[Status]\nListen=127.0.0.1:0\n", paths(), problem);
    ASSERT_NE(server, nullptr) << problem;
    httplib::Client client("127.0.0.1", server->port());
    EXPECT_EQ(client.Get("/status.json")->status, 503) << "before the first pass";

    server->publish(std::make_shared<StatusSnapshot>(snapshot_with("00D0C9A1B201")));
    auto json = client.Get("/status.json");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->status, 200);
    EXPECT_NE(json->body.find("\"transfers_taken\":12"), std::string::npos);
    // No folder in the fixture bears this name, so it can come from the second snapshot alone: a
    // publish replaces what the next request sees.
    server->publish(std::make_shared<StatusSnapshot>(snapshot_with("00D0C9A1B203")));
    EXPECT_NE(client.Get("/status.json")->body.find("00D0C9A1B203"), std::string::npos);

    const auto job = client.Get("/job/7");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->status, 200);
    EXPECT_NE(job->body.find("TABLE 6 <b>"), std::string::npos);
    EXPECT_EQ(job->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    // %2F is an encoded slash, tried so that a path hidden by encoding meets the same 404 as a
    // plain one. Nine digits and a trailing slash do not match a job either.
    for (const char* path : {"/job/9", "/job/123456789", "/job/..%2F..%2FPOCKET.WDL", "/Spool/00000007.job",
                             "/../Rejected/REASONS.TXT", "/job/7/"}) {
        const auto refused = client.Get(path);
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->status, 404) << path;
    }
    EXPECT_EQ(client.Post("/status.json", "x", "text/plain")->status, 404) << "read-only";
    // The oversized body is answered with 413 and not with the 404 of other posts, so the size
    // limit takes effect ahead of the missing route.
    EXPECT_EQ(client.Post("/", std::string(4096, 'x'), "text/plain")->status, 413) << "a body past its limit";
}

TEST_F(FolderFactsTest, APasswordIsAskedOnEveryPage) {
    std::string problem;
    const auto server = started("[Status]\nListen=127.0.0.1:0\nPassword=open sesame\n", paths(), problem);
    ASSERT_NE(server, nullptr) << problem;
    server->publish(std::make_shared<StatusSnapshot>(snapshot_with("00D0C9A1B201")));
    httplib::Client client("127.0.0.1", server->port());
    for (const char* path : {"/", "/status.json", "/metrics", "/job/7"}) {
        const auto refused = client.Get(path);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401) << path;
        EXPECT_EQ(refused->body.find("TABLE"), std::string::npos);
    }
    // The near misses differ from the password in the case of the last letter or by one trailing
    // blank, so the comparison must be exact. The last pair puts the right words in the user name,
    // where they do not count.
    for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
             {"manager", "open sesamE"}, {"manager", "open sesame "}, {"manager", ""}, {"open sesame", ""}}) {
        client.set_basic_auth(user, password);
        EXPECT_EQ(client.Get("/status.json")->status, 401) << user << ":" << password;
    }
    client.set_basic_auth("manager", "open sesame");
    EXPECT_EQ(client.Get("/status.json")->status, 200);
    EXPECT_EQ(client.Get("/job/7")->status, 200);
}

TEST_F(FolderFactsTest, APortInUseOrANetworkAddressWithoutPasswordIsRefused) {
    std::string problem;
    const auto first = started("[Status]\nListen=127.0.0.1:0\n", paths(), problem);
    ASSERT_NE(first, nullptr) << problem;
    // The first server stays alive to the end of the test and holds its port, which makes the
    // second start fail.
    const std::string taken = "127.0.0.1:" + std::to_string(first->port());
    EXPECT_EQ(started("[Status]\nListen=" + taken + "\n", paths(), problem), nullptr);
    EXPECT_NE(problem.find(taken + " cannot be listened on"), std::string::npos) << problem;

    EXPECT_EQ(started("[Status]\nListen=0.0.0.0:0\n", paths(), problem), nullptr);
    EXPECT_NE(problem.find("has no Password"), std::string::npos) << problem;
    // problem still holds the text of the refusal before, so this also requires start to clear it
    // when the page is turned off.
    EXPECT_EQ(started("[Status]\nListen=\n", paths(), problem), nullptr);
    EXPECT_EQ(problem, "") << "turned off";
}

}  // namespace
}  // namespace pocket
