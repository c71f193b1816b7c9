// Printing a job on a Windows printer through the spooler, drawn with GDI in
// the job's fonts, the way the point-of-sale program prints on it.
#pragma once

#include <string>

#include "print_job.h"

namespace pocket::runtime {

// Prints the job on the printer named `printer` as Windows knows it; empty,
// "D" or "DEFAULT" is Windows' default printer. A printer Windows does not
// know, one paused or set to be used offline, or one that fails while the job
// is drawn: not delivered, with the reason, and a document begun is withdrawn
// from the spooler.
DeliveryResult print_job_on_windows_printer(const PrintJob& job, const std::string& printer);

}  // namespace pocket::runtime
