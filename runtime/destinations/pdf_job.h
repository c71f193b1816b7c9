// A print job drawn as a PDF, with its fonts: a preview of the ticket as it
// comes out of the printer, and what CUPS is given to print.
//
// The page is a strip of receipt roll, 80 mm wide and as long as the job, so
// that a ticket is never cut across pages the way a roll printer never cuts
// it; only a job longer than a PDF reader can show on one page goes on to
// further pages. A line wider than the roll widens the page rather than
// losing the end of an order.
#pragma once

#include <string>

#include "destinations/print_job.h"

namespace pocket::runtime {

// The PDF document of a job whose text is in the Windows code page
// `code_page`, in `pdf`.
DeliveryResult render_job_pdf(const PrintJob& job, int code_page, std::string& pdf);

}  // namespace pocket::runtime
