// The window commands a print job sends, as the tests expect them: fonts of
// a tagged layout (support/printer_bytes.h), lines, whole jobs.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace pocket::testing {

using Commands = std::vector<std::string>;

inline Commands joined(std::initializer_list<Commands> parts) {
    Commands all;
    for (const Commands& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The commands that create font `font` (1 to 7) of tagged_layout(tag).
inline Commands tagged_font(const std::string& tag, int font) {
    struct Made {
        std::string face;
        int size;
        long style;
        long colour;
    };
    const Made made[] = {
        {tag + "1", 11, 1, 0},
        {tag + "2", 12, 8, 255},
        {tag + "3", 13, 4, 65280},
        {tag + "4", 14, 2, 16711680},
        {"control", 14, 2, 16711680},  // font 4's size, style and colour
        {tag + "2", 12, 8, 0},         // article face, Gras, Noir
        {tag + "2", 12, 1, 128},       // article face, Normal, Rouge Foncé
    };
    const Made& m = made[font - 1];
    return {"AFFICHE,Num_Pol=" + std::to_string(font),
            "AFFICHE,Pol=" + std::to_string(m.size),
            "AFFICHE,Nom_Pol=" + m.face,
            "AFFICHE,Type_Pol=" + std::to_string(m.style),
            "AFFICHE,Couleur=" + std::to_string(m.colour),
            "Execute,PRO.CREEPOLICE"};
}

inline Commands tagged_fonts(const std::string& tag, std::initializer_list<int> order) {
    Commands all;
    for (int font : order) {
        const Commands made = tagged_font(tag, font);
        all.insert(all.end(), made.begin(), made.end());
    }
    return all;
}

// One line on a system printer, and on a port.
inline Commands system_line(const std::string& text, int font) {
    return {"AFFICHE,Tic=" + text, "AFFICHE,Num_Pol=" + std::to_string(font), "Execute,PRO.IMPRESSION"};
}
inline Commands port_line(const std::string& text) { return {"AFFICHE,A_Imprimer=" + text, "Execute,PRO.ECRIT"}; }

// A whole job on a system printer (configured unless it is the default
// one), and on a port window.
inline Commands system_job(const std::string& printer, bool configure, const Commands& fonts, const Commands& lines) {
    Commands opening = {"OUVRE,Impwin2.WDW,0,0", "AFFICHE,Nom_Imp=" + printer};
    if (configure) opening.push_back("Execute,PRO.CONFIGURE");
    return joined({opening, fonts, lines, {"Execute,PRO.FINIMPRIME", "FERME"}});
}
inline Commands port_job(const std::string& window, const Commands& lines) {
    return joined({{"OUVRE," + window + ".WDW,0,0", "Execute,PRO.OUVRE"}, lines, {"Execute,PRO.FERME", "FERME"}});
}

}  // namespace pocket::testing
