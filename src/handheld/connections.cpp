#include "handheld/connections.h"

#include "frame/message_texts.h"
#include "window/window_commands.h"

namespace pocket {

std::int32_t NbConnecte = 0;

void _Init_Connexions() {}

void _Scan_Connect_Pocket() {}

void _Scan_DeConnect_Pocket() {}

void show_connected_count() {
    const std::string text = std::string(_Texte(2349)) + " " + std::to_string(NbConnecte);
    _Affiche_Chaine("CONNECTE", "%s", text);
}

}  // namespace pocket
