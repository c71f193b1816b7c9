#include "interpreter/command_interpreter.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "interpreter/runtime_block.h"

namespace pocket::runtime {
namespace {

// The text before the first separator and the text after it; the whole text
// and "" without one.
std::pair<std::string_view, std::string_view> split_at(std::string_view text, char separator) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

// The comma-separated words of a command, taken one by one; the rest may be
// a text that holds commas itself.
class Words {
public:
    explicit Words(std::string_view text) : rest_(text) {}
    std::string_view next() {
        const auto [word, rest] = split_at(rest_, ',');
        rest_ = rest;
        return word;
    }
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

int number_in(std::string_view text) {
    int number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

std::string window_name(std::string_view file_name) {
    constexpr std::string_view extension = ".WDW";
    if (file_name.size() > extension.size() &&
        equal_fold_case(file_name.substr(file_name.size() - extension.size()), extension)) {
        file_name.remove_suffix(extension.size());
    }
    return std::string(file_name);
}

// A command as one short line of the log.
std::string loggable(std::string_view command) {
    constexpr std::size_t limit = 200;
    std::string line;
    for (char c : command.substr(0, limit)) line += static_cast<unsigned char>(c) < 32 ? '?' : c;
    if (command.size() > limit) line += "...";
    return line;
}

bool is_dialog(const OpenWindow& window) {
    return window.definition != nullptr && (window.definition->kind == WindowKind::message ||
                                            window.definition->kind == WindowKind::client_confirmation);
}

}  // namespace

CommandInterpreter::~CommandInterpreter() {
    while (!windows_.empty()) close_top();
}

void CommandInterpreter::carry_out(std::string_view command, char* block) {
    Words words(command);
    const std::string_view verb = words.next();
    const auto is = [verb](std::string_view name) { return equal_fold_case(verb, name); };

    if (is("OUVRE")) {
        open(words.next());
    } else if (is("FERME")) {
        close_top();
    } else if (is("UTILISE")) {
        while (!windows_.empty()) close_top();
        open(words.next());
    } else if (is("FUSIONNE")) {
        merge(words.next());
    } else if (is("AFFICHE")) {
        show_value(words.rest());
    } else if (is("ECRAN")) {
        screen(words.rest(), block);
    } else if (is("SAISIE")) {
        bring_to_top(words.next());
        input(true, block);
    } else if (is("Execute")) {
        run_procedure(words.rest());
    } else if (is("Liste")) {
        list(words.rest(), block);
    } else if (is("MESSAGE")) {
        message_ = words.rest();
    } else if (is("SABLIER")) {
        busy_ = equal_fold_case(words.rest(), "Oui");
    } else if (is("SOURIS")) {
        busy_ = equal_fold_case(words.rest(), "SABLIER");
    } else if (is("OPTION") && equal_fold_case(words.rest(), "INITIAL")) {
        busy_ = false;
        message_.clear();
    } else if (is("Windows") && equal_fold_case(words.next(), "TSuivant")) {
        bring_to_top(words.rest());
    } else if (is("Bibli") && equal_fold_case(words.next(), "Disque")) {
        load_library(words.next());
    } else if (is("STYLE")) {
        // The look of the windows is the runtime's own: a style sheet has
        // nothing to change in it.
    } else if (is("HANDLE")) {
        reply_integer(block, front_end_.status_window_handle());
    } else {
        unknown(command);
    }
    refresh();
}

void CommandInterpreter::open(std::string_view file_name) {
    const std::string name = window_name(file_name);
    const WindowDefinition* definition = find_window(name);
    if (definition == nullptr) log_.write_once("unknown window " + loggable(name) + ": opened empty");
    windows_.push_back({name, definition, {}, {}, {}, {}});
    if (definition != nullptr && definition->kind == WindowKind::client_confirmation) ask_client_confirmation();
}

void CommandInterpreter::close_top() {
    if (windows_.empty()) {
        log_.write_once("FERME with no window open");
        return;
    }
    OpenWindow window = std::move(windows_.back());
    windows_.pop_back();
    if (window.printer() != nullptr) write_print_job(window);
}

void CommandInterpreter::merge(std::string_view file_name) {
    const std::string name = window_name(file_name);
    const WindowDefinition* definition = find_window(name);
    if (windows_.empty()) {
        open(name);
    } else if (definition == nullptr) {
        log_.write_once("unknown window " + loggable(name) + ": nothing merged");
    } else {
        windows_.back().merged.push_back(definition);
    }
}

void CommandInterpreter::bring_to_top(std::string_view name) {
    const std::string wanted = window_name(name);
    const auto found = std::ranges::find_if(windows_, [&](const OpenWindow& w) { return equal_fold_case(w.name, wanted); });
    if (found == windows_.end()) {
        log_.write_once("window " + loggable(wanted) + " is not open");
        return;
    }
    std::rotate(found, std::next(found), windows_.end());
}

// "<field>=<value>" or "<field>,<index>=<value>"
void CommandInterpreter::show_value(std::string_view assignment) {
    const auto [key, value] = split_at(assignment, '=');
    OpenWindow* window = window_for(split_at(key, ',').first);
    if (window == nullptr) {
        log_.write_once("AFFICHE with no window open: " + loggable(assignment));
        return;
    }
    window->fields[std::string(key)] = value;
}

void CommandInterpreter::screen(std::string_view arguments, char* block) {
    Words words(arguments);
    const std::string_view action = words.next();
    if (equal_fold_case(action, "SAISIE")) {
        // Words besides the mode name a field to start in: the runtime's
        // windows take no typed text, so only the keys count.
        bool blocking = true;
        for (std::string_view word = words.next(); !word.empty(); word = words.next()) {
            if (equal_fold_case(word, "/NONBLOCANTE")) blocking = false;
        }
        input(blocking, block);
    } else if (equal_fold_case(action, "RECUPERE")) {
        const std::string_view field = words.next();
        const std::string_view option = words.rest();
        const OpenWindow* window = window_for(field);
        std::string value = window == nullptr ? std::string() : window->field(field);
        if (!option.empty()) {
            const std::string state = window == nullptr ? std::string() : window->field(std::string(field) + "," + std::string(option));
            value = state.empty() ? "0" : state;
        }
        reply_value(block, abi::kind_integer_text, value);
    } else if (!equal_fold_case(action, "PREMIER") && !equal_fold_case(action, "COURANT")) {
        // PREMIER puts the input in a field, and COURANT shows the current
        // window as it stands: with no typed text, and every window always
        // showing what it holds, both have nothing to do.
        unknown(std::string("ECRAN,") + std::string(arguments));
    }
}

void CommandInterpreter::input(bool blocking, char* block) {
    refresh();  // the operator answers what is on the screen now
    std::string_view key = front_end_.take_key();
    if (key.empty() && blocking) key = wait_for_answer();
    if (!key.empty()) reply_key(block, key);
}

std::string_view CommandInterpreter::wait_for_answer() {
    const std::string_view key = front_end_.wait_for_key();
    // Nobody could have pressed it: the installer reads in the log what the
    // server was told and answered.
    if (!front_end_.attended() && shown_dialog_) {
        log_.write(shown_dialog_->window + " answered " + (key == key_escape ? "Esc" : "Enter") +
                   " by default, nobody at this station");
    }
    return key;
}

// "PRO.<name>": a procedure of the topmost window that holds it.
void CommandInterpreter::run_procedure(std::string_view reference) {
    const auto [kind, procedure] = split_at(reference, '.');
    const auto holder = std::find_if(windows_.rbegin(), windows_.rend(),
                                     [&](const OpenWindow& w) { return w.holds_procedure(procedure); });
    if (!equal_fold_case(kind, "PRO") || holder == windows_.rend()) {
        log_.write_once("unknown procedure " + loggable(reference));
        return;
    }
    OpenWindow& window = *holder;
    if (equal_fold_case(procedure, "ECRIT")) {  // a line to a port, its bytes as they are
        window.job.lines.push_back({0, window.field("A_Imprimer")});
    } else if (equal_fold_case(procedure, "IMPRESSION")) {  // a line to a system printer, in a font
        window.job.lines.push_back({number_in(window.field("Num_Pol")), window.field("Tic")});
    } else if (equal_fold_case(procedure, "CREEPOLICE")) {
        window.job.fonts[number_in(window.field("Num_Pol"))] = {window.field("Nom_Pol"), number_in(window.field("Pol")),
                                                                number_in(window.field("Type_Pol")),
                                                                number_in(window.field("Couleur"))};
    }
    // CONFIGURE, FINIMPRIME, OUVRE and FERME open and close the printer: the
    // job goes to the spool whole when its window closes.
}

void CommandInterpreter::list(std::string_view arguments, char* block) {
    Words words(arguments);
    const std::string_view action = words.next();
    const auto is = [action](std::string_view name) { return equal_fold_case(action, name); };
    const bool asks_selection = is("Select") && words.rest().starts_with("?,");
    if (asks_selection || (is("Select") && words.rest().starts_with("+,"))) words.next();

    const std::string_view name = words.next();
    OpenWindow* window = window_for(name);
    if (window == nullptr) {
        log_.write_once("list command with no window open: Liste," + loggable(arguments));
        return;
    }
    ListField& lines = window->lists[std::string(name)];
    const auto [line, text] = split_at(words.rest(), '=');

    if (is("Ajoute")) {
        lines.add(std::string(words.rest()));
    } else if (is("Insere")) {
        lines.insert(number_in(line), std::string(text));
    } else if (is("Modifie")) {
        lines.modify(number_in(line), std::string(text));
    } else if (is("Supprime")) {
        lines.remove(number_in(words.rest()));
    } else if (asks_selection) {
        reply_value(block, abi::kind_integer_text, std::to_string(lines.selected()));
    } else if (is("Select")) {
        lines.select(number_in(words.rest()));
    } else if (is("Recupere")) {
        const std::string number = std::to_string(lines.selected());
        reply_value(block, abi::kind_number_and_text, number + '\0' + lines.selected_text());
    } else if (is("Occurrence")) {
        reply_value(block, abi::kind_integer_text, std::to_string(lines.count()));
    } else if (is("Cherche")) {
        // A final ",0" asks for the line that begins with the text rather
        // than the line equal to it.
        std::string_view wanted = words.rest();
        const bool beginning = wanted.ends_with(",0");
        if (beginning) wanted.remove_suffix(2);
        reply_value(block, abi::kind_integer_text, std::to_string(lines.find(wanted, beginning)));
    } else {
        unknown("Liste," + std::string(arguments));
    }
}

void CommandInterpreter::load_library(std::string_view file_name) {
    std::ifstream file{std::string(file_name), std::ios::binary};
    std::vector<std::string> problems;
    if (!file) {
        settings_ = RuntimeSettings();
        problems.push_back(std::string(file_name) + " cannot be read: the default settings are taken");
    } else {
        std::ostringstream text;
        text << file.rdbuf();
        settings_ = RuntimeSettings::read(text.str(), problems);
    }
    log_.set_path(settings_.log_file());
    for (const std::string& problem : problems) log_.write(problem);
    // The jobs an earlier run left are delivered with these settings; the
    // spool of earlier settings stops first, so that one spool alone works
    // on the folder.
    spool_.reset();
    spool();
}

void CommandInterpreter::unknown(std::string_view command) { log_.write_once("unknown command " + loggable(command)); }

// The window asks as it opens; the server reads the answer from the file.
void CommandInterpreter::ask_client_confirmation() {
    refresh();
    std::string_view key = front_end_.take_key();
    if (key.empty()) key = wait_for_answer();
    if (key != key_escape) return;
    std::FILE* file = std::fopen(cancel_file_name, "wb");
    if (file == nullptr || std::fclose(file) != 0) {
        log_.write(std::string("the customer's cancel could not be written as ") + cancel_file_name);
    }
}

void CommandInterpreter::write_print_job(OpenWindow& window) {
    const WindowDefinition& printer = *window.printer();
    PrintJob& job = window.job;
    job.window = window.name;
    job.system_printer = printer.kind == WindowKind::system_printer;
    job.printer = job.system_printer ? window.field("Nom_Imp") : std::string(printer.port);

    const std::string name = job.printer;
    const SpoolReceipt receipt = spool().add(std::move(job));
    activity_ = local_time_text(false) + " " + receipt.job + " sent to " + name;
    // Held in memory only, the job is lost if the server stops before its
    // printer takes it.
    if (!receipt.kept) activity_ += ", NOT kept on disk: see " + settings_.log_file();
}

PrintSpool& CommandInterpreter::spool() {
    if (spool_ == nullptr) spool_ = std::make_unique<PrintSpool>(std::string(spool_folder_name), settings_, log_);
    return *spool_;
}

OpenWindow* CommandInterpreter::window_for(std::string_view field) {
    const auto holds = [field](const OpenWindow& w) { return w.holds_field(field) || w.lists.contains(field); };
    const auto holder = std::find_if(windows_.rbegin(), windows_.rend(), holds);
    if (holder != windows_.rend()) return &*holder;
    return windows_.empty() ? nullptr : &windows_.back();
}

// Where nobody sees the message boxes and the network-loss window (a
// service), the log tells when each opened, with its text, and closed.
void CommandInterpreter::log_dialog_change(const std::optional<DialogView>& dialog) {
    if (shown_dialog_ && (!dialog || dialog->window != shown_dialog_->window)) {
        log_.write(shown_dialog_->window + " closed");
    }
    if (dialog) log_.write(dialog->window + " shown, nobody at this station: " + loggable(dialog->text));
}

void CommandInterpreter::refresh() {
    StatusView status;
    status.title = settings_.title();
    status.activity = activity_;
    if (spool_ != nullptr) {
        if (std::string trouble = spool_->trouble(); !trouble.empty()) status.activity = std::move(trouble);
    }
    status.message = message_;
    const auto desktop = std::find_if(windows_.rbegin(), windows_.rend(), [](const OpenWindow& w) {
        return w.definition != nullptr && w.definition->kind == WindowKind::status;
    });
    if (desktop != windows_.rend()) {
        status.shown = true;
        status.version = desktop->field("VERSION");
        status.connected = desktop->field("CONNECTE");
    }
    if (status != shown_status_) front_end_.show_status(shown_status_ = status);

    std::optional<DialogView> dialog;
    const auto top_dialog = std::find_if(windows_.rbegin(), windows_.rend(), is_dialog);
    if (top_dialog != windows_.rend()) {
        const WindowDefinition& definition = *top_dialog->definition;
        const std::string text = definition.text_field.empty() ? std::string(definition.own_text)
                                                                : top_dialog->field(definition.text_field);
        dialog = DialogView{top_dialog->name, settings_.title(), text, std::string(definition.validate_label),
                            std::string(definition.escape_label)};
    }
    if (dialog != shown_dialog_) {
        if (!front_end_.attended()) log_dialog_change(dialog);
        shown_dialog_ = dialog;
        front_end_.show_dialog(dialog ? &*dialog : nullptr);
    }

    if (busy_ != shown_busy_) front_end_.show_busy(shown_busy_ = busy_);
}

}  // namespace pocket::runtime
