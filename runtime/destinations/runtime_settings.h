// The installation's settings of the window runtime, read from the window
// library file POCKET.WDL when the server loads it ("Bibli,Disque,...").
// The file is a small INI text; an empty or missing file means the defaults.
//
//   [Runtime]
//   Log=pocket-runtime.log        the runtime's own log, in the server's folder
//   Title=Pocket server           the status window's title
//   CodePage=1252                 the Windows code page of the server's texts
//
//   [Printers]                    a system printer's jobs, by the printer's
//   Receipt=Receipts              name, go to a destination; * for any other;
//   *=Spool                       D and DEFAULT name the default printer
//
//   [Ports]                       a port's jobs (LPT1, LPT2, COM1 to COM4)
//   COM1=Kitchen
//
//   [Destination Receipts]        a destination: its type and that type's keys
//   Type=spool                    (destination_types.h lists the types)
//   Folder=Spool\Receipts
//
//   [Spool]                       how long the print spool waits and keeps
//   RetryFirst=1                  seconds before a printer is tried again,
//   RetryLongest=30               doubled after each failure up to this;
//   ReportAfter=30                a job undelivered this long is reported;
//   KeepDelivered=7               days a delivered job is kept in Spool/done
//
// The destination "Spool" (type spool, folder Spool) always exists; it takes
// every job no line names elsewhere. Section and key names, printer names and
// destination names match without regard to case. A line starting with ";"
// or "#" is a comment. A destination the text describes wrongly (a type
// misspelt, a route to no destination, a printer with no address) prints
// nothing rather than elsewhere: its jobs wait, and the status line names the
// line to mend.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pocket::runtime {

// Names that match without regard to the case of A to Z.
struct FoldedLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
bool equal_fold_case(std::string_view a, std::string_view b);

// A path written in POCKET.WDL. On Windows its text is in the system's ANSI
// code page, as Notepad saves it there ("Reçus" holds one byte for ç).
std::filesystem::path path_of_setting(const std::string& text);

// One "key=value" line of an INI text, under its section.
struct IniEntry {
    std::string section;
    std::string key;
    std::string value;
    int line = 0;
};

struct IniText {
    std::vector<IniEntry> entries;
    std::vector<int> unreadable_lines;  // neither a section, a key=value nor a comment
};

// Names and values are trimmed of blanks; a value may hold "=" and ";".
IniText parse_ini(std::string_view text);

// A destination: its type, and the keys of its section with the type's
// defaults filled in. A key named Folder is a folder, relative to the
// server's folder or absolute, with "/" separating.
struct Destination {
    std::string name;
    std::string type;
    std::map<std::string, std::string, FoldedLess> keys;
    // Why it cannot print as POCKET.WDL describes it ("POCKET.WDL line 7:
    // unknown destination type "escops" ..."); "" when it can.
    std::string problem;
    // The Windows code page of the texts it is given (1250, 1252, ...).
    int code_page = 1252;

    // The key's value; "" when neither the section nor the type gives one.
    std::string setting(std::string_view key) const;
};

struct SpoolSettings {
    std::chrono::milliseconds retry_first{1000};
    std::chrono::milliseconds retry_longest{30000};
    std::chrono::milliseconds report_after{30000};
    std::chrono::hours keep_delivered{7 * 24};
};

inline constexpr std::string_view default_destination_name = "Spool";
inline constexpr std::string_view any_other_name = "*";

class RuntimeSettings {
public:
    RuntimeSettings();

    // Reads a settings text; `problems` receives one line per setting that is
    // not understood, which then keeps its default.
    static RuntimeSettings read(std::string_view text, std::vector<std::string>& problems);

    const std::string& log_file() const { return log_file_; }
    const std::string& title() const { return title_; }
    // The Windows code page the server's texts are written in: the
    // system's ANSI code page on Windows, 1252 elsewhere, unless CodePage
    // says otherwise.
    int code_page() const { return code_page_; }
    // Where the jobs of a system printer (its name in the print window) and
    // of a port (LPT1 ... COM4) go. "D" and "DEFAULT" are both the default
    // printer: receipts name it one way and kitchen orders the other.
    const Destination& destination_for_printer(std::string_view printer) const;
    const Destination& destination_for_port(std::string_view port) const;
    const SpoolSettings& spool() const { return spool_; }

private:
    struct Route {
        std::string destination;
        int line = 0;
    };
    using Routes = std::map<std::string, Route, FoldedLess>;
    const Destination& route(const Routes& routes, std::string_view name) const;
    void read_route(const IniEntry& entry, std::vector<std::string>& problems);

    std::string log_file_ = "pocket-runtime.log";
    std::string title_ = "Pocket server";
    int code_page_;
    Routes printers_;
    Routes ports_;
    std::map<std::string, Destination, FoldedLess> destinations_;
    SpoolSettings spool_;
};

}  // namespace pocket::runtime
