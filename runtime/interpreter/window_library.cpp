/*
 * Holds the fixed table of windows and looks names up in it, both for whole windows and for the
 * fields and procedures of one window. Each definition only views the name arrays above the table,
 * so these must live as long as the table does. Lookups are linear scans that ignore case and hand
 * out pointers into the table, never copies.
 */
#include "interpreter/window_library.h"

#include <algorithm>
#include <array>

#include "destinations/runtime_settings.h"

namespace pocket::runtime {
namespace {

constexpr std::array<std::string_view, 2> status_fields = {"VERSION", "CONNECTE"};
constexpr std::array<std::string_view, 1> message_fields = {"TEXTE"};
constexpr std::array<std::string_view, 1> confirmation_fields = {"AIDE"};

// Fonts, lines for a system printer and lines for a port: every print window
// takes all three, as the server prepares a job before it knows its mode.
constexpr std::array<std::string_view, 8> system_printer_fields = {"Nom_Imp", "Num_Pol", "Pol",       "Nom_Pol",
                                                                   "Type_Pol", "Couleur", "Tic", "A_Imprimer"};
// The system printer's fields less Nom_Imp, since a port window gets its destination from the
// definition's port.
constexpr std::array<std::string_view, 7> port_printer_fields = {"Num_Pol", "Pol", "Nom_Pol", "Type_Pol",
                                                                 "Couleur", "Tic", "A_Imprimer"};
// The last three names are common to both kinds of print window; only the first two differ from
// the port windows' list.
constexpr std::array<std::string_view, 5> system_printer_procedures = {"CONFIGURE", "FINIMPRIME", "CREEPOLICE",
                                                                       "IMPRESSION", "ECRIT"};
constexpr std::array<std::string_view, 5> port_printer_procedures = {"OUVRE", "FERME", "CREEPOLICE", "IMPRESSION",
                                                                     "ECRIT"};

constexpr std::string_view ok = "OK";

// The four empty values at the end are the message box members, which a print window does not use.
WindowDefinition port_window(std::string_view name, std::string_view port) {
    return {name, WindowKind::port_printer, port_printer_fields, port_printer_procedures, port, {}, {}, {}, {}};
}

// Values follow the member order of WindowDefinition, so a new member there shifts every entry
// unless it is added last. The size is explicit: one entry too many does not compile, while one
// too few leaves a blank definition with an empty name and the kind status.
const std::array<WindowDefinition, 14> library = {
    WindowDefinition{"DESKTOP", WindowKind::status, status_fields, {}, {}, {}, {}, {}, {}},
    WindowDefinition{"DANGER", WindowKind::message, message_fields, {}, {}, "TEXTE", {}, ok, {}},
    WindowDefinition{"DANGER2", WindowKind::message, message_fields, {}, {}, "TEXTE", {}, ok, {}},
    WindowDefinition{"WAIT", WindowKind::message, message_fields, {}, {}, "TEXTE", {}, {}, {}},
    WindowDefinition{"CONF", WindowKind::message, confirmation_fields, {}, {}, "AIDE", {}, ok, "Cancel"},
    WindowDefinition{"NETOUT", WindowKind::message, {}, {}, {},
                     {}, "The data folder cannot be reached. The server waits for it to come back.",
                     {}, "Stop the server"},
    WindowDefinition{"CONFCLI", WindowKind::client_confirmation, {}, {}, {},
                     {}, "Go on for the customer, or cancel?", "Go on", "Cancel"},
    WindowDefinition{"Impwin2", WindowKind::system_printer, system_printer_fields, system_printer_procedures,
                     {}, {}, {}, {}, {}},
    port_window("Implpt1", "LPT1"),
    port_window("Implpt2", "LPT2"),
    port_window("Impcom1", "COM1"),
    port_window("Impcom2", "COM2"),
    port_window("Impcom3", "COM3"),
    port_window("Impcom4", "COM4"),
};

// An empty list, such as the fields of NETOUT, gives false for every name.
bool holds(std::span<const std::string_view> names, std::string_view name) {
    return std::ranges::any_of(names, [name](std::string_view held) { return equal_fold_case(held, name); });
}

}  // namespace

bool WindowDefinition::holds_field(std::string_view field) const { return holds(fields, field); }

bool WindowDefinition::holds_procedure(std::string_view procedure) const { return holds(procedures, procedure); }

// The name must come without ".WDW": "IMPWIN2" finds Impwin2, "Impwin2.WDW" finds nothing. The
// pointer stays valid while the program runs, so an open window can keep it.
const WindowDefinition* find_window(std::string_view name) {
    const auto found = std::ranges::find_if(library, [name](const WindowDefinition& window) {
        return equal_fold_case(window.name, name);
    });
    return found == library.end() ? nullptr : &*found;
}

}  // namespace pocket::runtime
