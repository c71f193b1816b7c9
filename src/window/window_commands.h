// The window commands: named operations that build the command texts of the
// window library POCKET.WDL (status window, message boxes, print procedures),
// send them through `_Commande` and read the replies back from
// `window_results`. None checks or reports anything: a command the runtime
// rejects leaves the results as the runtime set them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pocket {

// A window name holds at most this many characters; ".WDW" follows it.
inline constexpr std::size_t window_name_limit = 11;
// A procedure reference ("PRO.ECRIT") holds at most this many characters.
inline constexpr std::size_t procedure_limit = 31;
// Longest assignment text of `_Affiche_Chaine`, and of the other displays.
inline constexpr std::size_t long_assignment_limit = 255;
inline constexpr std::size_t assignment_limit = 200;

// Windows, pointer and general commands. `_Ouvre` sends b before a.
void _Ouvre(const std::string& window, int a, int b);
void Ferme();
void _Utilise(const std::string& window);
void _Fusionne(const std::string& window);
void _Option_Initial();
void _Fenetre_Suivante(const std::string& name);
void _Message(const std::string& text);
void _Souris(const std::string& shape);
// "SABLIER,Oui" when the word is "SABLIER" in any case, "SABLIER,Non" otherwise.
void _Sablier(const std::string& word);

// Showing values: "AFFICHE," and an assignment "field=value" (indexed:
// "field,index=value"). The format is the printf conversion matching the
// value ("%s", "%d", "%ld"); a width of 1 to 9 between its first and last
// character ("%5s", "%5ld") pads the value. Texts longer than the limits
// above are cut.
void _Affiche_Chaine(const std::string& field, const std::string& format, const std::string& text);
void _Affiche_Entier(const std::string& field, const std::string& format, std::int32_t value);
void _Affiche_Long(const std::string& field, const std::string& format, std::int32_t value);
// Six decimals.
void _Affiche_Reel(const std::string& field, const std::string& format, float value);
void _Affiche_Chaine_Indice(const std::string& field, std::int32_t index, const std::string& format,
                            const std::string& text);
// Nothing after "=" when the value is 0.
void _Affiche_Entier_Indice(const std::string& field, std::int32_t index, const std::string& format,
                            std::int32_t value);
void _Affiche_Reel_Indice(const std::string& field, std::int32_t index, const std::string& format, float value);
// The field name with the number appended: "field7=text".
void _Affiche_Chaine_Num(const std::string& field, std::int32_t number, const std::string& format,
                         const std::string& text);
// Switches on option i (1 to the count, at most 8) whose bit i-1 is set.
void Affiche_Champ_Interrupteur(const std::string& field, std::int32_t count, std::int32_t mask);

// Reading fields (results in window_results) and moving the input focus.
void _Recupere(const std::string& field);
void _Recupere_Option(const std::string& field, std::int32_t option);
// Bit i-1 set when option i (up to 8) answers WDEntier 1.
std::int32_t _Recupere_Interrupteur(const std::string& field, std::int32_t count);
void _Position(const std::string& field);
void _Position_Indice(const std::string& field, std::int32_t index);
void _Ecran_Courant();

// Input and events. The input modes are "BLOCANT" and "NONBLOCANT" in any
// case; another word sends nothing. The event ends up in WDTouche.
void _Attend_Saisie(const std::string& mode);
void _Saisie();
void _Saisie_Champ(const std::string& field);
void _Saisie_Fenetre(const std::string& name);
// 1 when WDTouche is exactly the key; the event is then taken (WDTouche
// emptied), so it answers once.
int _Evenement(const std::string& key);
// 1 when WDTouche is a decimal number from low to high inclusive.
int _EvenementNum(std::int32_t low, std::int32_t high);
// 1 when WDTouche is exactly the key; WDTouche is kept.
int _Touche(const std::string& key);

// Procedures of the window library: "Execute,kind.name".
void _Execute(const std::string& kind, const std::string& name);
// "Execute,<prefix><number>.<name>".
void _Execute_Num(const std::string& prefix, std::int32_t number, const std::string& name);

// Lists, named by their field; lines count from 1.
void _Liste_Ajoute(const std::string& list, const std::string& text);
void _Liste_Insere(const std::string& list, std::int32_t line, const std::string& text);
void _Liste_Modifie(const std::string& list, std::int32_t line, const std::string& text);
void _Liste_Supprime(const std::string& list, std::int32_t line);
// The selected line's number in WDEntier.
void _Liste_Recupere(const std::string& list);
// The text result of the last command, cut to `maximum` characters.
void _Liste_Texte(std::string& buffer, std::int32_t maximum);
// The number of lines.
std::int32_t _Liste_Occurrence(const std::string& list);
std::int32_t _Liste_Selection(const std::string& list);
// 1 when the text is found, else 0.
int _Liste_Cherche(const std::string& list, const std::string& text);
// The line found, -1 when none.
std::int32_t _Liste_Cherche_Ligne(const std::string& list, const std::string& text);
int _Liste_Cherche0(const std::string& list, const std::string& text);
// Deletes every line; the number of lines left.
std::int32_t _Liste_Vide(const std::string& list);
// Moves the selection by mode: -20/-2 back by the step, -10/-1 back by one
// (not before line 1), 0 to the step itself, 1/10 on by one, 2/20 on by the
// step (not past the last line); another mode keeps the line. Modes below 10
// select the new line. Returns the new line.
std::int32_t _Liste_Position(const std::string& list, std::int32_t step, std::int32_t mode);

// Message boxes.
// Shows the text in DANGER until the operator validates (RET).
void _Danger(const std::string& text);
// Shows the text in DANGER2 for one input.
void _Danger2(const std::string& text);
// Shows the text in WAIT for about a second.
void _Attente(const std::string& text);
// Asks in CONF: 1 for validation (RET), 0 for escape (ESC).
int _Confirme(const std::string& text);
// Shows nothing, answers 1.
int _Confirme_Fenetre(const std::string& text);
// Opens and closes CONFCLI; 0 when the operator cancelled (the window left the
// file Cancel.cli, which is deleted), else 1.
int _Confirme_Client();

}  // namespace pocket
