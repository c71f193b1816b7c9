// The intake seen from a handheld, against the real server: how long a
// transfer waits between its drop and its unpacking, and how fast a queue of
// transfers dropped at once is worked off.
//
//   build/bench/intake_bench --benchmark_repetitions=20
//
// Each repetition of the latency drops one transfer at a random moment of
// the server's idle pass; the median and the 90th percentile over the
// repetitions are the figures to quote. BM_WrittenInPartsToUnpacked times a
// transfer that a handheld writes in parts, from its last write.
//
// BM_IdlePass counts the system calls (strace -c, which must be installed)
// and the CPU time of the server's idle passes, with no handheld and with ten
// handhelds holding their copies of a published plan of 2,000 tables.
// BM_DropToCopies times a table update from its drop by one handheld to its
// arrival in another handheld's copy of the plan.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "e2e/server_harness.h"

namespace {

namespace fs = std::filesystem;
using pocket::e2e::ServerProcess;
using pocket::e2e::TestInstallation;

// One server for the whole run, idle between the measurements.
struct RunningServer {
    RunningServer() : server(installation.server()) {
        server.start();
        server.wait_for_command(ServerProcess::ready_command);
    }
    ~RunningServer() {
        server.press_escape();
        server.wait();
    }
    TestInstallation installation;
    ServerProcess server;
};

RunningServer& running_server() {
    static RunningServer running;
    return running;
}

// Written aside and renamed into place, as a handheld finishes a transfer.
void drop_transfer(const fs::path& exchange, const std::string& handheld) {
    const std::string content = "order";
    const std::string archive = handheld + ".TXT" + '\0' + std::to_string(content.size()) + '\0' + content;
    pocket::testing::write_file(exchange / (handheld + ".part"), archive);
    fs::rename(exchange / (handheld + ".part"), exchange / (handheld + ".TRF"));
}

void wait_until_gone(const std::vector<fs::path>& transfers) {
    while (std::any_of(transfers.begin(), transfers.end(), [](const fs::path& path) { return fs::exists(path); })) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

double percentile(const std::vector<double>& values, double fraction) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t index = static_cast<std::size_t>(std::ceil(fraction * sorted.size())) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

// Drops timed one by one by the benchmark itself, with their median and
// 90th percentile.
void timed_drops(benchmark::internal::Benchmark* benchmark) {
    benchmark->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.5); })
        ->ComputeStatistics("p90", [](const std::vector<double>& v) { return percentile(v, 0.9); });
}

void BM_DropToUnpacked(benchmark::State& state) {
    RunningServer& running = running_server();
    const fs::path exchange = running.installation.exchange();
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> moment_ms(0, 1000);
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
        const auto dropped = std::chrono::steady_clock::now();
        drop_transfer(exchange, "0012AB");
        wait_until_gone({exchange / "0012AB.TRF"});
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - dropped).count());
    }
}
BENCHMARK(BM_DropToUnpacked)->Apply(timed_drops);

// A handheld writes its transfer in place, in six parts a second apart, each
// part but the last cut inside an entry: the time from its last write to its
// unpacking.
void BM_WrittenInPartsToUnpacked(benchmark::State& state) {
    RunningServer& running = running_server();
    const fs::path transfer = running.installation.exchange() / "0034CD.TRF";
    std::string whole;
    for (int i = 1; i <= 6; ++i) {
        const std::string content(1000, static_cast<char>('a' + i));
        whole += "P" + std::to_string(i) + ".TXT" + '\0' + std::to_string(content.size()) + '\0' + content;
    }
    const std::size_t entry_size = whole.size() / 6;
    for (auto _ : state) {
        std::size_t written = 0;
        for (int part = 1; part <= 6; ++part) {
            const std::size_t end = part == 6 ? whole.size() : part * entry_size - 100;
            std::ofstream file(transfer, std::ios::binary | std::ios::app);
            file.write(whole.data() + written, static_cast<std::streamsize>(end - written));
            file.close();
            written = end;
            if (part < 6) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        const auto last_write = std::chrono::steady_clock::now();
        wait_until_gone({transfer});
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - last_write).count());
    }
}
BENCHMARK(BM_WrittenInPartsToUnpacked)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_QueueOfThirty(benchmark::State& state) {
    RunningServer& running = running_server();
    const fs::path exchange = running.installation.exchange();
    constexpr int queued = 30;
    std::vector<fs::path> transfers;
    for (int i = 0; i < queued; ++i) transfers.push_back(exchange / ("H" + std::to_string(i) + ".TRF"));
    for (auto _ : state) {
        const auto dropped = std::chrono::steady_clock::now();
        for (int i = 0; i < queued; ++i) drop_transfer(exchange, "H" + std::to_string(i));
        wait_until_gone(transfers);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - dropped).count();
        state.SetIterationTime(seconds);
        state.counters["transfers_per_second"] = queued / seconds;
    }
}
BENCHMARK(BM_QueueOfThirty)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A table at point 1, place 1, in the state `statut`.
std::string table_record(const std::string& name, char statut = 0) {
    std::string record(619, '\0');
    record.replace(0, name.size(), name);
    record[199] = statut;
    record[372] = 1;
    record[395] = 1;
    return record;
}

// Tables named T1, T2...
std::string table_plan(int tables) {
    std::string plan;
    for (int i = 1; i <= tables; ++i) plan += table_record("T" + std::to_string(i));
    return plan;
}

