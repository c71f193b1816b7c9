#include "destinations/windows_printer.h"

#include <winspool.h>

#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "destinations/job_page.h"
#include "destinations/windows_error.h"

namespace pocket::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// The printer's own fixed-pitch font, for the lines without a font of their own.
constexpr const char* printer_face = "Courier New";
// How often a job in Windows' queue is looked at.
constexpr std::chrono::milliseconds queue_look{250};

bool is_default_name(const std::string& printer) {
    return printer.empty() || ::lstrcmpiA(printer.c_str(), "D") == 0 || ::lstrcmpiA(printer.c_str(), "DEFAULT") == 0;
}

bool chosen(HGDIOBJ previous) { return previous != nullptr && previous != HGDI_ERROR; }

// One document on a printer: its device context, the fonts made for it, and
// whether the spooler holds a document that must be ended or withdrawn.
class PrinterDocument {
public:
    PrinterDocument(HDC printer, SpoolerCalls& calls, int code_page)
        : printer_(printer), calls_(calls), code_page_(code_page) {}
    // A font still chosen in a device context cannot be deleted: the
    // context's own font is chosen again first.
    ~PrinterDocument() {
        if (started_) ::AbortDoc(printer_);
        if (chosen(original_font_)) calls_.select_object(printer_, original_font_);
        for (const auto& [look, font] : fonts_) calls_.delete_object(font);
        ::DeleteDC(printer_);
    }
    PrinterDocument(const PrinterDocument&) = delete;
    PrinterDocument& operator=(const PrinterDocument&) = delete;

    // Each step answers an empty text when it worked, or what failed.
    std::string start(const std::string& title) {
        DOCINFOA document{};
        document.cbSize = sizeof document;
        document.lpszDocName = title.c_str();
        const int job = ::StartDocA(printer_, &document);
        if (job <= 0) return failure("the spooler refused the document");
        job_ = static_cast<DWORD>(job);
        started_ = true;
        return new_page();
    }
    std::string print(const PageLine& line);
    std::string end() {
        if (::EndPage(printer_) <= 0) return failure("the page could not be ended");
        started_ = false;
        if (::EndDoc(printer_) <= 0) {
            started_ = true;
            return failure("the document could not be ended");
        }
        return {};
    }
    // The job's number in the spooler's queue.
    DWORD job() const { return job_; }

private:
    static std::string failure(const char* what) { return std::string(what) + ": " + windows_error(::GetLastError()); }
    std::string new_page() {
        if (::StartPage(printer_) <= 0) return failure("the printer refused a page");
        top_ = 0;
        return {};
    }
    std::string choose(HFONT font) {
        const HGDIOBJ previous = calls_.select_object(printer_, font);
        if (!chosen(previous)) return failure("the font could not be chosen");
        if (original_font_ == nullptr) original_font_ = previous;
        return {};
    }
    HFONT font_for(const LineLook& look);

    HDC printer_;
    SpoolerCalls& calls_;
    const int code_page_;
    bool started_ = false;
    DWORD job_ = 0;
    int top_ = 0;
    HGDIOBJ original_font_ = nullptr;
    std::vector<std::pair<LineLook, HFONT>> fonts_;
};

HFONT PrinterDocument::font_for(const LineLook& look) {
    for (const auto& [made, font] : fonts_) {
        if (made == look) return font;
    }
    LOGFONTA description{};
    description.lfHeight = -static_cast<LONG>(std::lround(look.points * ::GetDeviceCaps(printer_, LOGPIXELSY) / 72));
    description.lfWeight = look.bold ? FW_BOLD : FW_NORMAL;
    description.lfItalic = look.italic;
    description.lfUnderline = look.underline;
    // The face decides, whatever its character set: a printer's own device
    // fonts (a "control" font that opens the cash drawer) are found by name.
    description.lfCharSet = DEFAULT_CHARSET;
    description.lfPitchAndFamily = look.face.empty() ? FIXED_PITCH | FF_MODERN : DEFAULT_PITCH;
    ::lstrcpynA(description.lfFaceName, look.face.empty() ? printer_face : look.face.c_str(), LF_FACESIZE);
    HFONT font = ::CreateFontIndirectA(&description);
    if (font != nullptr && look.width_scale != 1) {
        // Condensed and expanded print: the characters' natural width,
        // narrowed or widened, measured with the natural font chosen for a
        // moment.
        TEXTMETRICA natural{};
        const HGDIOBJ previous = calls_.select_object(printer_, font);
        const bool measured = chosen(previous) && ::GetTextMetricsA(printer_, &natural);
        if (chosen(previous)) calls_.select_object(printer_, previous);
        calls_.delete_object(font);
        font = nullptr;
        if (measured) {
            description.lfWidth = static_cast<LONG>(std::lround(natural.tmAveCharWidth * look.width_scale));
            font = ::CreateFontIndirectA(&description);
        }
    }
    if (font != nullptr) fonts_.emplace_back(look, font);
    return font;
}

