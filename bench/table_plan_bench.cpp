// The table plan's publication, a received table record and an idle pass,
// for a plan of 2,000 tables and 10 registered handhelds, on a local disk
// (argument 0) and on a simulated file server (argument 1; `round_trips` per
// iteration).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simulated_share.h"

#include "handheld/connections.h"
#include "handheld/intake.h"
#include "handheld/plan_copies.h"
#include "installation/message_texts.h"
#include "shared/file_utils.h"
#include "support/fake_runtime.h"
#include "support/installation.h"
#include "support/table_records.h"
#include "tables/table_updates.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;

constexpr int plan_tables = 2000;
constexpr int handhelds = 10;

// An installation whose plan is published and whose handhelds hold their copies.
class PublishedPlan {
public:
    PublishedPlan() {
        testing::write_language_file(installation_.server() / "Francais.lgn", {{2349, "Connected"}});
        language_number = 0;
        reset_message_texts();
        fs::create_directories(exchange());
        std::vector<Table> records;
        for (int i = 0; i < plan_tables; ++i) records.push_back(testing::table("T" + std::to_string(i), 1, i % 8));
        testing::write_plan(installation_.data() / "TBL" / "PLAN7.INF", records);
        _Init_Connexions();
        for (int i = 0; i < handhelds; ++i) _Autorise_Connexion("00AA" + std::to_string(i));
        publish_plan_at_start();
        plan_check();
    }

    fs::path exchange() const { return installation_.data() / "_Receive_Pocket"; }
    std::string data() const { return installation_.data_prefix(); }

private:
    testing::Installation installation_;
    testing::FakeRuntime runtime_;
};

void raise_change_flag(const PublishedPlan& plan) { testing::write_file(plan.exchange() / "999.new", "JETON"); }

// Puts the simulated file server in force when the benchmark's argument asks
// for it, and counts its round trips per iteration.
class OnShare {
public:
    explicit OnShare(const benchmark::State& state) {
        if (state.range(0) == 1) share_.emplace();
    }
    void count(benchmark::State& state) const {
        if (share_) {
            state.counters["round_trips"] =
                benchmark::Counter(static_cast<double>(share_->calls), benchmark::Counter::kAvgIterations);
        }
    }

private:
    std::optional<bench::SimulatedShare> share_;
};

// The publication of a changed plan: the published plan, its sorted list and
// every handheld's two copies.
void BM_PublishChangedPlan(benchmark::State& state) {
    PublishedPlan plan;
    OnShare share(state);
    for (auto _ : state) {
        state.PauseTiming();
        raise_change_flag(plan);
        state.ResumeTiming();
        plan_refresh(false);
    }
    share.count(state);
}
BENCHMARK(BM_PublishChangedPlan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same bytes copied plainly: 2 + 2 x 10 files.
void BM_PlainCopyOfThePublishedBytes(benchmark::State& state) {
    PublishedPlan plan;
    const std::string source = plan.data() + "TBL\\PLAN7.INF";
    for (auto _ : state) {
        for (int i = 0; i < 2 + 2 * handhelds; ++i) {
            FIL_Cpy1(source, plan.data() + "_Receive_Pocket\\COPY" + std::to_string(i) + ".BIN");
        }
    }
}
BENCHMARK(BM_PlainCopyOfThePublishedBytes)->Unit(benchmark::kMillisecond);

// One received record that updates a table in the middle of the plan, up to
// the staging of the plan for the next pass.
void BM_ReceivedUpdate(benchmark::State& state) {
    PublishedPlan plan;
    const HandheldFiles files_{"00AA0", ""};
    Table record = testing::table("T1000", 1, 1000 % 8);
    record.set_text(Table::Etat, "Paid");
    const std::string bytes = testing::plan_bytes({record});
    for (auto _ : state) {
        state.PauseTiming();
        testing::write_file(plan.exchange() / "00AA0" / "T1000.INF", bytes);
        state.ResumeTiming();
        Maj_Plan7(files_, "*.INF");
    }
}
BENCHMARK(BM_ReceivedUpdate)->Unit(benchmark::kMillisecond);

// An idle pass without its pause, while every copy is present: the
// requests and the transfers looked for, then the plan steps.
void BM_IdlePass(benchmark::State& state) {
    PublishedPlan plan;
    OnShare share(state);
    PublicationWatch publication;
    for (auto _ : state) {
        _Scan_Connect_Pocket();
        _Scan_DeConnect_Pocket();
        HandheldFiles taken;
        benchmark::DoNotOptimize(_Scan_Receive_Pocket(taken));
        plan_check(&publication);
        plan_refresh(true);
    }
    share.count(state);
}
BENCHMARK(BM_IdlePass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pocket
