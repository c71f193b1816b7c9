// ESC/POS, the command language of receipt and kitchen printers: a print job
// as the bytes such a printer takes on its port, and a network printer that
// says when it has taken a job and why it cannot print.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "destinations/print_job.h"

namespace pocket::runtime {

// A system-printer job with its fonts: initialise, the printer's code page,
// each line in its font's emphasis, underline, narrow face and size, then
// feed and cut. A port job is the bytes the server sent, as they are.
// `code_page` is the Windows code page of the job's text: a Czech
// installation's (1250) prints in code page 852, any other in 858.
std::string escpos_bytes(const PrintJob& job, int code_page = 1252);

// Text of a Windows code page (1250 or 1252) in the printer's code page for
// it (852 or 858). Characters the printer's code page lacks become their
// nearest plain letter or sign, or "?".
std::string printer_text(std::string_view text, int code_page);

// How long a printer on the network is given.
struct NetworkLimits {
    // To answer a status request, when it is not known yet whether it does.
    std::chrono::milliseconds first_answer{1000};
    // To show it has taken the whole job, however many other bytes it sends
    // meanwhile: by answering a status request sent after the job, or, when
    // it answers none, by closing the connection after the last byte.
    std::chrono::milliseconds whole_job{10000};
};

// Sends a job to an ESC/POS printer on the network; delivered only once the
// printer has taken it. A printer that answers the real-time status request
// (DLE EOT) and reports paper out, its cover open or itself offline is sent
// nothing: not delivered, with that cause; so is one that answered before
// and has fallen silent. `answers_status` remembers from one job to the
// next whether the printer answers: unknown (nullopt) at first, true for the
// rest of the run once it has.
DeliveryResult send_to_escpos_printer(const std::string& host, const std::string& port, std::string_view bytes,
                                      std::optional<bool>& answers_status, std::stop_token stop,
                                      const NetworkLimits& limits = {});

}  // namespace pocket::runtime
