// pocket-runtime: the window runtime that pocket-server loads by default.
//
// It draws nothing and keeps the fields of the open windows. The status
// window's lines VERSION and CONNECTE go to standard output as they change;
// a message box shows its text on standard error and is validated with Enter
// at the terminal, or at once when standard input is no terminal; each print
// job becomes a text file in the folder "Spool" of the current directory.
// The operator ends the server with Esc at the terminal, Ctrl+C or a
// termination signal: its next input ends with the key ESC.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "operator_console.h"
#include "print_spool.h"
#include "runtime_block.h"

namespace pocket::runtime {
namespace {

struct Window {
    std::string name;  // without ".WDW"
    // Keyed "FIELD" or, for an option or line, "FIELD,index".
    std::map<std::string, std::string, std::less<>> fields;
    bool prints = false;
    std::vector<std::string> job;  // a print window's job so far
};

std::vector<Window> open_windows;  // the top window last

// Window names are file names: letters match without regard to case.
bool equal_fold_case(std::string_view a, std::string_view b) {
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return std::ranges::equal(a, b, {}, fold, fold);
}

bool is_print_window(std::string_view name) {
    for (std::string_view print_window :
         {"Impwin2", "Implpt1", "Implpt2", "Impcom1", "Impcom2", "Impcom3", "Impcom4"}) {
        if (equal_fold_case(name, print_window)) return true;
    }
    return false;
}

// The text before the first separator and the text after it; the whole text
// and "" without one.
std::pair<std::string_view, std::string_view> split_at(std::string_view text, char separator) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

std::string field(const Window& window, std::string_view name) {
    const auto found = window.fields.find(name);
    return found == window.fields.end() ? std::string() : found->second;
}

std::string without_line_end(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// "OUVRE,<NAME>.WDW,b,a"
void open_window(std::string_view arguments) {
    std::string_view name = split_at(arguments, ',').first;
    constexpr std::string_view extension = ".WDW";
    if (name.size() > extension.size() &&
        equal_fold_case(name.substr(name.size() - extension.size()), extension)) {
        name.remove_suffix(extension.size());
    }
    open_windows.push_back({std::string(name), {}, is_print_window(name), {}});
}

void close_window() {
    if (open_windows.empty()) return;
    const Window window = std::move(open_windows.back());
    open_windows.pop_back();
    if (!window.prints) return;
    std::vector<std::string> lines{"# " + window.name};
    if (const std::string printer = field(window, "Nom_Imp"); !printer.empty()) lines[0] += ": " + printer;
    lines.insert(lines.end(), window.job.begin(), window.job.end());
    spool_print_job(lines);
}

// "AFFICHE,<field>=<value>" or "AFFICHE,<field>,<index>=<value>"
void show_value(std::string_view assignment) {
    if (open_windows.empty()) return;
    Window& window = open_windows.back();
    const auto [name, value] = split_at(assignment, '=');
    std::string& held = window.fields[std::string(name)];
    if (held == value) return;
    held = value;
    if (equal_fold_case(window.name, "DESKTOP") && (name == "VERSION" || name == "CONNECTE")) {
        std::printf("%s: %s\n", std::string(name).c_str(), held.c_str());
        std::fflush(stdout);
    }
}

// "Execute,PRO.<procedure>": the print procedures of the print windows.
void run_procedure(std::string_view procedure) {
    if (open_windows.empty() || !open_windows.back().prints) return;
    Window& window = open_windows.back();
    if (procedure == "PRO.ECRIT") {  // a line to a port
        window.job.push_back(without_line_end(field(window, "A_Imprimer")));
    } else if (procedure == "PRO.IMPRESSION") {  // a line to a system printer
        window.job.push_back(without_line_end(field(window, "Tic")));
    } else if (procedure == "PRO.CREEPOLICE") {
        window.job.push_back("# font " + field(window, "Num_Pol") + ": " + field(window, "Nom_Pol") + " " +
                             field(window, "Pol") + ", style " + field(window, "Type_Pol") + ", colour " +
                             field(window, "Couleur"));
    }
}

void show_message() {
    if (open_windows.empty()) return;
    const Window& window = open_windows.back();
    std::string text = field(window, "TEXTE");
    if (text.empty()) text = field(window, "AIDE");
    if (!text.empty()) std::fprintf(stderr, "%s: %s\n", window.name.c_str(), text.c_str());
}

void answer_input(char* block, bool blocking) {
    if (take_escape()) {
        reply_key(block, key_escape);
    } else if (blocking) {
        show_message();
        reply_key(block, wait_for_validation());
    }
}

void carry_out(std::string_view command, char* block) {
    const auto [verb, arguments] = split_at(command, ',');
    if (verb == "OUVRE") {
        open_window(arguments);
    } else if (command == "FERME") {
        close_window();
    } else if (verb == "AFFICHE") {
        show_value(arguments);
    } else if (verb == "Execute") {
        run_procedure(arguments);
    } else if (command == blocking_input || command == non_blocking_input) {
        answer_input(block, command == blocking_input);
    } else if (command == "HANDLE") {
        reply_handle(block);
    }
}

}  // namespace
}  // namespace pocket::runtime

POCKET_RUNTIME_EXPORT int WDInitInstance(char* /*block*/) {
    pocket::runtime::open_windows.clear();
    pocket::runtime::open_console();
    return 1;
}

POCKET_RUNTIME_EXPORT int FinInstance(char* /*block*/) {
    pocket::runtime::close_console();
    pocket::runtime::open_windows.clear();
    return 0;
}

POCKET_RUNTIME_EXPORT int WDCALLC(char* block) {
    const std::string command = pocket::runtime::take_command(block);
    pocket::runtime::carry_out(command, block);
    return 0;
}

POCKET_RUNTIME_EXPORT int AffTexteLongC(char* /*block*/) { return 0; }

POCKET_RUNTIME_EXPORT int WSIPPARTAGE(char* /*block*/) { return 0; }
