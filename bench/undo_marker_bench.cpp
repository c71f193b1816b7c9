// What the undo markers add to each received file: one write, pushed to the
// disk, and one delete.
#include <string>

#include <benchmark/benchmark.h>

#include "shared/undo_marker.h"
#include "support/installation.h"

namespace {

pocket::PendingChange change_of(int records) {
    pocket::PendingChange change;
    change.received = "C:\\POS\\_Receive_Pocket\\0012AB\\1.STO";
    change.handheld = "0012AB";
    change.target = "C:\\POS\\STOCK\\STOCKS.DAT";
    change.length_before = change.length_after = 234 * 20000;
    change.record_size = records > 0 ? 234 : 0;
    for (int i = 0; i < records; ++i) {
        change.records.push_back({i * 97, std::vector<std::uint8_t>(234, 's'), std::vector<std::uint8_t>(234, 't')});
    }
    return change;
}

void BM_Marker(benchmark::State& state) {
    pocket::testing::Installation installation;
    const pocket::PendingChange change = change_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!pocket::write_undo_marker(change) || !pocket::remove_undo_marker()) state.SkipWithError("marker");
    }
}
// An append (no record), and a stock update of 200 records.
BENCHMARK(BM_Marker)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
