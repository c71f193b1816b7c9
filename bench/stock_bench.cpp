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

// Argument 1: syncs left to the cache.
void BM_ConsolidateSto(benchmark::State& state) {
    std::optional<CachedSyncs> cached_syncs;
    if (state.range(0) == 1) cached_syncs.emplace();
    StockFile stock;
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
}
BENCHMARK(BM_ConsolidateSto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadAndWriteTheStockFileOnce(benchmark::State& state) {
    StockFile stock;
    std::vector<char> records(fs::file_size(stock.path));
    for (auto _ : state) {
        std::FILE* file = std::fopen(stock.path.string().c_str(), "r+b");
        benchmark::DoNotOptimize(std::fread(records.data(), 1, records.size(), file));
        std::fseek(file, 0, SEEK_SET);
        std::fwrite(records.data(), 1, records.size(), file);
        std::fclose(file);
    }
}
BENCHMARK(BM_ReadAndWriteTheStockFileOnce)->Unit(benchmark::kMillisecond);

}  // namespace
