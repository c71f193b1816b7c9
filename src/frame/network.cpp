#include "frame/network.h"

#include <cstdlib>
#include <string>

#include "frame/message_texts.h"
#include "frame/parameter_file.h"
#include "frame/trace.h"
#include "platform/platform.h"
#include "shared/clock.h"
#include "shared/file_utils.h"
#include "window/runtime_host.h"
#include "window/window_commands.h"

namespace pocket {

void _Network() {
    // Before the parameter file is read there is no data directory to wait
    // for: a search of the server's own folder that goes unanswered is asked
    // again without the network-loss window.
    if (data_directory().empty() || FIL_Existe_Rep(data_directory()) == 1) return;
    const std::string lost_at = _Heure();
    TRACE(VEN, "=@@@_Network() data directory lost at %s", lost_at.c_str());

    // Nobody at the station (a service) can give up: the check waits for
    // the data directory alone.
    if (!platform().attended()) TRACE(BUG, "  data directory lost at %s, nobody at this station", lost_at.c_str());
    _Ouvre("NETOUT", 0, 0);
    for (;;) {
        _Attend_Saisie("NONBLOCANT");
        if (_Evenement("ESC") == 1 && _Confirme_Fenetre(_Texte(7)) == 1) {
            TRACE(VEN, "  operator gave up waiting for the network");
            Ferme();
            _Libere_Runtime();
            std::exit(1);
        }
        if (FIL_Existe_Rep(data_directory()) == 1) break;
        platform().sleep_ms(poll_pause_ms);
    }
    Ferme();
    TRACE(VEN, "  data directory back");
    if (!platform().attended()) TRACE(BUG, "  data directory back at %s", _Heure().c_str());
}

}  // namespace pocket
