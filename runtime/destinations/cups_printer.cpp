#include "destinations/cups_printer.h"

#include <cups/cups.h>

#include <cstring>
#include <memory>
#include <string>

#include "destinations/job_page.h"
#include "destinations/pdf_job.h"

namespace pocket::runtime {
namespace {

// A CUPS that does not answer must not hold the printing thread for long:
// the job waits in the spool for the next try instead.
constexpr int connect_milliseconds = 5000;
constexpr double answer_seconds = 10;

struct ConnectionCloser {
    void operator()(http_t* connection) const { httpClose(connection); }
};
struct MessageDeleter {
    void operator()(ipp_t* message) const { ippDelete(message); }
};
using Answer = std::unique_ptr<ipp_t, MessageDeleter>;

std::string last_error() { return cupsLastErrorString() != nullptr ? cupsLastErrorString() : "no reason given"; }

// Why a request got no answer: the connection's own error, or the wait ran out.
std::string lost_answer(http_t* connection) {
    const int error = httpError(connection);
    return error != 0 ? std::strerror(error) : "no answer within " + std::to_string(int(answer_seconds)) + " seconds";
}

// What CUPS says of a queue, or of its default one when `queue` is empty,
// asked of this server alone: libcups' own look-ups fall back on searching
// the network, and would wait on a CUPS that does not answer.
Answer queue_state(http_t* connection, const std::string& queue) {
    static const char* const wanted[] = {"printer-name", "printer-state", "printer-state-reasons",
                                         "printer-is-accepting-jobs"};
    ipp_t* request = ippNewRequest(queue.empty() ? IPP_OP_CUPS_GET_DEFAULT : IPP_OP_GET_PRINTER_ATTRIBUTES);
    if (!queue.empty()) {
        char uri[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                         "/printers/%s", queue.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    }
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    return Answer(cupsDoRequest(connection, request, "/"));
}

// A stopped queue would hold the job without printing it, out of the
// operator's sight; kept in the spool it shows on the status line.
std::string refusal_of(ipp_t* state) {
    std::string reasons;
    if (ipp_attribute_t* found = ippFindAttribute(state, "printer-state-reasons", IPP_TAG_KEYWORD)) {
        for (int reason = 0; reason < ippGetCount(found); ++reason) {
            reasons += (reason > 0 ? "," : " (") + std::string(ippGetString(found, reason, nullptr));
        }
        reasons += ")";
    }
    ipp_attribute_t* printer = ippFindAttribute(state, "printer-state", IPP_TAG_ENUM);
    if (printer != nullptr && ippGetInteger(printer, 0) == IPP_PSTATE_STOPPED) return "is stopped" + reasons;
    ipp_attribute_t* accepting = ippFindAttribute(state, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    if (accepting != nullptr && !ippGetBoolean(accepting, 0)) return "does not accept jobs" + reasons;
    return {};
}

}  // namespace

DeliveryResult print_job_on_cups(const PrintJob& job, const std::string& queue, int code_page) {
    // Nothing to put on paper: no page is fed for it.
    if (page_lines(job).empty()) return {true, {}};
    std::string pdf;
    DeliveryResult rendered = render_job_pdf(job, code_page, pdf);
    if (!rendered.delivered) return rendered;

    std::unique_ptr<http_t, ConnectionCloser> connection(httpConnect2(
        cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, connect_milliseconds, nullptr));
    if (!connection) return {false, std::string("CUPS does not answer at ") + cupsServer() + ": " + last_error()};
    // Without this, an answer that never comes is waited for without end.
    httpSetTimeout(connection.get(), answer_seconds, [](http_t*, void*) { return 0; }, nullptr);

    const Answer state = queue_state(connection.get(), queue);
    if (!state) return {false, std::string("CUPS did not answer at ") + cupsServer() + ": " + lost_answer(connection.get())};
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
        return {false, queue.empty() ? "CUPS has no default queue" : "CUPS does not know the queue " + queue};
    }
    if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) return {false, "CUPS refused to name the queue: " + last_error()};
    ipp_attribute_t* named = ippFindAttribute(state.get(), "printer-name", IPP_TAG_NAME);
    const std::string name = named != nullptr ? ippGetString(named, 0, nullptr) : queue;
    if (const std::string refusal = refusal_of(state.get()); !refusal.empty()) {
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
