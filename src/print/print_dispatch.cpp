#include "print/print_dispatch.h"

#include <climits>
#include <cstdint>

#include "handheld/intake.h"
#include "handheld/rejected.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "print/kitchen_printing.h"
#include "print/receipt_printing.h"
#include "shared/file_utils.h"
#include "shared/token_lock.h"

namespace pocket {

namespace {

// The parts of a ticket file's name that printing uses: the first, up to the
// first hyphen, and the third, from the second hyphen to a third one or to
// the end of the name (extension included). A missing part is empty.
struct TicketName {
    std::string printer;
    std::string place;
};

TicketName split_ticket_name(const std::string& name) {
    const std::size_t first = name.find('-');
    TicketName parts{name.substr(0, first), ""};
    const std::size_t second = first == std::string::npos ? first : name.find('-', first + 1);
    if (second == std::string::npos) return parts;
    const std::size_t third = name.find('-', second + 1);
    parts.place = name.substr(second + 1, third == std::string::npos ? third : third - second - 1);
    return parts;
}

// The place number: the part's leading digits ("5.TIC" gives 5), 0 without.
int place_number(const std::string& part) {
    std::int64_t number = 0;
    for (std::size_t i = 0; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
        number = number * 10 + (part[i] - '0');
        if (number > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(number);
}

// The kitchen station a first part names: exactly one digit 1 to 6, else 0.
int kitchen_station_of(const std::string& part) {
    return part.size() == 1 && part[0] >= '1' && part[0] <= '0' + kitchen_station_count ? part[0] - '0' : 0;
}

void remove_ticket(const std::string& path) {
    // A file that stays is recognised by its name for the rest of the run
    // and deleted unprinted at its next turn.
    if (FIL_Des(path) == 1) TRACE(BUG, "  %s cannot be deleted", path.c_str());
}

// An order that cannot be printed is kept where an installer finds it,
// rather than deleted unnoticed.
void keep_aside(const HandheldFiles& files, const std::string& path, const std::string& reason) {
    TRACE(BUG, "  %s not printed: %s", path.c_str(), reason.c_str());
    if (!reject_file(path, files.handheld, reason)) TRACE(BUG, "  %s stays in the handheld folder", path.c_str());
}

void dispatch(const HandheldFiles& files, const std::string& name, bool receipt) {
    const std::string path = files.path(name);
    const TicketName parts = split_ticket_name(name);
    const int station = receipt ? 0 : kitchen_station_of(parts.printer);
    TRACE(BUG, "  %s printer=%s place=%s", name.c_str(), parts.printer.c_str(), parts.place.c_str());
    if (!receipt && station == 0) {
        remove_ticket(path);
        return;
    }
    // The processed-files log could not remember such a name, and the
    // ticket could come back to be printed again.
    if (name.size() > name_log_name_limit) {
        keep_aside(files, path, "name too long to be remembered as printed");
        return;
    }
    // Neither read nor recorded as handled before its printer is found: put
    // back once the printer is there, a ticket kept aside prints.
    const PrinterChoice printer = receipt ? find_receipt_printer(parts.printer) : find_kitchen_printer(station);
    if (printer.outcome == PrintOutcome::nothing_to_print) {
        remove_ticket(path);
        return;
    }
    if (printer.outcome == PrintOutcome::no_printer) {
        keep_aside(files, path, receipt ? "receipt printer " + parts.printer + " is not in " + printer_file_name +
                                       " or reaches no printer"
                                 : "the printer of kitchen station " + parts.printer + " is not in " +
                                       printer_file_name + " or reaches no printer");
        return;
    }
    // Read whole before its print job opens, so that a job never prints half
    // a ticket; one another program holds longer than a moment is kept
    // back, and the other orders print meanwhile.
    const FileContent ticket = read_whole_file(path);
    if (ticket.read == FileContent::Read::held) {
        keep_aside(files, path, "another program held it open, or it could not be read whole");
        return;
    }
    if (_Check_Log_Fichier(name) == 0) {
        TRACE(BUG, "  printed before in this run");
        remove_ticket(path);
        return;
    }
    const std::string bytes(ticket.bytes.begin(), ticket.bytes.end());
    if (receipt) {
        _Imprime_Ticket(printer, bytes, place_number(parts.place), receipt_layouts);
    } else {
        _Imprime_Cuisine(printer, bytes, station);
    }
    remove_ticket(path);
}

}  // namespace

void Imprime_Fichier(const HandheldFiles& files, const std::string& pattern) {
    TRACE(BUG, "@@@Imprime_Fichier(%s)", pattern.c_str());
    const bool receipts = equal_fold_case(pattern, "*.TIC");
    if (!receipts && !equal_fold_case(pattern, "*.CUI")) return;
    auto search = find_files(files.path(pattern));
    if (!search) return;

    // The point-of-sale program and the handhelds wait while the batch
    // prints.
    Autorise_Acces2();
    do {
        dispatch(files, search->name(), receipts);
    } while (search->next());
    Init_Jeton2();
}

}  // namespace pocket
