// The command interpreter of pocket-runtime, one for every front end: it
// holds the open windows with their fields and lists, carries out each
// window command of the server, writes its reply into the exchange block, and
// tells the front end what the operator should see.
//
// Fields, lists and procedures belong to the topmost open window that holds
// them, so that a window left open above the status window (a second port of
// one printer) never takes the status lines. A print window's job goes to the
// print spool when the window closes, which keeps it and delivers it while
// the server goes on. A command the runtime does not know gets no reply and
// a line in the runtime's log; nothing the server sends can stop the runtime.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "destinations/runtime_settings.h"
#include "interpreter/front_end.h"
#include "interpreter/open_window.h"
#include "spool/print_spool.h"
#include "spool/runtime_log.h"

namespace pocket::runtime {

// The file a client confirmation leaves in the server's folder when the
// operator cancels it.
inline constexpr const char* cancel_file_name = "Cancel.cli";

class CommandInterpreter {
public:
    explicit CommandInterpreter(FrontEnd& front_end) : front_end_(front_end) {}
    // Closes what is still open: no print job is left unwritten.
    ~CommandInterpreter();
    CommandInterpreter(const CommandInterpreter&) = delete;
    CommandInterpreter& operator=(const CommandInterpreter&) = delete;

    // Carries out one command; the block holds no earlier reply.
    void carry_out(std::string_view command, char* block);

private:
    void open(std::string_view file_name);
    void close_top();
    void merge(std::string_view file_name);
    void bring_to_top(std::string_view name);
    void show_value(std::string_view assignment);
    void screen(std::string_view arguments, char* block);
    void input(bool blocking, char* block);
    void run_procedure(std::string_view reference);
    void list(std::string_view arguments, char* block);
    void load_library(std::string_view file_name);
    void unknown(std::string_view command);

    void ask_client_confirmation();
    // The front end's answer to a message box, logged when nobody gave it.
    std::string_view wait_for_answer();
    void log_dialog_change(const std::optional<DialogView>& dialog);
    void write_print_job(OpenWindow& window);
    // Started when the window library loads, with its settings.
    PrintSpool& spool();
    // The topmost window holding the field or list, else the top window
    // (nullptr when none is open).
    OpenWindow* window_for(std::string_view field);
    // Tells the front end what changed.
    void refresh();

    FrontEnd& front_end_;
    RuntimeSettings settings_;
    RuntimeLog log_;
    std::unique_ptr<PrintSpool> spool_;  // after the log, which it writes to
    std::vector<OpenWindow> windows_;  // the top window last
    std::string message_;
    std::string activity_;
    bool busy_ = false;

    StatusView shown_status_;
    std::optional<DialogView> shown_dialog_;
    bool shown_busy_ = false;
};

}  // namespace pocket::runtime
