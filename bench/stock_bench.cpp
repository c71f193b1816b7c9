// Consolidating a .STO of 200 records into a stock file of 20,000 records,
// against reading and writing the stock file once.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "handheld/intake.h"
#include "journals/stock.h"
#include "platform/platform.h"
#include "simulated_share.h"
#include "support/installation.h"
#include "support/received_records.h"

namespace {

namespace fs = std::filesystem;

// Pushing to the disk left to the system's cache, as on a disk whose cache
// survives a power cut: what is left is the work itself.
class CachedSyncs : public pocket::PlatformWrapper {
public:
    CachedSyncs() : PlatformWrapper(pocket::platform()), scope_(*this) {}
    bool sync_file(std::FILE* stream) override { return std::fflush(stream) == 0; }
    bool sync_folder(const std::string&) override { return true; }

private:
    pocket::ScopedPlatform scope_;
};
using pocket::testing::stock_record;

constexpr int stock_records = 20000;
constexpr int moved_records = 200;

std::string item(int i) {
    char key[16];
    std::snprintf(key, sizeof key, "ITEM%05d", i);
    return key;
}

struct StockFile {
    StockFile() {
        path = installation.data() / "STOCK" / "STOCKS.DAT";
        std::string records;
        for (int i = 0; i < stock_records; ++i) records += stock_record(item(i), 30000);
        pocket::testing::write_file(path, records);
    }

    pocket::testing::Installation installation;
    fs::path path;
};

// First argument 1: syncs left to the cache. Second argument 1: the data
// directory on a simulated file server (`round_trips` per iteration).
void BM_ConsolidateSto(benchmark::State& state) {
    std::optional<CachedSyncs> cached_syncs;
    if (state.range(0) == 1) cached_syncs.emplace();
    StockFile stock;
    std::optional<pocket::bench::SimulatedShare> share;
    if (state.range(1) == 1) share.emplace();
    const pocket::HandheldFiles files_{"0012AB", ""};
    const fs::path exchange = stock.installation.data() / "_Receive_Pocket";
    // Movements for items spread over the whole file, in another letter case.
    std::string movements;
    for (int i = 0; i < moved_records; ++i) movements += stock_record("item" + item(i * 97 % stock_records).substr(4), 1);
    for (auto _ : state) {
        state.PauseTiming();
        // A new name each time, and the processed-files log of a fresh run.
        fs::remove(exchange / "Log_Pocket.log");
        pocket::testing::write_file(exchange / "0012AB" / "1.STO", movements);
        state.ResumeTiming();

        pocket::Consolide_Stock(files_, "*.STO", 0);
    }
    if (share) {
        state.counters["round_trips"] =
            benchmark::Counter(static_cast<double>(share->calls), benchmark::Counter::kAvgIterations);
    }
}
BENCHMARK(BM_ConsolidateSto)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// Argument 1: on the simulated file server; the file is opened, read,
// written and closed through the server's platform, one call each.
void BM_ReadAndWriteTheStockFileOnce(benchmark::State& state) {
    StockFile stock;
    std::optional<pocket::bench::SimulatedShare> share;
    if (state.range(0) == 1) share.emplace();
    std::vector<char> records(fs::file_size(stock.path));
    const std::string path = stock.installation.data_prefix() + "STOCK\\STOCKS.DAT";
    for (auto _ : state) {
        std::FILE* file = pocket::platform().open_file(path, "r+b");
        std::setvbuf(file, nullptr, _IONBF, 0);
        benchmark::DoNotOptimize(pocket::platform().read_file(file, records.data(), records.size()));
        std::fseek(file, 0, SEEK_SET);
        pocket::platform().write_file(file, records.data(), records.size());
        pocket::platform().close_file(file);
    }
}
BENCHMARK(BM_ReadAndWriteTheStockFileOnce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
