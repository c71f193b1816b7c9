// Printing a job on a Windows printer through the spooler, drawn with GDI in
// the job's fonts, the way the point-of-sale program prints on it.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "destinations/print_job.h"

namespace pocket::runtime {

// What the spooler says of a printer (PRINTER_INFO_2).
struct PrinterInfo {
    DWORD status = 0;      // PRINTER_STATUS_...
    DWORD attributes = 0;  // PRINTER_ATTRIBUTE_...
    std::string port;
    std::string driver;
};

// The calls of Windows through which a job's fonts are handled and the job is
// followed in the spooler's queue. A test overrides some of them to see what
// Windows is asked, or to play a printer that fails.
class SpoolerCalls {
public:
    virtual ~SpoolerCalls() = default;
    virtual HGDIOBJ select_object(HDC device, HGDIOBJ object) { return ::SelectObject(device, object); }
    virtual BOOL delete_object(HGDIOBJ object) { return ::DeleteObject(object); }
    // False when Windows does not know the printer.
    virtual bool printer_info(const std::string& printer, PrinterInfo& info);
    // The job's status bits (JOB_STATUS_...); nullopt once it has left the
    // queue.
    virtual std::optional<DWORD> job_status(const std::string& printer, DWORD job);
    // Withdraws the job from the queue.
    virtual void cancel_job(const std::string& printer, DWORD job);
};

// How long a job may stay in Windows' queue, neither printed nor failed,
// before it is withdrawn and tried again later.
inline constexpr std::chrono::seconds windows_queue_limit{60};

// Prints the job on the printer named `printer` as Windows knows it; empty,
// "D" or "DEFAULT" is Windows' default printer. The text is in the Windows
// code page `code_page`. The job is followed in Windows' queue until it has
// printed: a printer Windows does not know, one paused or set to be used
// offline, one that asks for a file name, one that goes offline, runs out of
// paper or fails while it has the job, or a stop: not delivered, with the
// reason, and the job withdrawn from Windows' queue. It waits in the spool,
// where the status line shows it, not out of sight in Windows' queue.
DeliveryResult print_job_on_windows_printer(const PrintJob& job, const std::string& printer, int code_page,
                                            std::stop_token stop, SpoolerCalls& calls,
                                            std::chrono::milliseconds queue_limit = windows_queue_limit);

// The job's text as GDI draws it: from the Windows code page it is written in.
std::wstring windows_text(std::string_view text, int code_page);

}  // namespace pocket::runtime
