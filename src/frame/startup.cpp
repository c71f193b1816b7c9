#include "frame/startup.h"

#include "frame/establishment.h"
#include "frame/main_loop.h"
#include "frame/window_screen.h"
#include "handheld/connections.h"
#include "installation/message_texts.h"
#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "window/runtime_host.h"
#include "window/window_commands.h"

namespace pocket {

namespace {

constexpr const char* window_library_name = "POCKET.WDL";

}  // namespace

std::string enter_server_folder() {
    if (FIL_Existe(window_library_name) == 1) return "";
    const std::string server_folder = platform().executable_directory();
    if (FIL_Existe(server_folder + "\\" + window_library_name) == 0) return "";
    const auto started_in = platform().current_directory();
    if (!started_in || !platform().set_current_directory(server_folder)) return "";
    return *started_in;
}

int run_server() {
    // The warnings and the network-loss window of the services below the
    // window layer are drawn by the window library.
    static WindowScreen screen;
    set_operator_screen(screen);
    if (FIL_Existe(window_library_name) == 0) {
        _Danger("WDL missing !");
        return 1;
    }
    _Commande("Bibli,Disque,POCKET.WDL,/CR");
    _Commande("STYLE,HALDRIN.WDS");

    language_number = 0;
    NbConnecte = 0;
    reset_message_texts();

    if (FIL_Existe("PARAM.DAT") == 0) return 1;
    if (INI_Param() != 0) return 1;

    FIL_Cpy1(parameter_file_name, data_directory() + parameter_file_name);
    ensure_folder(exchange_folder());

    {
        EtabRecord etab;
        INI_StructEtab(etab);
        language_number = etab_language(etab);
    }

    // Refusals, packets and connection requests left by an earlier run.
    for (const char* pattern : {"*.NOC", "*.PKT", "*.CXN"}) FIL_DelAll(exchange_folder(), pattern);

    Boucle_Impression();

    _Libere_Runtime();
    return 0;
}

}  // namespace pocket
