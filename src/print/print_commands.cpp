/*
 * Turns a ticket's bytes into printed lines by writing to fields of the print window and executing
 * its procedures. _Imprime_Direct gathers a line and the current font, then passes each finished
 * line through hand_on to Print_To_Imprimante, which picks field and procedure by mode and cuts
 * the text to the field's room. In a system-printer job CreePolice comes first, defining the fonts
 * that the lines later name by number. What lasts between calls is held in the window's fields.
 */
#include "print/print_commands.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "window/window_commands.h"

namespace pocket {

namespace {

struct NamedCode {
    const char* name;
    std::int32_t code;
};

// Texts in the Windows ANSI code page, as the layouts hold them.
constexpr NamedCode style_codes[] = {
    {"Normal", 1},     {"Souligne", 2}, {"Underline", 2}, {"Italique", 4}, {"Italic", 4},
    {"Gras", 8},       {"Bold", 8},     {"Condense", 256}, {"Narrow", 256}, {"Etendu", 512},
    {"Expand", 512},   {"Large", 1024},
};

// A colour is 24 bits: red in the low byte, then green, then blue.
constexpr NamedCode colour_codes[] = {
    {"Noir", 0},                    {"Black", 0},
    {"Blanc", 16777215},            {"White", 16777215},
    {"Bleu Fonc\xe9", 8388608},     {"Dark Blue", 8388608},
    {"Rouge Fonc\xe9", 128},        {"Dark Red", 128},
    {"Jaune Fonc\xe9", 32896},      {"Dark Yellow", 32896},
    {"Vert Fonc\xe9", 32768},       {"Dark Green", 32768},
    {"Gris Fonc\xe9", 8421504},     {"Dark Gray", 8421504},
    {"Bleu Clair", 16711680},       {"Light Blue", 16711680},
    {"Rouge Clair", 255},           {"Light Red", 255},
    {"Jaune Clair", 65535},         {"Light Yellow", 65535},
    {"Vert Clair", 65280},          {"Light Green", 65280},
    {"Gris Clair", 12632256},       {"Light Gray", 12632256},
};

// The first matching entry wins. An unknown name gives 0, which is also the code of "Noir", so a
// misspelt colour in a layout is sent as black.
template <std::size_t N>
std::int32_t code_of(const NamedCode (&table)[N], const std::string& name) {
    for (const NamedCode& entry : table) {
        if (equal_fold_case(name, entry.name)) return entry.code;
    }
    return 0;
}

struct Font {
    std::string face;
    std::int16_t size;
    std::int32_t style;
    std::int32_t colour;
};

Font font_of(const TicketLayout& layout, int font) {
    // Only 1 to 4 may reach layout_font, which indexes a four-entry table with font - 1; the other
    // numbers are put together from fonts 2 and 4.
    if (font >= 1 && font <= 4) {
        const LayoutFont defined = layout_font(layout, font);
        return {defined.face, defined.size, _Style_Police(defined.style), _Code_Couleur(defined.colour)};
    }
    const LayoutFont article = layout_font(layout, 2);
    switch (font) {
        case 5: {
            const LayoutFont fourth = layout_font(layout, 4);
            return {"control", fourth.size, _Style_Police(fourth.style), _Code_Couleur(fourth.colour)};
        }
        case 6:
            return {article.face, article.size, _Style_Police("Gras"), _Code_Couleur("Noir")};
        // Font 7, and equally any number outside 1 to 6.
        default:
            return {article.face, article.size, _Style_Police("Normal"), _Code_Couleur("Rouge Fonc\xe9")};
    }
}

// Sends a text to a field of the print window, then runs the procedure
// that prints it, in as many pieces as the field needs.
template <typename Print>
void send_in_pieces(const char* field, const std::string& text, Print print) {
    // The field's name and one more character count against the limit. What is left is also the
    // loop's step, so it must stay above zero; a text of room + 1 characters goes out as two
    // pieces.
    const std::size_t room = long_assignment_limit - std::char_traits<char>::length(field) - 1;
    std::size_t start = 0;
    // Runs at least once, so that an empty text still executes the procedure.
    do {
        _Affiche_Chaine(field, "%s", text.substr(start, room));
        print();
        start += room;
    } while (start < text.size());
}

// What a collected line prints as: in system-printer mode without its line
// end (the line feed and a carriage return before it), since the printer
// ends each printed line itself.
void hand_on(std::string& line, bool ended_by_line_feed, int mode, int font) {
    if (mode == system_printer_mode && ended_by_line_feed) {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    Print_To_Imprimante(line, mode, font);
    line.clear();
}

}  // namespace

std::int32_t _Style_Police(const std::string& name) { return code_of(style_codes, name); }

// By the table's byte order, "Dark Yellow" is 32896 = 128 + 128 * 256: red 128, green 128, no
// blue.
std::int32_t _Code_Couleur(const std::string& name) { return code_of(colour_codes, name); }

void CreePolice(const TicketLayout& layout, int font) {
    const Font made = font_of(layout, font);
    TRACE(GCH, "@@@CreePolice(%d) face=%s size=%d style=%ld colour=%ld", font, made.face.c_str(), made.size,
          static_cast<long>(made.style), static_cast<long>(made.colour));
    _Affiche_Entier("Num_Pol", "%d", font);
    _Affiche_Entier("Pol", "%d", made.size);
    _Affiche_Chaine("Nom_Pol", "%s", made.face);
    _Affiche_Long("Type_Pol", "%ld", made.style);
    _Affiche_Long("Couleur", "%ld", made.colour);
    _Execute("PRO", "CREEPOLICE");
}

void Print_To_Imprimante(const std::string& line, int mode, int font) {
    TRACE(BUG, "@@@Print_To_Imprimante(%s,%d,%d)", line.c_str(), mode, font);
    if (mode != system_printer_mode) {
        send_in_pieces("A_Imprimer", line, [] { _Execute("PRO", "ECRIT"); });
        return;
    }
    send_in_pieces("Tic", line.empty() ? std::string("\n") : line, [font] {
        // CreePolice writes this same field and leaves it at the last font created, 5 for a
        // kitchen order, so the line's own font is set again before each piece.
        _Affiche_Entier("Num_Pol", "%d", font);
        _Execute("PRO", "IMPRESSION");
    });
}

void _Imprime_Direct(const std::string& ticket, int mode) {
    TRACE(BUG, "@@@_Imprime_Direct(%lu bytes,%d)", static_cast<unsigned long>(ticket.size()), mode);
    int font = first_font;
    std::string line;
    for (std::size_t at = 0; at < ticket.size(); ++at) {
        const char c = ticket[at];
        if (c == '\0') continue;
        if (c == '\\') {
            if (++at == ticket.size()) break;
            const char marker = ticket[at];
            // The font is handed over with the finished line, so a marker inside a line governs
            // all of it: "ab\3cd" and a line feed print abcd wholly in font 3.
            font = marker >= '0' && marker <= '9' ? marker - '0' : 0;
            continue;
        }
        line += c;
        if (c == '\n' || line.size() == print_line_limit) hand_on(line, c == '\n', mode, font);
    }
    TRACE(BUG, "  %lu bytes after the last line not printed", static_cast<unsigned long>(line.size()));
}

}  // namespace pocket
