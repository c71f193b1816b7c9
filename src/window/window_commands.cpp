/*
 * Turns calls into comma-separated command texts, hands them to `_Commande` and takes any answer
 * from the shared `window_results`. `_Commande` returns once the reply is decoded, so a result
 * must be read before the next command can replace it. A reply replaces only the results it
 * carries; the others keep the values of earlier commands. Input goes in two steps:
 * `_Attend_Saisie` leaves the event in WDTouche, then `_Evenement`, `_EvenementNum` or `_Touche`
 * tests it. The message boxes are built from these same calls: open a window, fill one field,
 * wait, close.
 */
#include "window/window_commands.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/clock.h"
#include "shared/file_utils.h"
#include "window/runtime_host.h"

namespace pocket {

namespace {

constexpr const char* cancel_file_name = "Cancel.cli";

// Options a switch field shows or reports.
constexpr std::int32_t switch_option_limit = 8;

// The cut comes before the extension is added, so ".WDW" is kept whole: a name of 13 characters
// loses its last two. Callers pass the bare name; "WAIT.WDW" would become "WAIT.WDW.WDW".
std::string window_file_name(const std::string& window) { return window.substr(0, window_name_limit) + ".WDW"; }

// The width a format carries: the decimal number between its first and last
// character ("%5s", "%5ld"), 0 (no width) unless it is 1 to 9.
int format_width(const std::string& format) {
    // The loop starts after the "%" and stops before the last character or at the first non-digit.
    // "%5ld" gives 5, the "l" ending it; "%-5s" gives 0 because "-" is no digit; an empty format
    // never enters the loop.
    int width = 0;
    for (std::size_t i = 1; i + 1 < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
        width = width * 10 + (format[i] - '0');
        // "%12s" reaches 12 on its second digit and counts as no width. Leaving at once also keeps
        // a long run of digits from overflowing `width`.
        if (width > 9) return 0;
    }
    // The callers pass this to a "*" in their own conversion, where 0 means no padding.
    return width;
}

// Formats an assignment text, cut at `limit` characters.
std::string assignment(std::size_t limit, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The limit covers the whole text, field name and "=" included. The added 1 is for the zero byte
// that vsnprintf counts in its size: a limit of 200 passes 201 and keeps 200 characters. The
// smaller of the two limits is taken so that a larger request cannot write past `text`.
std::string assignment(std::size_t limit, const char* format, ...) {
    char text[long_assignment_limit + 1];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, std::min(limit, long_assignment_limit) + 1, format, arguments);
    va_end(arguments);
    return text;
}

// The text goes in as an argument, never as the format, so a percent sign in a shown value stays
// as it is. With "AFFICHE," the longest assignment makes 263 characters, well under
// `command_limit`, so it is not cut again.
void show(const std::string& assignment_text) { _Commande("AFFICHE,%s", assignment_text.c_str()); }

// The caller must close the window with `Ferme`. "TEXTE=" counts towards the 255 characters of the
// assignment, which leaves 249 for the message; a longer one loses its end.
void open_with_text(const char* window, const char* field, const std::string& text) {
    _Ouvre(window, 0, 0);
    _Affiche_Chaine(field, "%s", text);
}

}  // namespace

// Windows, pointer and general commands.

void _Ouvre(const std::string& window, int a, int b) {
    TRACE(GCH, "@@@_Ouvre(%s,%d,%d)", window.c_str(), a, b);
    // The two numbers change places here: a call with 1 and 2 sends "2,1". Callers count on this
    // order.
    _Commande("OUVRE,%s,%d,%d", window_file_name(window).c_str(), b, a);
}

void Ferme() {
    TRACE(GCH, "@@@Ferme()");
    _Commande("FERME");
}

void _Utilise(const std::string& window) {
    TRACE(GCH, "@@@_Utilise(%s)", window.c_str());
    _Commande("UTILISE,%s,/CR", window_file_name(window).c_str());
}

void _Fusionne(const std::string& window) {
    TRACE(GCH, "@@@_Fusionne(%s)", window.c_str());
    _Commande("FUSIONNE,%s,/CR", window_file_name(window).c_str());
}

void _Option_Initial() {
    TRACE(GCH, "@@@_Option_Initial()");
    _Commande("OPTION,INITIAL");
}

void _Fenetre_Suivante(const std::string& name) {
    TRACE(GCH, "@@@_Fenetre_Suivante(%s)", name.c_str());
    _Commande("Windows,TSuivant,%s", name.c_str());
}

void _Message(const std::string& text) {
    TRACE(GCH, "@@@_Message(%s)", text.c_str());
    // Nothing shortens the text here; `_Commande` cuts the whole command at 1024 characters, which
    // leaves 1016 after "MESSAGE,".
    _Commande("MESSAGE,%s", text.c_str());
}

void _Souris(const std::string& shape) {
    TRACE(GCH, "@@@_Souris(%s)", shape.c_str());
    _Commande("SOURIS,%s", shape.c_str());
}

void _Sablier(const std::string& word) {
    TRACE(GCH, "@@@_Sablier(%s)", word.c_str());
    // The chosen text is itself the printf format, so neither constant may contain a percent sign.
    _Commande(equal_fold_case(word, "SABLIER") ? "SABLIER,Oui" : "SABLIER,Non");
}

// Showing values.

void _Affiche_Chaine(const std::string& field, const std::string& format, const std::string& text) {
    TRACE(VEN, "@@@_Affiche_Chaine(%s,%s,%s)", field.c_str(), format.c_str(), text.c_str());
    // Only the width is taken from the caller's format; the conversion is fixed here, so a format
    // of another type cannot misread the argument. A width of 5 shows "abc" with two blanks before
    // it, and a text longer than the width is not cut by it.
    show(assignment(long_assignment_limit, "%s=%*s", field.c_str(), format_width(format), text.c_str()));
}

void _Affiche_Entier(const std::string& field, const std::string& format, std::int32_t value) {
    TRACE(VEN, "@@@_Affiche_Entier(%s,%s,%ld)", field.c_str(), format.c_str(), static_cast<long>(value));
    // The cast to long matches "%ld" on platforms where a 32-bit integer is another type.
    show(assignment(assignment_limit, "%s=%*ld", field.c_str(), format_width(format), static_cast<long>(value)));
}

void _Affiche_Long(const std::string& field, const std::string& format, std::int32_t value) {
    TRACE(VEN, "@@@_Affiche_Long(%s,%s,%ld)", field.c_str(), format.c_str(), static_cast<long>(value));
    show(assignment(assignment_limit, "%s=%*ld", field.c_str(), format_width(format), static_cast<long>(value)));
}

void _Affiche_Reel(const std::string& field, const std::string& format, float value) {
    TRACE(VEN, "@@@_Affiche_Reel(%s,%s,%f)", field.c_str(), format.c_str(), static_cast<double>(value));
    // A precision in the caller's format is ignored: "%9.2f" gives width 9 only, and 2.5 is sent
    // as " 2.500000".
    show(assignment(assignment_limit, "%s=%*f", field.c_str(), format_width(format), static_cast<double>(value)));
}

void _Affiche_Chaine_Indice(const std::string& field, std::int32_t index, const std::string& format,
                            const std::string& text) {
    TRACE(VEN, "@@@_Affiche_Chaine_Indice(%s,%ld,%s,%s)", field.c_str(), static_cast<long>(index), format.c_str(),
          text.c_str());
    // Unlike `_Affiche_Chaine`, the indexed form is cut at 200 characters, with field, index and
    // "=" included.
    show(assignment(assignment_limit, "%s,%ld=%*s", field.c_str(), static_cast<long>(index), format_width(format),
                    text.c_str()));
}

void _Affiche_Entier_Indice(const std::string& field, std::int32_t index, const std::string& format,
                            std::int32_t value) {
    TRACE(VEN, "@@@_Affiche_Entier_Indice(%s,%ld,%s,%ld)", field.c_str(), static_cast<long>(index), format.c_str(),
          static_cast<long>(value));
    // The width is dropped as well, so the text after "=" is really empty and not a run of blanks.
    if (value == 0) {
        show(assignment(assignment_limit, "%s,%ld=", field.c_str(), static_cast<long>(index)));
        return;
    }
    show(assignment(assignment_limit, "%s,%ld=%*ld", field.c_str(), static_cast<long>(index), format_width(format),
                    static_cast<long>(value)));
}

void _Affiche_Reel_Indice(const std::string& field, std::int32_t index, const std::string& format, float value) {
    TRACE(VEN, "@@@_Affiche_Reel_Indice(%s,%ld,%s,%f)", field.c_str(), static_cast<long>(index), format.c_str(),
          static_cast<double>(value));
    // Only an exact zero, of either sign, is left empty; a tiny value such as 0.0000001 is sent as
    // "0.000000".
    if (value == 0) {
        show(assignment(assignment_limit, "%s,%ld=", field.c_str(), static_cast<long>(index)));
        return;
    }
    show(assignment(assignment_limit, "%s,%ld=%*f", field.c_str(), static_cast<long>(index), format_width(format),
                    static_cast<double>(value)));
}

void _Affiche_Chaine_Num(const std::string& field, std::int32_t number, const std::string& format,
                         const std::string& text) {
    TRACE(VEN, "@@@_Affiche_Chaine_Num(%s,%ld,%s,%s)", field.c_str(), static_cast<long>(number), format.c_str(),
          text.c_str());
    show(assignment(assignment_limit, "%s%ld=%*s", field.c_str(), static_cast<long>(number), format_width(format),
                    text.c_str()));
}

void Affiche_Champ_Interrupteur(const std::string& field, std::int32_t count, std::int32_t mask) {
    TRACE(VEN, "@@@Affiche_Champ_Interrupteur(%s,%ld,%lX)", field.c_str(), static_cast<long>(count),
          static_cast<unsigned long>(mask));
    // Capping the count at 8 keeps the shift within the low byte of the mask. A count of 0 or less
    // sends nothing.
    for (std::int32_t option = 1; option <= std::min(count, switch_option_limit); ++option) {
        // Mask 5 with count 3 has bits 0 and 2 set, so options 1 and 3 are sent with "=1". An
        // option whose bit is clear gets no command and is not switched off.
        if ((mask & (1 << (option - 1))) != 0) {
            _Commande("AFFICHE,%s,%ld=%d", field.c_str(), static_cast<long>(option), 1);
        }
    }
}

// Reading fields and moving the input focus.

void _Recupere(const std::string& field) {
    TRACE(GCH, "@@@_Recupere(%s)", field.c_str());
    _Commande("ECRAN,RECUPERE,%s", field.c_str());
}

void _Recupere_Option(const std::string& field, std::int32_t option) {
    TRACE(GCH, "@@@_Recupere_Option(%s,%ld)", field.c_str(), static_cast<long>(option));
    _Commande("ECRAN,RECUPERE,%s,%ld", field.c_str(), static_cast<long>(option));
}

std::int32_t _Recupere_Interrupteur(const std::string& field, std::int32_t count) {
    TRACE(GCH, "@@@_Recupere_Interrupteur(%s,%ld)", field.c_str(), static_cast<long>(count));
    std::int32_t mask = 0;
    for (std::int32_t option = 1; option <= count; ++option) {
        _Commande("ECRAN,RECUPERE,%s,%ld", field.c_str(), static_cast<long>(option));
        // Options past 8 are still asked for but never enter the mask. Options 1 and 3 on give 1 +
        // 4 = 5, the same layout `Affiche_Champ_Interrupteur` takes.
        if (option <= switch_option_limit && window_results.WDEntier == 1) mask |= 1 << (option - 1);
    }
    TRACE(GCH, "  mask=%lX", static_cast<unsigned long>(mask));
    return mask;
}

void _Position(const std::string& field) {
    TRACE(GCH, "@@@_Position(%s)", field.c_str());
    _Commande("ECRAN,PREMIER,%s", field.c_str());
}

void _Position_Indice(const std::string& field, std::int32_t index) {
    TRACE(GCH, "@@@_Position_Indice(%s,%ld)", field.c_str(), static_cast<long>(index));
    _Commande("ECRAN,PREMIER,%s,%ld", field.c_str(), static_cast<long>(index));
}

void _Ecran_Courant() {
    TRACE(GCH, "@@@_Ecran_Courant()");
    _Commande("ECRAN,COURANT");
}

// Input and events.

void _Attend_Saisie(const std::string& mode) {
    TRACE(VEN, "@@@_Attend_Saisie(%s)", mode.c_str());
    // With another word no command goes out, so WDTouche still holds the earlier event, which a
    // following `_Evenement` would then test.
    if (equal_fold_case(mode, "BLOCANT")) {
        _Commande("ECRAN,SAISIE,/CR");
    } else if (equal_fold_case(mode, "NONBLOCANT")) {
        _Commande("ECRAN,SAISIE,/CR,/NONBLOCANTE");
    }
    TRACE(VEN, "  WDTouche=%s", window_results.WDTouche.c_str());
}

void _Saisie() {
    TRACE(GCH, "@@@_Saisie()");
    _Commande("ECRAN,SAISIE");
}

void _Saisie_Champ(const std::string& field) {
    TRACE(GCH, "@@@_Saisie_Champ(%s)", field.c_str());
    _Commande("ECRAN,SAISIE,%s", field.c_str());
}

void _Saisie_Fenetre(const std::string& name) {
    TRACE(GCH, "@@@_Saisie_Fenetre(%s)", name.c_str());
    _Commande("SAISIE,%s,/CR", name.c_str());
}

int _Evenement(const std::string& key) {
    const int result = window_results.WDTouche == key ? 1 : 0;
    // Only a match empties WDTouche, so a caller can test several keys in turn against one event.
    // The comparison is exact, case included.
    if (result != 0) window_results.WDTouche.clear();
    TRACE(VEN, "@@@_Evenement(%s)=%d", key.c_str(), result);
    return result;
}

int _EvenementNum(std::int32_t low, std::int32_t high) {
    const std::string& key = window_results.WDTouche;
    // A key that is no number ("RET", "*E*", nothing) lies in no range.
    char* end = nullptr;
    const long value = std::strtol(key.c_str(), &end, 10);
    // The whole key must be a number: "12" passes, while "12a" stops at the "a" and an empty key
    // leaves `end` at its start. The key is not taken, so further ranges can be tested.
    const int result = end != key.c_str() && *end == '\0' && value >= low && value <= high ? 1 : 0;
    TRACE(VEN, "@@@_EvenementNum(%ld,%ld)=%d", static_cast<long>(low), static_cast<long>(high), result);
    return result;
}

int _Touche(const std::string& key) {
    const int result = window_results.WDTouche == key ? 1 : 0;
    TRACE(VEN, "@@@_Touche(%s)=%d", key.c_str(), result);
    return result;
}

// Procedures of the window library.

void _Execute(const std::string& kind, const std::string& name) {
    TRACE(GCH, "@@@_Execute(%s,%s)", kind.c_str(), name.c_str());
    // The limit applies to the joined reference, so the kind and the dot use up part of the 31
    // characters and the end of the name is lost first.
    _Commande("Execute,%s", (kind + "." + name).substr(0, procedure_limit).c_str());
}

void _Execute_Num(const std::string& prefix, std::int32_t number, const std::string& name) {
    TRACE(GCH, "@@@_Execute_Num(%s,%ld,%s)", prefix.c_str(), static_cast<long>(number), name.c_str());
    _Commande("Execute,%s", (prefix + std::to_string(number) + "." + name).substr(0, procedure_limit).c_str());
}

// Lists.

void _Liste_Ajoute(const std::string& list, const std::string& text) {
    TRACE(GCH, "@@@_Liste_Ajoute(%s,%s)", list.c_str(), text.c_str());
    _Commande("Liste,Ajoute,%s,%s", list.c_str(), text.c_str());
}

void _Liste_Insere(const std::string& list, std::int32_t line, const std::string& text) {
    TRACE(GCH, "@@@_Liste_Insere(%s,%ld,%s)", list.c_str(), static_cast<long>(line), text.c_str());
    _Commande("Liste,Insere,%s,%ld=%s", list.c_str(), static_cast<long>(line), text.c_str());
}

void _Liste_Modifie(const std::string& list, std::int32_t line, const std::string& text) {
    TRACE(GCH, "@@@_Liste_Modifie(%s,%ld,%s)", list.c_str(), static_cast<long>(line), text.c_str());
    _Commande("Liste,Modifie,%s,%ld=%s", list.c_str(), static_cast<long>(line), text.c_str());
}

void _Liste_Supprime(const std::string& list, std::int32_t line) {
    TRACE(GCH, "@@@_Liste_Supprime(%s,%ld)", list.c_str(), static_cast<long>(line));
    _Commande("Liste,Supprime,%s,%ld", list.c_str(), static_cast<long>(line));
}

void _Liste_Recupere(const std::string& list) {
    TRACE(GCH, "@@@_Liste_Recupere(%s)", list.c_str());
    _Commande("Liste,Recupere,%s", list.c_str());
}

void _Liste_Texte(std::string& buffer, std::int32_t maximum) {
    // Sends no command, so it must directly follow the one whose text is wanted, such as
    // `_Liste_Recupere`. A negative maximum is raised to 0, as its conversion to an unsigned size
    // would otherwise keep the whole text.
    buffer = window_results.WDTexte.substr(0, static_cast<std::size_t>(std::max<std::int32_t>(maximum, 0)));
    TRACE(GCH, "@@@_Liste_Texte(%ld)=%s", static_cast<long>(maximum), buffer.c_str());
}

std::int32_t _Liste_Occurrence(const std::string& list) {
    _Commande("Liste,Occurrence,%s", list.c_str());
    TRACE(GCH, "@@@_Liste_Occurrence(%s)=%ld", list.c_str(), static_cast<long>(window_results.WDEntier));
    return window_results.WDEntier;
}

std::int32_t _Liste_Selection(const std::string& list) {
    _Commande("Liste,Select,?,%s", list.c_str());
    TRACE(GCH, "@@@_Liste_Selection(%s)=%ld", list.c_str(), static_cast<long>(window_results.WDEntier));
    return window_results.WDEntier;
}

int _Liste_Cherche(const std::string& list, const std::string& text) {
    _Commande("Liste,Cherche,%s,%s", list.c_str(), text.c_str());
    // Only -1 means not found; any other number, 0 included, answers 1.
    const int result = window_results.WDEntier != -1 ? 1 : 0;
    TRACE(GCH, "@@@_Liste_Cherche(%s,%s)=%d", list.c_str(), text.c_str(), result);
    return result;
}

std::int32_t _Liste_Cherche_Ligne(const std::string& list, const std::string& text) {
    _Commande("Liste,Cherche,%s,%s", list.c_str(), text.c_str());
    TRACE(GCH, "@@@_Liste_Cherche_Ligne(%s,%s)=%ld", list.c_str(), text.c_str(),
          static_cast<long>(window_results.WDEntier));
    return window_results.WDEntier;
}

int _Liste_Cherche0(const std::string& list, const std::string& text) {
    _Commande("Liste,Cherche,%s,%s,0", list.c_str(), text.c_str());
    const int result = window_results.WDEntier != -1 ? 1 : 0;
    TRACE(GCH, "@@@_Liste_Cherche0(%s,%s)=%d", list.c_str(), text.c_str(), result);
    return result;
}

std::int32_t _Liste_Vide(const std::string& list) {
    TRACE(GCH, "@@@_Liste_Vide(%s)", list.c_str());
    // Goes from the last line down, so the numbers of the lines still to be deleted do not change:
    // a list of three loses 3, 2, then 1. A count of 0 or less deletes nothing.
    for (std::int32_t line = _Liste_Occurrence(list); line >= 1; --line) _Liste_Supprime(list, line);
    // Counts again instead of assuming success, so a caller can see from a result above 0 that
    // lines remain.
    return _Liste_Occurrence(list);
}

std::int32_t _Liste_Position(const std::string& list, std::int32_t step, std::int32_t mode) {
    TRACE(GCH, "@@@_Liste_Position(%s,%ld,%ld)", list.c_str(), static_cast<long>(step), static_cast<long>(mode));
    std::int64_t line = 0;
    // Mode 0 sets the line outright and needs no current one. The other modes must copy it from
    // WDEntier before `_Liste_Occurrence` puts the count there. 64 bits keep a large step from
    // overflowing the sums below.
    if (mode != 0) {
        _Commande("Liste,Recupere,%s", list.c_str());
        line = window_results.WDEntier;
    }
    const std::int64_t count = _Liste_Occurrence(list);
    switch (mode) {
    case -20:
    case -2:
        line = std::max<std::int64_t>(line - step, 1);
        break;
    case -10:
    case -1:
        line = std::max<std::int64_t>(line - 1, 1);
        break;
    case 0:
        // The step is used as given, without a check against the number of lines.
        line = step;
        break;
    case 1:
    case 10:
        line = std::min(line + 1, count);
        break;
    case 2:
    case 20:
        line = std::min(line + step, count);
        break;
    default:
        break;
    }
    const auto result = static_cast<std::int32_t>(line);
    // Modes 10 and 20 work out the line without selecting it; -10 and -20 are below 10 and do
    // select. A mode the switch does not know, such as 5, selects the current line again.
    if (mode < 10) _Commande("Liste,Select,+,%s,%ld", list.c_str(), static_cast<long>(result));
    TRACE(GCH, "  line=%ld", static_cast<long>(result));
    return result;
}

// Message boxes.

void _Danger(const std::string& text) {
    TRACE(GCH, "@@@_Danger(%s)", text.c_str());
    open_with_text("DANGER", "TEXTE", text);
    // Any event but RET leads to another wait with the window still open. `_Evenement` takes the
    // RET, so it cannot also answer a question the caller asks later.
    do {
        _Attend_Saisie("BLOCANT");
    } while (_Evenement("RET") == 0);
    Ferme();
    // Nobody at the station could have pressed it (a service): the runtime
    // gave the default, and the installer finds the message here.
    if (!platform().attended()) TRACE(BUG, "  answered OK by default, nobody at this station: %s", text.c_str());
}

void _Danger2(const std::string& text) {
    TRACE(GCH, "@@@_Danger2(%s)", text.c_str());
    open_with_text("DANGER2", "TEXTE", text);
    // One input of any kind ends the box. The event is not taken here, so it stays in WDTouche
    // unless the reply to `Ferme` brings another.
    _Attend_Saisie("BLOCANT");
    Ferme();
}

// The clock is first read once the window is up, so the time spent opening it does not shorten the
// display. The wait ends when the second changes, so it can be shorter than a full second.
void _Attente(const std::string& text) {
    TRACE(GCH, "@@@_Attente(%s)", text.c_str());
    open_with_text("WAIT", "TEXTE", text);
    _Attend_Saisie("NONBLOCANT");
    // About a second: until the next second, or the count restarting at midnight.
    const std::int32_t start = _Secondes();
    while (_Secondes() == start) platform().sleep_ms(0);
    Ferme();
}

int _Confirme(const std::string& text) {
    TRACE(GCH, "@@@_Confirme(%s)", text.c_str());
    open_with_text("CONF", "AIDE", text);
    for (;;) {
        _Attend_Saisie("BLOCANT");
        // A failed test for ESC leaves the event in place for the RET test below; an event that is
        // neither goes round to a new wait. Both ways out close the window first.
        if (_Evenement("ESC") != 0) {
            Ferme();
            return 0;
        }
        if (_Evenement("RET") != 0) {
            Ferme();
            return 1;
        }
    }
}

int _Confirme_Fenetre(const std::string& text) {
    // The text is only traced and no command is sent, so `window_results` stays as it was.
    TRACE(GCH, "@@@_Confirme_Fenetre(%s)=1", text.c_str());
    return 1;
}

int _Confirme_Client() {
    TRACE(GCH, "@@@_Confirme_Client()");
    _Ouvre("CONFCLI", 0, 0);
    Ferme();
    // The answer comes through the file, not through `window_results`, so it is looked for only
    // after the window has closed.
    if (FIL_Existe(cancel_file_name) == 0) return 1;
    // Without this deletion the next call would find the same file and report a cancellation
    // again.
    FIL_Des(cancel_file_name);
    TRACE(GCH, "  cancelled");
    return 0;
}

}  // namespace pocket
