#include "cups_printer.h"

#include <cups/cups.h>

#include <memory>
#include <string_view>

#include "job_page.h"
#include "pdf_job.h"

namespace pocket::runtime {
namespace {

// A CUPS that does not answer must not hold the printing thread for long:
// the job waits in the spool for the next try instead.
constexpr int connect_milliseconds = 5000;
constexpr double answer_seconds = 10;

struct ConnectionCloser {
    void operator()(http_t* connection) const { httpClose(connection); }
};
struct DestinationFreer {
    void operator()(cups_dest_t* destination) const { cupsFreeDests(1, destination); }
};

std::string last_error() { return cupsLastErrorString() != nullptr ? cupsLastErrorString() : "no reason given"; }

// A stopped queue would hold the job without printing it, out of the
// operator's sight; kept in the spool it shows on the status line.
std::string refusal_of(const cups_dest_t& destination) {
    const char* state = cupsGetOption("printer-state", destination.num_options, destination.options);
    const char* accepting = cupsGetOption("printer-is-accepting-jobs", destination.num_options, destination.options);
    const char* reasons = cupsGetOption("printer-state-reasons", destination.num_options, destination.options);
    const std::string why = reasons != nullptr ? std::string(" (") + reasons + ")" : std::string();
    if (state != nullptr && std::string_view(state) == "5") return "is stopped" + why;
    if (accepting != nullptr && std::string_view(accepting) == "false") return "does not accept jobs" + why;
    return {};
}

}  // namespace

DeliveryResult print_job_on_cups(const PrintJob& job, const std::string& queue) {
    // Nothing to put on paper: no page is fed for it.
    if (page_lines(job).empty()) return {true, {}};
    std::string pdf;
    DeliveryResult rendered = render_job_pdf(job, pdf);
    if (!rendered.delivered) return rendered;

    std::unique_ptr<http_t, ConnectionCloser> connection(httpConnect2(
        cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, connect_milliseconds, nullptr));
    if (!connection) return {false, std::string("CUPS does not answer at ") + cupsServer() + ": " + last_error()};
    httpSetTimeout(connection.get(), answer_seconds, [](http_t*, void*) { return 0; }, nullptr);

    std::unique_ptr<cups_dest_t, DestinationFreer> destination(
        cupsGetNamedDest(connection.get(), queue.empty() ? nullptr : queue.c_str(), nullptr));
    if (!destination) {
        return {false, queue.empty() ? "CUPS has no default queue: " + last_error()
                                     : "CUPS does not know the queue " + queue + ": " + last_error()};
    }
    const std::string name = destination->name;
    if (const std::string refusal = refusal_of(*destination); !refusal.empty()) {
        return {false, "the CUPS queue " + name + " " + refusal};
    }

    const std::string title = job_title(job);
    const int job_id = cupsCreateJob(connection.get(), name.c_str(), title.c_str(), 0, nullptr);
    if (job_id == 0) return {false, "the CUPS queue " + name + " refused the job: " + last_error()};
    const bool sent =
        cupsStartDocument(connection.get(), name.c_str(), job_id, title.c_str(), CUPS_FORMAT_PDF, 1) ==
            HTTP_STATUS_CONTINUE &&
        cupsWriteRequestData(connection.get(), pdf.data(), pdf.size()) == HTTP_STATUS_CONTINUE &&
        cupsFinishDocument(connection.get(), name.c_str()) <= IPP_STATUS_OK_CONFLICTING;
    if (!sent) {
        // The job is tried again whole; a half one left in the queue would
        // print as a torn ticket.
        const std::string reason = last_error();
        cupsCancelJob2(connection.get(), name.c_str(), job_id, 0);
        return {false, "could not send the job to the CUPS queue " + name + ": " + reason};
    }
    return {true, {}};
}

}  // namespace pocket::runtime
