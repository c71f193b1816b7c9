// The manager's status page of the real server: with the shipped runtime
// and the demo dining room, and under a flood of hostile requests.
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/server_harness.h"
#include "support/loopback_printer.h"

namespace pocket::e2e {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

// A free port of the loopback interface for the page: bound, then let go.
int free_port() {
    const testing::LoopbackSocket socket;
    return std::stoi(socket.port());
}

// No connection and any status but 200 both give an empty string. Callers can therefore poll with
// it while the server is still starting: holds() then finds nothing and they try again. The answer
// is tested before its status is read, as a failed request carries no response.
std::string body_of(httplib::Client& client, const char* path) {
    const auto answer = client.Get(path);
    return answer && answer->status == 200 ? answer->body : std::string();
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The demo restaurant, its kitchen on a printer that refuses every
// connection: the page shows the three handhelds, the kitchen failing with
// its orders waiting, and a file an installer finds in Rejected.
TEST(StatusPage, TheDemoDiningRoomWithItsKitchenPrinterOff) {
    testing::TempFolder folder;
    ASSERT_EQ(run_tool("pocket-demo", "make " + quoted(folder.path() / "demo")).status, 0);
    const fs::path server_folder = folder.path() / "demo" / "server";
    const fs::path data = folder.path() / "demo" / "data";
    testing::LoopbackPrinter printer;  // never listens
    std::string library = read_file(server_folder / "POCKET.WDL");
    const std::string kitchen = "[Destination Kitchen]\nType=spool\nFolder=Spool\\Kitchen\n";
    // If the demo's section were worded differently, find() below would return npos and replace()
    // would throw; this stops the test with a clear failure first.
    ASSERT_TRUE(holds(library, kitchen));
    // Only the kitchen's section is exchanged. The other destinations keep the demo's settings, so
    // they can be expected to print while the kitchen fails.
    library.replace(library.find(kitchen), kitchen.size(),
                    "[Destination Kitchen]\nType=escpos\nHost=127.0.0.1\nPort=" + printer.port() + "\n");
    const int port = free_port();
    library += "\n[Spool]\nRetryFirst=0.05\nRetryLongest=0.2\n[Status]\nListen=127.0.0.1:" + std::to_string(port) + "\n";
    write_file(server_folder / "POCKET.WDL", library);
    // The rejected file and its line in REASONS.TXT are put there by hand before the start, so the
    // page has to read them from disk and not from anything it saw happen.
    write_file(server_folder / "Rejected/00D0C9A1B202/T12.TAB", "short");
    write_file(server_folder / "Rejected/REASONS.TXT",
               "2026-12-16 01:02:03\t00D0C9A1B202\\T12.TAB\ta table record shorter than 619 bytes\r\n");

    ServerProcess server(server_folder, shipped_runtime);
    server.start();
    const ToolRun room = run_tool("pocket-sim", "dining-room " + quoted(data) + " --every 0 --transfers 6 --seed 1");
    ASSERT_EQ(room.status, 0) << room.output << server.output();

    httplib::Client client("127.0.0.1", port);
    std::string json;
    // Both conditions must hold in the same answer: all six transfers taken and the kitchen
    // already reported as failing. Each poll overwrites json, so the checks below work on the
    // answer that met them, and a failure prints the last one received.
    const bool shown = ServerProcess::eventually(
        [&] {
            json = body_of(client, "/status.json");
            return holds(json, R"("name":"Kitchen","printing":false)") && holds(json, "\"transfers_taken\":6");
        },
        20s);
    EXPECT_TRUE(shown) << json << server.output();
    for (const char* handheld : {"00D0C9A1B201", "00D0C9A1B202", "00D0C9A1B203"}) {
        // The text stops before the station number, because any number will do here.
        EXPECT_TRUE(holds(json, std::string("{\"name\":\"") + handheld + "\",\"station\":")) << handheld << json;
    }
    for (const char* destination : {"Spool", "Receipts", "Bar"}) {
        EXPECT_TRUE(holds(json, std::string("{\"name\":\"") + destination + "\",\"printing\":true")) << json;
    }
    // Searching from the kitchen's name onwards yields its own count and not that of a destination
    // listed before it. If the name is absent, the second search starts at npos and fails too,
    // which the ASSERT catches.
    const std::size_t kitchen_at = json.find(R"("name":"Kitchen")");
    const std::size_t waiting_at = json.find("\"jobs_waiting\":", kitchen_at);
    ASSERT_NE(waiting_at, std::string::npos) << json;
    // 15 is the length of "jobs_waiting": with its quotes and colon, so the substring starts at
    // the number; stoi() stops at the first character that is no digit.
    EXPECT_GT(std::stoi(json.substr(waiting_at + 15)), 0) << "the kitchen's orders wait: " << json;
    // The path 00D0C9A1B202\T12.TAB from REASONS.TXT comes back split at the backslash into
    // handheld and name.
    EXPECT_TRUE(holds(json, R"({"handheld":"00D0C9A1B202","name":"T12.TAB","when":"2026-12-16 01:02:03",)"
                            R"("reason":"a table record shorter than 619 bytes"})"))
        << json;
    const std::string metrics = body_of(client, "/metrics");
    // The line end belongs to the match: without it "failing 1" would also be found in "failing
    // 12".
    EXPECT_TRUE(holds(metrics, "pocket_destinations_failing 1\n")) << metrics;
    EXPECT_TRUE(holds(metrics, "pocket_rejected_files 1\n")) << metrics;
    // Only zero is ruled out, as the test does not fix how many kitchen orders are waiting at this
    // moment.
    EXPECT_FALSE(holds(metrics, "pocket_jobs_waiting{destination=\"Kitchen\"} 0\n")) << metrics;

    // The page as a phone's browser draws it: Chromium, headless.
    const std::string browser = "chromium --headless --no-sandbox --disable-gpu --disable-background-networking ";
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
    // --dump-dom prints the document as the browser holds it after loading, not the HTML as sent.
    // The browser's own messages are discarded to keep them out of the searched text; the
    // screenshot run below keeps them, as they explain a failure.
    const ToolRun dom = run_command(browser + "--dump-dom " + address + " 2>/dev/null");
    ASSERT_EQ(dom.status, 0) << dom.output;
    for (const char* part : {"<tr class=\"handheld\"><td>00D0C9A1B201</td>", "<tr class=\"handheld\"><td>00D0C9A1B203</td>",
                             "<tr class=\"destination\"><td>Kitchen</td><td><span class=\"bad\">NOT printing</span>",
                             "<td>T12.TAB</td><td>2026-12-16 01:02:03</td><td>a table record shorter than 619 bytes</td>",
                             "<td id=\"last-pass\" class=\"ok\">"}) {
        EXPECT_TRUE(holds(dom.output, part)) << part << "\n" << dom.output;
    }
    const fs::path shot = folder.path() / "page.png";
    const ToolRun screenshot =
        run_command(browser + "--window-size=420,900 --screenshot=" + quoted(shot) + " " + address + " 2>&1");
    EXPECT_EQ(screenshot.status, 0) << screenshot.output;
    // A PNG file starts with the byte 0x89 and the letters PNG. The escape ends before the P,
    // which is no hex digit.
    EXPECT_TRUE(read_file(shot).starts_with("\x89PNG")) << screenshot.output;

    ::kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.wait(), 0) << server.output();
}

// One raw request; the time until the server answered or closed, and the
// status it answered (0: closed without an answer).
struct Outcome {
    int status = 0;
    std::chrono::milliseconds took{};
};

// Works on a bare socket because an HTTP client would not send malformed or unfinished requests.
// It returns at the first line end of the answer, when the server closes, or when 30 seconds pass
// without data. The time taken includes connecting and the pause; a refused connection gives
// status 0, just like a close without an answer.
Outcome send_raw(int port, const std::string& request, std::chrono::milliseconds pause_after = 0ms) {
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome;
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(pause_after);
        std::string answer;
        char buffer[4096];
        pollfd ready{socket, POLLIN, 0};
        // Waits far past the server's own limit: the test measures it.
        while (::poll(&ready, 1, 30000) == 1) {
            // Zero means the server closed, a negative value an error such as a reset. Either way,
            // what has arrived so far is still examined.
            const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(got));
            // The status line is all that is needed. It may arrive in pieces, so the search covers
            // everything collected and not just the latest buffer.
            if (answer.find("\r\n") != std::string::npos) break;
        }
        // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 404 Not Found" gives 404. Any other
        // beginning leaves the status at 0.
        if (answer.starts_with("HTTP/1.1 ")) outcome.status = std::stoi(answer.substr(9, 3));
    }
    ::close(socket);
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return outcome;
}

