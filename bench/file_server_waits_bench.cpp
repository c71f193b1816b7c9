// What a wait on the till's file server costs the PC and the file server:
// the token wait on a token of the point-of-sale program that goes after
// 200 ms, and the network check while the data directory is away for 200 ms.
// Each round of a wait asks the file server once (a folder search, a folder
// test). The figures: the CPU time the wait takes (the CPU column), and the
// requests it sends in those 200 ms (counter `requests`).
//
//   build/bench/file_server_waits_bench
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>

#include "installation/network.h"
#include "installation/parameter_file.h"
#include "shared/token_lock.h"
#include "support/fake_runtime.h"
#include "support/installation.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts the requests the server sends the file server; the data directory
// answers as away while `away` holds.
class FileServer : public pocket::testing::FakeRuntime {
public:
    pocket::SearchStart find_first(const std::string& pattern) override {
        ++requests;
        return FakeRuntime::find_first(pattern);
    }
    bool folder_exists(const std::string& path) override {
        ++requests;
        return !(away && path == pocket::data_directory()) && FakeRuntime::folder_exists(path);
    }

    std::atomic<long> requests = 0;
    std::atomic<bool> away = false;
};

void BM_TokenWaitOnALiveToken(benchmark::State& state) {
    pocket::testing::Installation installation;
    FileServer server;
    const fs::path token = installation.data() / "TBL" / "12.JTN";
    long requests = 0;
    for (auto _ : state) {
        pocket::testing::write_file(token, "JETON");
        server.requests = 0;
        std::thread till([&] {
            std::this_thread::sleep_for(200ms);
            fs::remove(token);
        });
        pocket::Autorise_Acces();
        pocket::Init_Jeton();
        till.join();
        requests += server.requests;
    }
    state.counters["requests"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TokenWaitOnALiveToken)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_NetworkCheckWhileTheDataDirectoryIsAway(benchmark::State& state) {
    pocket::testing::Installation installation;
    FileServer server;
    long requests = 0;
    for (auto _ : state) {
        server.away = true;
        server.requests = 0;
        std::thread share([&] {
            std::this_thread::sleep_for(200ms);
            server.away = false;
        });
        pocket::_Network();
        share.join();
        requests += server.requests;
    }
    state.counters["requests"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NetworkCheckWhileTheDataDirectoryIsAway)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
