/*
 * Draws a job's lines with cairo into a PDF held in memory. It goes over the lines twice: the
 * first pass measures each in its font to find the baselines, the page breaks and the widest line,
 * and the second draws them once the size of each page is known. Both passes set the font through
 * select_look, so that what is drawn has the size that was measured. The two lists run in step: a
 * placed line belongs to the job's line at the same index.
 */
#include "destinations/pdf_job.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "destinations/ansi_text.h"
#include "destinations/job_page.h"

namespace pocket::runtime {
namespace {

constexpr double points_per_mm = 72 / 25.4;
// In points the roll is about 226.8 wide and the margin about 11.3.
constexpr double roll_width = 80 * points_per_mm;
constexpr double margin = 4 * points_per_mm;
// PDF readers show no page longer than 200 inches.
constexpr double longest_page = 200 * 72;
// The printer's own fixed-pitch font, for the lines without a font of their own.
constexpr const char* printer_face = "monospace";

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};

// cairo hands over the document piece by piece; `pdf` is the caller's string, which has to outlive
// the surface.
cairo_status_t append_to_string(void* pdf, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(pdf)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void select_look(cairo_t* context, const LineLook& look) {
    const std::string face = look.face.empty() ? std::string(printer_face) : utf8_from_ansi(look.face);
    cairo_select_font_face(context, face.c_str(), look.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           look.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_matrix_t size;
    // Width and height are scaled apart: 10 points condensed by 0.6 is 6 wide and 10 high.
    cairo_matrix_init_scale(&size, look.points * look.width_scale, look.points);
    cairo_set_font_matrix(context, &size);
}

// Where a line stands on its page.
struct PlacedLine {
    std::string text;  // UTF-8
    int page = 0;
    double baseline = 0;
    double width = 0;
};

// Places the lines down the pages and answers the width of the widest one.
double place_lines(cairo_t* context, const std::vector<PageLine>& lines, int code_page, std::vector<PlacedLine>& placed,
                   std::vector<double>& page_lengths) {
    double widest = 0;
    double top = margin;
    for (const PageLine& line : lines) {
        select_look(context, line.look);
        cairo_font_extents_t font;
        cairo_font_extents(context, &font);
        PlacedLine place{utf8_from_ansi(line.text, code_page), static_cast<int>(page_lengths.size()), 0, 0};
        cairo_text_extents_t text;
        cairo_text_extents(context, place.text.c_str(), &text);
        // The advance counts trailing spaces, which the inked width leaves out, so an underline
        // runs on beneath them.
        place.width = text.x_advance;
        // A line already at the top of a page stays there even if it is too tall for it; moving it
        // on would only leave an empty page behind.
        if (top > margin && top + font.height + margin > longest_page) {
            page_lengths.push_back(top + margin);
            top = margin;
            place.page++;
        }
        place.baseline = top + font.ascent;
        top += font.height;
        widest = std::max(widest, place.width);
        placed.push_back(std::move(place));
    }
    // Ends the last page, so a job without lines still gets one page, two margins long.
    page_lengths.push_back(top + margin);
    return widest;
}

void draw_line(cairo_t* context, const LineLook& look, const PlacedLine& line) {
    select_look(context, look);
    cairo_set_source_rgb(context, look.red / 255.0, look.green / 255.0, look.blue / 255.0);
    cairo_move_to(context, margin, line.baseline);
    cairo_show_text(context, line.text.c_str());
    if (look.underline) {
        // At 10 points the underline stands 1.2 points below the baseline and is 0.6 thick; at 8
        // points the lower limit of 0.5 applies.
        cairo_rectangle(context, margin, line.baseline + look.points * 0.12, line.width,
                        std::max(look.points * 0.06, 0.5));
        cairo_fill(context);
    }
}

}  // namespace

DeliveryResult render_job_pdf(const PrintJob& job, int code_page, std::string& pdf) {
    pdf.clear();
    const std::vector<PageLine> lines = page_lines(job);
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_pdf_surface_create_for_stream(append_to_string, &pdf, roll_width, roll_width));
    std::unique_ptr<cairo_t, ContextDeleter> context(cairo_create(surface.get()));

    std::vector<PlacedLine> placed;
    std::vector<double> page_lengths;
    // One width serves all pages: a widest line of 300 points makes it about 322.7, a narrow one
    // leaves the roll's width.
    const double width = std::max(roll_width, place_lines(context.get(), lines, code_page, placed, page_lengths) + 2 * margin);
    std::size_t next = 0;
    for (std::size_t page = 0; page < page_lengths.size(); ++page) {
        // cairo takes a page's size only before anything is drawn on it, which is why all the
        // measuring comes first.
        cairo_pdf_surface_set_size(surface.get(), width, page_lengths[page]);
        for (; next < placed.size() && placed[next].page == static_cast<int>(page); ++next) {
            draw_line(context.get(), lines[next].look, placed[next]);
        }
        cairo_show_page(context.get());
    }
    // cairo keeps the first error and ignores the drawing calls after it, so one check covers them
    // all. It has to be read before the context is released.
    const cairo_status_t drawn = cairo_status(context.get());
    context.reset();
    // Finishing writes out the rest of the document, so `pdf` is complete only after this, and a
    // failure here shows in the surface's status.
    cairo_surface_finish(surface.get());
    const cairo_status_t finished = cairo_surface_status(surface.get());
    const cairo_status_t status = drawn != CAIRO_STATUS_SUCCESS ? drawn : finished;
    if (status != CAIRO_STATUS_SUCCESS) {
        return {false, std::string("cannot draw the PDF: ") + cairo_status_to_string(status)};
    }
    return {true, {}};
}

}  // namespace pocket::runtime