std::string PrinterDocument::print(const PageLine& line) {
    const HFONT font = font_for(line.look);
    if (font == nullptr) return failure("the font could not be made");
    if (std::string failed = choose(font); !failed.empty()) return failed;
    TEXTMETRICW metrics{};
    if (!::GetTextMetricsW(printer_, &metrics)) return failure("the font could not be measured");
    const int height = metrics.tmHeight + metrics.tmExternalLeading;
    if (top_ > 0 && top_ + height > ::GetDeviceCaps(printer_, VERTRES)) {
        if (::EndPage(printer_) <= 0) return failure("the page could not be ended");
        if (std::string failed = new_page(); !failed.empty()) return failed;
        // A new page may start with the device context as it was made.
        if (std::string failed = choose(font); !failed.empty()) return failed;
    }
    if (::SetTextColor(printer_, RGB(line.look.red, line.look.green, line.look.blue)) == CLR_INVALID) {
        return failure("the colour could not be chosen");
    }
    if (::SetBkMode(printer_, TRANSPARENT) == 0) return failure("the background could not be set");
    const std::wstring text = windows_text(line.text, code_page_);
    if (!text.empty() && !::TextOutW(printer_, 0, top_, text.c_str(), static_cast<int>(text.size()))) {
        return failure("the line could not be printed");
    }
    top_ += height;
    return {};
}

bool default_printer(std::string& name) {
    DWORD size = 0;
    ::GetDefaultPrinterA(nullptr, &size);
    if (size == 0) return false;
    std::string buffer(size, '\0');
    if (!::GetDefaultPrinterA(buffer.data(), &size)) return false;
    name = buffer.c_str();
    return true;
}

bool same_text(const std::string& a, const char* b) { return ::lstrcmpiA(a.c_str(), b) == 0; }

// A printer that would not print the job now, or would keep it in Windows'
// queue out of the server's sight, or would ask someone at the PC for a file
// name on the spool's thread: "" when none of these.
std::string refusal_of(const PrinterInfo& printer) {
    if (same_text(printer.port, "FILE:") || same_text(printer.port, "PORTPROMPT:") ||
        same_text(printer.port, "XPSPort:") || same_text(printer.driver, "Microsoft Print To PDF") ||
        same_text(printer.driver, "Microsoft XPS Document Writer")) {
        return "asks for a file name to print into (port " + printer.port +
               "): name a printer with paper in POCKET.WDL";
    }
    if (printer.status & PRINTER_STATUS_PAUSED) return "is paused";
    if (printer.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) return "is set to be used offline";
    return {};
}

// What keeps a job from printing, from its status and its printer's; "" when
// nothing does.
std::string trouble_of(DWORD job, const PrinterInfo& printer) {
    struct Bit {
        DWORD bit;
        const char* trouble;
    };
    static constexpr Bit job_bits[] = {
        {JOB_STATUS_PAPEROUT, "is out of paper"},      {JOB_STATUS_OFFLINE, "is offline"},
        {JOB_STATUS_ERROR, "is in error"},            {JOB_STATUS_USER_INTERVENTION, "waits for someone at it"},
        {JOB_STATUS_BLOCKED_DEVQ, "cannot print it"}, {JOB_STATUS_PAUSED, "holds it paused"},
        {JOB_STATUS_DELETING, "had it deleted"},      {JOB_STATUS_DELETED, "had it deleted"},
    };
    static constexpr Bit printer_bits[] = {
        {PRINTER_STATUS_PAPER_OUT, "is out of paper"}, {PRINTER_STATUS_PAPER_JAM, "has a paper jam"},
        {PRINTER_STATUS_DOOR_OPEN, "has its door open"}, {PRINTER_STATUS_OFFLINE, "is offline"},
        {PRINTER_STATUS_NOT_AVAILABLE, "is not available"}, {PRINTER_STATUS_ERROR, "is in error"},
        {PRINTER_STATUS_USER_INTERVENTION, "waits for someone at it"}, {PRINTER_STATUS_PAUSED, "is paused"},
    };
    for (const Bit& bit : job_bits) {
        if (job & bit.bit) return bit.trouble;
    }
    for (const Bit& bit : printer_bits) {
        if (printer.status & bit.bit) return bit.trouble;
    }
    if (printer.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) return "is set to be used offline";
    return {};
}