constexpr int plan_tables = 2000;

// Registers the handhelds 00AA10, 00AA11... as they ask to connect.
void connect_handhelds(const TestInstallation& installation, int handhelds) {
    for (int i = 0; i < handhelds; ++i) {
        const fs::path request = installation.exchange() / ("00AA" + std::to_string(10 + i) + ".CXN");
        pocket::testing::write_file(request, "");
        ServerProcess::eventually([&] { return !fs::exists(request); });
    }
}

// The process's CPU time so far, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    for (int i = 1; i < 14 && stat >> field; ++i) {
    }
    long user = 0;
    long system = 0;
    stat >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long idle_passes(const ServerProcess& server) {
    const auto commands = server.commands();
    return std::count(commands.begin(), commands.end(), "ECRAN,SAISIE,/CR,/NONBLOCANTE");
}

// The "total" line of strace -c's summary: its count of calls.
long strace_total(const fs::path& summary) {
    std::ifstream in(summary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("total") == std::string::npos) continue;
        std::istringstream fields(line);
        double percent = 0;
        double seconds = 0;
        double per_call = 0;
        long calls = 0;
        fields >> percent >> seconds >> per_call >> calls;
        return calls;
    }
    return -1;
}

// Arguments: the number of handhelds connected, and the status page on (1,
// not asked meanwhile) or off (0).
void BM_IdlePass(benchmark::State& state) {
    TestInstallation installation;
    const int handhelds = static_cast<int>(state.range(0));
    pocket::testing::write_file(installation.server() / "POCKET.WDL",
                                state.range(1) != 0 ? "[Status]\nListen=127.0.0.1:0\n" : "[Status]\nListen=\n");
    if (handhelds > 0) pocket::testing::write_file(installation.data() / "TBL" / "PLAN7.INF", table_plan(plan_tables));
    ServerProcess server(installation.server());
    server.start();
    server.wait_for_command(ServerProcess::ready_command);
    connect_handhelds(installation, handhelds);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // every copy made

    const fs::path summary = installation.server() / "strace.txt";
    for (auto _ : state) {
        // The CPU time untraced first: tracing slows every system call.
        const long untraced_before = idle_passes(server);
        const double cpu_before = cpu_seconds(server.pid());
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const long untraced = idle_passes(server) - untraced_before;
        const double cpu = cpu_seconds(server.pid()) - cpu_before;

        const pid_t tracer = ::fork();
        if (tracer == 0) {
            const std::string pid = std::to_string(server.pid());
            ::execlp("strace", "strace", "-c", "-f", "-o", summary.c_str(), "-p", pid.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // attached
        const long passes_before = idle_passes(server);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const long passes = idle_passes(server) - passes_before;
        ::kill(tracer, SIGINT);
        ::waitpid(tracer, nullptr, 0);
        const long calls = strace_total(summary);
        state.counters["passes"] = static_cast<double>(passes);
        state.counters["syscalls_per_pass"] = passes > 0 ? static_cast<double>(calls) / passes : 0;
        state.counters["cpu_ms_per_pass"] = untraced > 0 ? 1000 * cpu / untraced : 0;
    }
    server.press_escape();
    server.wait();
}
BENCHMARK(BM_IdlePass)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The first table record of a handheld's copy, read as the handheld reads it.
std::string first_record(const fs::path& copy) {
    std::ifstream in(copy, std::ios::binary);
    std::string record(619, '\0');
    in.read(record.data(), static_cast<std::streamsize>(record.size()));
    return in ? record : std::string();
}

// A server whose plan of 2,000 tables is published, and two handhelds
// holding their copies; one for the whole run.
struct PublishedPlanServer {
    PublishedPlanServer() : server(installation.server()) {
        pocket::testing::write_file(installation.data() / "TBL" / "PLAN7.INF", table_plan(plan_tables));
        server.start();
        server.wait_for_command(ServerProcess::ready_command);
        connect_handhelds(installation, 2);
    }
    ~PublishedPlanServer() {
        server.press_escape();
        server.wait();
    }
    TestInstallation installation;
    ServerProcess server;
    char statut = 0;
};

// 00AA10 changes the state of table T1, at a random moment of the server's
// idle pass; the time until 00AA11's copy of the plan shows it.
void BM_DropToCopies(benchmark::State& state) {
    static PublishedPlanServer running;
    const fs::path exchange = running.installation.exchange();
    const fs::path copy = exchange / "00AA11.INF";
    ServerProcess::eventually([&] { return first_record(copy) == table_record("T1", running.statut); });
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> moment_ms(0, 1000);
    for (auto _ : state) {
        running.statut = static_cast<char>(running.statut % 100 + 1);
        const std::string record = table_record("T1", running.statut);
        const std::string archive = "T1.INF" + std::string(1, '\0') + std::to_string(record.size()) + '\0' + record;
        std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
        const auto dropped = std::chrono::steady_clock::now();
        pocket::testing::write_file(exchange / "00AA10.part", archive);
        fs::rename(exchange / "00AA10.part", exchange / "00AA10.TRF");
        while (first_record(copy) != record) std::this_thread::sleep_for(std::chrono::microseconds(500));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - dropped).count());
    }
}
BENCHMARK(BM_DropToCopies)->Apply(timed_drops);

}  // namespace
