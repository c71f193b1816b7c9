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
    bool write_pieces(std::FILE* stream, std::span<const pocket::FilePiece> pieces) override {
        return target_.write_pieces(stream, pieces);
    }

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

// Written a record at a time, as the point-of-sale program writes it: one
// write of the whole file would leave it in the system's cache in large
// pages, which make a read of the whole file cheaper and a write of one
// record dearer than on a stock file in use.
struct StockFile {
    StockFile() {
        path = installation.data() / "STOCK" / "STOCKS.DAT";
        fs::create_directories(path.parent_path());
        std::FILE* file = std::fopen(path.string().c_str(), "wb");
        std::setvbuf(file, nullptr, _IONBF, 0);
        for (int i = 0; i < stock_records; ++i) {
            const std::string record = stock_record(item(i), 30000);
            std::fwrite(record.data(), 1, record.size(), file);
        }
        std::fclose(file);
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
    // The processed-files log as an evening leaves it: 100 files taken
    // before this one. The log is made, and pushed to the disk, once a run.
    std::string earlier_names;
    for (int i = 0; i < 100; ++i) {
        std::string record = "E" + std::to_string(i) + ".STO";
        record.resize(pocket::name_log_record_size, '\0');
        earlier_names += record;
    }
    for (auto _ : state) {
        state.PauseTiming();
        pocket::testing::write_file(exchange / pocket::processed_log_name, earlier_names);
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

// First argument 1: on the simulated file server; the file is opened, read,
// written and closed through the server's platform, one call each. Second
// argument 1: the file written is pushed to the disk before it is closed.
void BM_ReadAndWriteTheStockFileOnce(benchmark::State& state) {
    StockFile stock;
    std::optional<pocket::bench::SimulatedShare> share;
    if (state.range(0) == 1) share.emplace();
    const bool pushed = state.range(1) == 1;
    std::vector<char> records(fs::file_size(stock.path));
    const std::string path = stock.installation.data_prefix() + "STOCK\\STOCKS.DAT";
    for (auto _ : state) {
        std::FILE* file = pocket::platform().open_file(path, "r+b");
        std::setvbuf(file, nullptr, _IONBF, 0);
        benchmark::DoNotOptimize(pocket::platform().read_file(file, records.data(), records.size()));
        std::fseek(file, 0, SEEK_SET);
        pocket::platform().write_file(file, records.data(), records.size());
        if (pushed) pocket::platform().sync_file(file);
        pocket::platform().close_file(file);
    }
}
BENCHMARK(BM_ReadAndWriteTheStockFileOnce)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// What any consolidation that lasts a power cut pays on this disk: the 200
// changed records written in place, one write each, and pushed to the disk.
void BM_WriteTheChangedRecordsAndPushThem(benchmark::State& state) {
    StockFile stock;
    const std::string record = stock_record(item(0), 29999);
    const std::string path = stock.installation.data_prefix() + "STOCK\\STOCKS.DAT";
    for (auto _ : state) {
        std::FILE* file = pocket::platform().open_file(path, "r+b");
        std::setvbuf(file, nullptr, _IONBF, 0);
        for (int i = 0; i < moved_records; ++i) {
            std::fseek(file, static_cast<long>(i * 97 % stock_records) * static_cast<long>(record.size()), SEEK_SET);
            pocket::platform().write_file(file, record.data(), record.size());
        }
        pocket::platform().sync_file(file);
        pocket::platform().close_file(file);
    }
}
BENCHMARK(BM_WriteTheChangedRecordsAndPushThem)->Unit(benchmark::kMillisecond);

}  // namespace