// After EndDoc the job is Windows' until it has printed: followed in the
// queue so that a printer that fails with it keeps it in our spool.
DeliveryResult follow_in_queue(SpoolerCalls& calls, const std::string& printer, DWORD job, std::stop_token stop,
                               std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
        const std::optional<DWORD> status = calls.job_status(printer, job);
        // Gone from the queue: printed, as a queue that keeps no printed job
        // shows it.
        if (!status || (*status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) != 0) return {true, {}};
        PrinterInfo info;
        calls.printer_info(printer, info);
        std::string trouble = trouble_of(*status, info);
        if (trouble.empty() && stop.stop_requested()) {
            trouble = "stopped while Windows printed it";
        } else if (trouble.empty() && Clock::now() >= until) {
            trouble = "has not printed it in " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " seconds";
        }
        if (!trouble.empty()) {
            // Printed again whole later: withdrawn now, it never prints twice.
            calls.cancel_job(printer, job);
            return {false, "the printer " + printer + " " + trouble};
        }
        std::this_thread::sleep_for(queue_look);
    }
}

class PrinterHandle {
public:
    explicit PrinterHandle(const std::string& name) {
        if (!::OpenPrinterA(const_cast<char*>(name.c_str()), &handle_, nullptr)) handle_ = nullptr;
    }
    ~PrinterHandle() {
        if (handle_ != nullptr) ::ClosePrinter(handle_);
    }
    PrinterHandle(const PrinterHandle&) = delete;
    PrinterHandle& operator=(const PrinterHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace

bool SpoolerCalls::printer_info(const std::string& printer, PrinterInfo& info) {
    const PrinterHandle handle(printer);
    if (handle.get() == nullptr) return false;
    DWORD needed = 0;
    ::GetPrinterA(handle.get(), 2, nullptr, 0, &needed);
    std::vector<BYTE> details(needed);
    if (needed == 0 || !::GetPrinterA(handle.get(), 2, details.data(), needed, &needed)) return false;
    const auto* state = reinterpret_cast<const PRINTER_INFO_2A*>(details.data());
    info.status = state->Status;
    info.attributes = state->Attributes;
    info.port = state->pPortName != nullptr ? state->pPortName : "";
    info.driver = state->pDriverName != nullptr ? state->pDriverName : "";
    return true;
}

std::optional<DWORD> SpoolerCalls::job_status(const std::string& printer, DWORD job) {
    const PrinterHandle handle(printer);
    if (handle.get() == nullptr) return std::nullopt;
    DWORD needed = 0;
    ::GetJobA(handle.get(), job, 1, nullptr, 0, &needed);
    std::vector<BYTE> details(needed);
    if (needed == 0 || !::GetJobA(handle.get(), job, 1, details.data(), needed, &needed)) return std::nullopt;
    return reinterpret_cast<const JOB_INFO_1A*>(details.data())->Status;
}

void SpoolerCalls::cancel_job(const std::string& printer, DWORD job) {
    const PrinterHandle handle(printer);
    if (handle.get() != nullptr) ::SetJobA(handle.get(), job, 0, nullptr, JOB_CONTROL_DELETE);
}

std::wstring windows_text(std::string_view text, int code_page) {
    if (text.empty()) return {};
    std::wstring wide(text.size(), L'\0');
    const int length = ::MultiByteToWideChar(static_cast<UINT>(code_page), 0, text.data(), static_cast<int>(text.size()),
                                             wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(std::max(length, 0)));
    return wide;
}

DeliveryResult print_job_on_windows_printer(const PrintJob& job, const std::string& printer, int code_page,
                                            std::stop_token stop, SpoolerCalls& calls,
                                            std::chrono::milliseconds queue_limit) {
    std::string name = printer;
    if (is_default_name(printer) && !default_printer(name)) {
        return {false, "Windows has no default printer: " + windows_error(::GetLastError())};
    }
    const std::vector<PageLine> lines = page_lines(job);
    // Nothing to put on paper: no page is fed for it.
    if (lines.empty()) return {true, {}};

    PrinterInfo info;
    if (!calls.printer_info(name, info)) {
        return {false, "Windows cannot open the printer " + name + ": " + windows_error(::GetLastError())};
    }
    if (const std::string refusal = refusal_of(info); !refusal.empty()) {
        return {false, "the printer " + name + " " + refusal};
    }
    const HDC device = ::CreateDCA("WINSPOOL", name.c_str(), nullptr, nullptr);
    if (device == nullptr) {
        return {false, "Windows cannot open the printer " + name + ": " + windows_error(::GetLastError())};
    }
    PrinterDocument document(device, calls, code_page);
    std::string failed = document.start(job_title(job));
    for (std::size_t line = 0; failed.empty() && line < lines.size(); ++line) failed = document.print(lines[line]);
    if (failed.empty()) failed = document.end();
    if (!failed.empty()) return {false, "printing on " + name + ": " + failed};
    return follow_in_queue(calls, name, document.job(), stop, queue_limit);
}

}  // namespace pocket::runtime
