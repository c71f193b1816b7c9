// Printing through the shipped runtime: how many jobs per second go from the
// server's window close to an ESC/POS printer on the network (here one on the
// loopback interface), and how long the server's pass spends in the runtime
// for each printed line while that printer is online, offline, or the job
// only goes to a text file in Spool.
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "interpreter/command_interpreter.h"
#include "interpreter/runtime_block.h"
#include "support/escpos_printer.h"
#include "support/loopback_printer.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using pocket::runtime::CommandInterpreter;

class SilentFrontEnd : public pocket::runtime::FrontEnd {
public:
    void show_status(const pocket::runtime::StatusView&) override {}
    void show_dialog(const pocket::runtime::DialogView*) override {}
    void show_busy(bool) override {}
    std::string_view take_key() override { return {}; }
    std::string_view wait_for_key() override { return pocket::runtime::key_return; }
    bool attended() override { return true; }
    std::int32_t status_window_handle() override { return 0; }
};

// A kitchen order as the server prints it: the window, five fonts, the
// lines, the close.
std::vector<std::string> kitchen_order(int lines) {
    std::vector<std::string> commands = {"OUVRE,Impwin2.WDW,0,0", "AFFICHE,Nom_Imp=Kitchen", "Execute,PRO.CONFIGURE"};
    for (int font : {2, 3, 6, 7, 5}) {
        for (const std::string& command :
             {"AFFICHE,Num_Pol=" + std::to_string(font), std::string("AFFICHE,Pol=12"), std::string("AFFICHE,Nom_Pol=Arial"),
              std::string("AFFICHE,Type_Pol=8"), std::string("AFFICHE,Couleur=0"), std::string("Execute,PRO.CREEPOLICE")}) {
            commands.push_back(command);
        }
    }
    for (int line = 0; line < lines; ++line) {
        commands.push_back("AFFICHE,Tic=" + std::to_string(line + 1) + " x Cr\xeape sucr\xe9" "e     4,50 \x80");
        commands.push_back("AFFICHE,Num_Pol=2");
        commands.push_back("Execute,PRO.IMPRESSION");
    }
    commands.push_back("Execute,PRO.FINIMPRIME");
    commands.push_back("FERME");
    return commands;
}

// A printer on port 9100 that answers status requests and takes job after
// job, as the receipt printers of a kitchen do.
class CountingPrinter {
public:
    std::string port() const { return printer_.port(); }
    long jobs() const { return static_cast<long>(printer_.printed_count()); }

private:
    pocket::testing::EscposPrinter printer_;
};

void load(CommandInterpreter& interpreter, const std::string& settings) {
    pocket::testing::write_file("POCKET.WDL", settings);
    std::array<char, pocket::runtime_abi::block_size> block{};
    interpreter.carry_out("Bibli,Disque,POCKET.WDL,/CR", block.data());
}

std::string kitchen_printer(const std::string& port) {
    return "[Printers]\nKitchen=Kitchen\n[Destination Kitchen]\nType=escpos\nHost=127.0.0.1\nPort=" + port + "\n";
}

void run(CommandInterpreter& interpreter, const std::vector<std::string>& commands) {
    std::array<char, pocket::runtime_abi::block_size> block{};
    for (const std::string& command : commands) interpreter.carry_out(command, block.data());
}

// Jobs per second from the window close to the printer, a batch of 50
// orders of 10 lines at a time.
void BM_JobsToNetworkPrinter(benchmark::State& state) {
    pocket::testing::TempFolder folder;
    CountingPrinter printer;
    SilentFrontEnd front_end;
    CommandInterpreter interpreter(front_end);
    load(interpreter, kitchen_printer(printer.port()));
    const std::vector<std::string> order = kitchen_order(10);
    constexpr int batch = 50;
    long sent = 0;
    for (auto _ : state) {
        for (int job = 0; job < batch; ++job) run(interpreter, order);
        sent += batch;
        while (printer.jobs() < sent) std::this_thread::sleep_for(50us);
    }
    state.SetItemsProcessed(sent);
}
BENCHMARK(BM_JobsToNetworkPrinter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The server's pass in the runtime, per printed line of a 20-line order,
// window close (the job written to the disk) included.
enum class Printer { online, offline, text_file };

void BM_PassTimePerLine(benchmark::State& state) {
    pocket::testing::TempFolder folder;
    CountingPrinter online;
    pocket::testing::LoopbackPrinter offline;  // never listens: refuses every connection
    SilentFrontEnd front_end;
    CommandInterpreter interpreter(front_end);
    const auto printer = static_cast<Printer>(state.range(0));
    load(interpreter, printer == Printer::online    ? kitchen_printer(online.port())
                      : printer == Printer::offline ? kitchen_printer(offline.port())
                                                    : std::string());
    constexpr int lines = 20;
    const std::vector<std::string> order = kitchen_order(lines);
    for (auto _ : state) run(interpreter, order);
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_PassTimePerLine)
    ->ArgName("online0_offline1_textfile2")
    ->Arg(static_cast<int>(Printer::online))
    ->Arg(static_cast<int>(Printer::offline))
    ->Arg(static_cast<int>(Printer::text_file))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A spool destination whose folder holds the text files of many earlier
// jobs, as one does after months of service: the seconds 40 orders take from
// the window close to their text files.
void BM_JobsIntoACrowdedFolder(benchmark::State& state) {
    pocket::testing::TempFolder folder;
    std::filesystem::create_directories("Orders");
    for (int old = 1; old <= state.range(0); ++old) {
        char name[32];
        std::snprintf(name, sizeof name, "Orders/job-%06d.txt", old);
        pocket::testing::write_file(name, "an old order\n");
    }
    SilentFrontEnd front_end;
    CommandInterpreter interpreter(front_end);
    load(interpreter, "[Printers]\n*=Orders\n[Destination Orders]\nFolder=Orders\n");
    const std::vector<std::string> order = kitchen_order(10);
    constexpr int batch = 40;
    long sent = 0;
    for (auto _ : state) {
        for (int job = 0; job < batch; ++job) run(interpreter, order);
        sent += batch;
        char last[48];
        std::snprintf(last, sizeof last, "Spool/done/%08ld.job", sent);
        while (!std::filesystem::exists(last)) std::this_thread::sleep_for(100us);
    }
    state.SetItemsProcessed(sent);
}
BENCHMARK(BM_JobsIntoACrowdedFolder)->ArgName("old_files")->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace
