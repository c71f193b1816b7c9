#include "frame/window_screen.h"

#include <cstdlib>
#include <string>

#include "installation/message_texts.h"
#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/clock.h"
#include "shared/file_utils.h"
#include "window/runtime_host.h"
#include "window/window_commands.h"

namespace pocket {

void WindowScreen::warn(const char* text) { _Danger(text); }

void WindowScreen::wait_for_network() {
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
