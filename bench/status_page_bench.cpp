// What the status page adds to a pass of the main loop: the snapshot taken
// at its end and handed to the page's thread, with the page off, on, and
// on while a phone asks for it without a pause.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "frame/received_files.h"
#include "frame/status_page.h"
#include "handheld/connections.h"
#include "support/fake_runtime.h"
#include "support/installation.h"
#include "support/temp_folder.h"

namespace {

// Argument: 0 page off, 1 on, 2 on and asked all the time.
void BM_PassEnd(benchmark::State& state) {
    pocket::testing::Installation installation;
    pocket::testing::FakeRuntime runtime;
    pocket::testing::write_language_file(installation.server() / "Francais.lgn", {{2349, "Connected"}});
    pocket::testing::write_file(installation.server() / "POCKET.WDL",
                                state.range(0) == 0 ? "[Status]\nListen=\n" : "[Status]\nListen=127.0.0.1:18710\n");
    pocket::StatusPage page = pocket::StatusPage::start();
    pocket::_Init_Connexions();
    for (int i = 0; i < 10; ++i) pocket::_Autorise_Connexion("00D0C9A1B2" + std::to_string(10 + i));
    pocket::KeptBackWork kept_back;
    page.transfer_taken("00D0C9A1B210");

    std::atomic<bool> asking{state.range(0) == 2};
    std::thread phone([&] {
        httplib::Client client("127.0.0.1", 18710);
        while (asking) client.Get("/status.json");
    });
    for (auto _ : state) page.pass_ended(kept_back);
    asking = false;
    phone.join();
}
BENCHMARK(BM_PassEnd)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
