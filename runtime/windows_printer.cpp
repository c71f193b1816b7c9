#include "windows_printer.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winspool.h>

#include <cmath>
#include <utility>
#include <vector>

#include "ansi_text.h"
#include "job_page.h"
#include "windows_error.h"

namespace pocket::runtime {
namespace {

// The printer's own fixed-pitch font, for the lines without a font of their own.
constexpr const char* printer_face = "Courier New";

bool is_default_name(const std::string& printer) {
    return printer.empty() || ::lstrcmpiA(printer.c_str(), "D") == 0 || ::lstrcmpiA(printer.c_str(), "DEFAULT") == 0;
}

std::wstring utf16_from_1252(const std::string& text) {
    std::wstring utf16;
    for (const char c : text) utf16 += static_cast<wchar_t>(unicode_of_ansi(static_cast<unsigned char>(c)));
    return utf16;
}

// One document on a printer: its device context, the fonts made for it, and
// whether the spooler holds a document that must be ended or withdrawn.
class PrinterDocument {
public:
    explicit PrinterDocument(HDC printer) : printer_(printer) {}
    ~PrinterDocument() {
        if (started_) ::AbortDoc(printer_);
        ::DeleteDC(printer_);
        for (const auto& [look, font] : fonts_) ::DeleteObject(font);
    }
    PrinterDocument(const PrinterDocument&) = delete;
    PrinterDocument& operator=(const PrinterDocument&) = delete;

    // Each step answers an empty text when it worked, or what failed.
    std::string start(const std::string& title) {
        DOCINFOA document{};
        document.cbSize = sizeof document;
        document.lpszDocName = title.c_str();
        if (::StartDocA(printer_, &document) <= 0) return failure("the spooler refused the document");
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

private:
    static std::string failure(const char* what) { return std::string(what) + ": " + windows_error(::GetLastError()); }
    std::string new_page() {
        if (::StartPage(printer_) <= 0) return failure("the printer refused a page");
        top_ = 0;
        return {};
    }
    HFONT font_for(const LineLook& look);

    HDC printer_;
    bool started_ = false;
    int top_ = 0;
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
        // Condensed and expanded print: the characters' natural width, narrowed or widened.
        TEXTMETRICA natural{};
        const HGDIOBJ selected = ::SelectObject(printer_, font);
        const bool measured = selected != nullptr && selected != HGDI_ERROR && ::GetTextMetricsA(printer_, &natural);
        ::DeleteObject(font);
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
    const HGDIOBJ selected = ::SelectObject(printer_, font);
    if (selected == nullptr || selected == HGDI_ERROR) return failure("the font could not be chosen");
    TEXTMETRICW metrics{};
    if (!::GetTextMetricsW(printer_, &metrics)) return failure("the font could not be measured");
    const int height = metrics.tmHeight + metrics.tmExternalLeading;
    if (top_ > 0 && top_ + height > ::GetDeviceCaps(printer_, VERTRES)) {
        if (::EndPage(printer_) <= 0) return failure("the page could not be ended");
        if (std::string failed = new_page(); !failed.empty()) return failed;
        // A new page may start with the device context as it was made.
        const HGDIOBJ again = ::SelectObject(printer_, font);
        if (again == nullptr || again == HGDI_ERROR) return failure("the font could not be chosen");
    }
    if (::SetTextColor(printer_, RGB(line.look.red, line.look.green, line.look.blue)) == CLR_INVALID) {
        return failure("the colour could not be chosen");
    }
    if (::SetBkMode(printer_, TRANSPARENT) == 0) return failure("the background could not be set");
    const std::wstring text = utf16_from_1252(line.text);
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

// A paused printer, or one set to be used offline, would keep the job in
// Windows' queue out of the server's sight; kept in the spool, it shows on
// the status line until the printer takes it.
std::string refusal_of(const std::string& name) {
    HANDLE printer = nullptr;
    if (!::OpenPrinterA(const_cast<char*>(name.c_str()), &printer, nullptr)) return {};
    DWORD needed = 0;
    ::GetPrinterA(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> details(needed);
    std::string refusal;
    if (needed > 0 && ::GetPrinterA(printer, 2, details.data(), needed, &needed)) {
        const auto* state = reinterpret_cast<const PRINTER_INFO_2A*>(details.data());
        if (state->Status & PRINTER_STATUS_PAUSED) {
            refusal = "is paused";
        } else if (state->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) {
            refusal = "is set to be used offline";
        }
    }
    ::ClosePrinter(printer);
    return refusal;
}

}  // namespace

DeliveryResult print_job_on_windows_printer(const PrintJob& job, const std::string& printer) {
    std::string name = printer;
    if (is_default_name(printer) && !default_printer(name)) {
        return {false, "Windows has no default printer: " + windows_error(::GetLastError())};
    }
    const std::vector<PageLine> lines = page_lines(job);
    // Nothing to put on paper: no page is fed for it.
    if (lines.empty()) return {true, {}};

    const HDC device = ::CreateDCA("WINSPOOL", name.c_str(), nullptr, nullptr);
    if (device == nullptr) {
        return {false, "Windows cannot open the printer " + name + ": " + windows_error(::GetLastError())};
    }
    PrinterDocument document(device);
    if (const std::string refusal = refusal_of(name); !refusal.empty()) {
        return {false, "the printer " + name + " " + refusal};
    }
    std::string failed = document.start(job_title(job));
    for (std::size_t line = 0; failed.empty() && line < lines.size(); ++line) failed = document.print(lines[line]);
    if (failed.empty()) failed = document.end();
    if (!failed.empty()) return {false, "printing on " + name + ": " + failed};
    return {true, {}};
}

}  // namespace pocket::runtime