TEST(StatusPage, HostileRequestsGetA4xxOrAreClosedWhilePassesGoOn) {
    TestInstallation installation;
    const int port = free_port();
    write_file(installation.server() / "POCKET.WDL", "[Status]\nListen=127.0.0.1:" + std::to_string(port) + "\n");
    ServerProcess server(installation.server());
    server.start();
    ASSERT_TRUE(server.wait_for_command(ServerProcess::ready_command));
    httplib::Client client("127.0.0.1", port);
    // The page must answer normally before the flood starts, or refused connections would pass for
    // requests closed by the server.
    ASSERT_TRUE(ServerProcess::eventually([&] { return !body_of(client, "/status.json").empty(); }, 10s));

    const std::string huge(20000, 'a');
    // Several of these are well-formed and ask for something the page must not give, so a 200
    // counts as a failure for them too. The entry with zero bytes states its length, 11, because
    // the literal alone would end at the first zero.
    const std::vector<std::string> requests = {
        "GARBAGE\r\n\r\n",
        "GET\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n",  // TLS to a plain port
        "GET /" + huge + " HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + huge + "\r\n\r\n",
        "GET /../../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /job/..%2F..%2FPOCKET.WDL HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /job/%2e%2e HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /job/-1 HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /job/99999999 HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /job/1%00.txt HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /Rejected/REASONS.TXT HTTP/1.1\r\nHost: x\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n",
        "DELETE /status.json HTTP/1.1\r\nHost: x\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzzzz\r\n",
    };
    // The slow ones: a request line and then nothing more.
    const std::vector<std::string> stalled = {"GET / HTTP/1.1\r\n", "G", ""};

    std::atomic<bool> flooding{true};
    // A plain double is enough: only the watcher writes it, and it is read after that thread has
    // been joined.
    double worst_gap = 0;
    std::thread watcher([&] {
        httplib::Client watch("127.0.0.1", port);
        watch.set_read_timeout(30, 0);
        while (flooding) {
            const std::string json = body_of(watch, "/status.json");
            const std::size_t at = json.find("\"seconds_since_last_pass\":");
            // 26 is the length of the key with its quotes and colon, so stod() starts at the
            // number. A poll without an answer is skipped and leaves the maximum as it is.
            if (at != std::string::npos) worst_gap = std::max(worst_gap, std::stod(json.substr(at + 26)));
            std::this_thread::sleep_for(200ms);
        }
    });
    std::vector<std::thread> clients;
    std::mutex wrong_mutex;
    std::set<std::string> answered_wrongly;
    std::atomic<int> too_slow{0};
    std::atomic<int> sent{0};
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Adding t staggers the threads: each stalls on 4 of its 40 requests, and no two
                // at the same i. Thread 3 stalls at i = 7, 17, 27 and 37, which picks stalled
                // entries 1, 2, 0 and 1.
                const bool slow = (i + t) % 10 == 0;
                const std::string& request = slow ? stalled[static_cast<std::size_t>(i) % stalled.size()]
                                                  : requests[static_cast<std::size_t>(i + t) % requests.size()];
                const Outcome outcome = send_raw(port, request);
                ++sent;
                // Being closed without an answer (0) is as acceptable as any status from 400 to
                // 499.
                if (outcome.status != 0 && (outcome.status < 400 || outcome.status > 499)) {
                    std::lock_guard lock(wrong_mutex);
                    // The set reports a repeated failure once, and the cut at 60 characters keeps
                    // the huge requests out of the message.
                    answered_wrongly.insert(std::to_string(outcome.status) + " to " + request.substr(0, 60));
                }
                // Its own limit (3 s for the stalled ones), and as long again
                // for a free thread of the page to take it.
                if (outcome.took > 8s) ++too_slow;
            }
        });
    }
    // The clients are joined before the flag is cleared, so the watcher keeps measuring until the
    // last request is done.
    for (std::thread& client : clients) client.join();
    flooding = false;
    watcher.join();

    // 8 threads with 40 requests each: none of them gave up early.
    EXPECT_EQ(sent, 320);
    EXPECT_TRUE(answered_wrongly.empty()) << ::testing::PrintToString(answered_wrongly);
    EXPECT_EQ(too_slow, 0);
    EXPECT_LT(worst_gap, 2.0) << "a pass every half second at most, whatever the page is asked";
    EXPECT_TRUE(server.running());
    EXPECT_EQ(client.Get("/status.json")->status, 200) << "the page still answers";
    server.press_escape();
    EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace pocket::e2e
