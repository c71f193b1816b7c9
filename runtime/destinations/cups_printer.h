// Printing a job through CUPS, the print system of a Linux or macOS machine:
// the job's PDF goes to a CUPS queue, which drives the printer.
#pragma once

#include <string>

#include "destinations/print_job.h"

namespace pocket::runtime {

// Submits the job's PDF (its text in the Windows code page `code_page`) to
// `queue`, or to CUPS's default destination when the queue is empty. It is
// delivered once CUPS has taken it. A CUPS that does not
// answer within seconds, a queue it does not know, one that is stopped or
// refuses jobs: not delivered, with the reason.
DeliveryResult print_job_on_cups(const PrintJob& job, const std::string& queue, int code_page);

}  // namespace pocket::runtime
