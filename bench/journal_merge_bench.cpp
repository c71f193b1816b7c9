// Merging one received .LGN into a day journal of 50,000 records (about
// 33 MB), against reading that journal once with a plain read loop: the
// duplicate check reads the whole journal, so the two should be close.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "handheld/intake.h"
#include "journals/journal_merge.h"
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
using pocket::testing::journal_record;
using pocket::testing::lgn_layout;

constexpr int journal_records = 50000;
constexpr int received_records = 10;

// A data directory whose day journal 14-12-26.LGN holds 50,000 records of
// distinct keys.
struct DayJournal {
    DayJournal() {
        path = installation.data() / "RESULT" / "26" / "12" / "14-12-26.LGN";
        fs::create_directories(path.parent_path());
        std::string records;
        for (int i = 0; i < journal_records; ++i) records += journal_record(lgn_layout, static_cast<std::uint32_t>(i), "Table 12");
        pocket::testing::write_file(path, records);
        size = fs::file_size(path);
    }

    pocket::testing::Installation installation;
    fs::path path;
    std::uintmax_t size = 0;
};

// Argument 1: syncs left to the cache.
void BM_MergeOneLgn(benchmark::State& state) {
    std::optional<CachedSyncs> cached_syncs;
    if (state.range(0) == 1) cached_syncs.emplace();
    DayJournal journal;
    const pocket::HandheldFiles files_{"0012AB", ""};
    const fs::path received = journal.installation.data() / "_Receive_Pocket" / "0012AB" / "1-14-12-26-1.LGN";
    std::uint32_t key = journal_records;
    for (auto _ : state) {
        state.PauseTiming();
        std::string records;
        for (int i = 0; i < received_records; ++i) records += journal_record(lgn_layout, key++, "Table 12");
        pocket::testing::write_file(received, records);
        state.ResumeTiming();

        pocket::Add_Journaux(files_, "*.LGN");

        state.PauseTiming();
        if (fs::file_size(journal.path) != journal.size + records.size()) state.SkipWithError("not merged");
        fs::resize_file(journal.path, journal.size);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MergeOneLgn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadTheDayJournalOnce(benchmark::State& state) {
    DayJournal journal;
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        std::FILE* file = std::fopen(journal.path.string().c_str(), "rb");
        std::size_t total = 0;
        for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) total += got;
        std::fclose(file);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadTheDayJournalOnce)->Unit(benchmark::kMillisecond);

}  // namespace
