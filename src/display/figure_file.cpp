// Figure files: finds the font, makes the cairo surface of the kind (an
// image for PNG, a PDF or SVG stream), lets the figure draw, and writes the
// result through the atomic file writer. The SVG gets its texts as <text>
// elements: cairo's SVG surface would draw every glyph as a path, which no
// editor or search can read as text. Reads and writes no AppState field.
#include "display/figure_file.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/convert.h"
#include "core/format.h"
#include "core/text_file.h"
#include "display/figure_kit.h"

namespace {

constexpr char FONT_FAMILY[] = "DejaVu Sans";
constexpr char FONT_FORMAT[] = "TrueType";
constexpr char FONT_PACKAGE[] = "fonts-dejavu-core";
constexpr char CREATOR[] = "tremola-batch " TREMOLA_VERSION;
// The PNG's resolution as its pHYs chunk gives it: pixels per metre.
constexpr unsigned PNG_PIXELS_PER_METRE = static_cast<unsigned>(FIGURE_DPI / CM_PER_INCH * 100.0 + 0.5);
constexpr int RGB_BYTES = 3;
// Room for a reason in a message.
constexpr int REASON_SIZE = 256;

double points(double cm)
{
    return cm / CM_PER_INCH * POINTS_PER_INCH;
}

// The figures' font, found once per run: what fontconfig gives for DejaVu
// Sans, which must be that family in a TrueType file, unhinted so that text
// widths are the same in every kind of file. Null, with the reason in
// `why`, when there is none.
cairo_font_face_t* figure_font(char (&why)[REASON_SIZE])
{
    static cairo_font_face_t* face = nullptr;
    static char failure[REASON_SIZE] = "";
    static bool tried = false;
    if (!tried) {
        tried = true;
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(FONT_FAMILY));
        FcResult result = FcResultNoMatch;
        FcPattern* match = nullptr;
        if (pattern != nullptr && FcConfigSubstitute(nullptr, pattern, FcMatchPattern)) {
            FcDefaultSubstitute(pattern);
            match = FcFontMatch(nullptr, pattern, &result);
        }
        FcChar8* family = nullptr;
        FcChar8* format = nullptr;
        if (match == nullptr || FcPatternGetString(match, FC_FAMILY, 0, &family) != FcResultMatch ||
            std::strcmp(reinterpret_cast<const char*>(family), FONT_FAMILY) != 0) {
            format_text(failure, sizeof failure, "no font %s (fontconfig offers %s); install %s", FONT_FAMILY,
                        family != nullptr ? reinterpret_cast<const char*>(family) : "none", FONT_PACKAGE);
        } else if (FcPatternGetString(match, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
                   std::strcmp(reinterpret_cast<const char*>(format), FONT_FORMAT) != 0) {
            format_text(failure, sizeof failure, "the font %s that fontconfig offers is not %s; install %s",
                        FONT_FAMILY, FONT_FORMAT, FONT_PACKAGE);
        } else {
            FcPatternDel(match, FC_HINTING);
            FcPatternAddBool(match, FC_HINTING, FcFalse);
            FcPatternDel(match, FC_HINT_STYLE);
            FcPatternAddInteger(match, FC_HINT_STYLE, FC_HINT_NONE);
            face = cairo_ft_font_face_create_for_pattern(match);
            if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
                format_text(failure, sizeof failure, "the font %s cannot be loaded (%s)", FONT_FAMILY,
                            cairo_status_to_string(cairo_font_face_status(face)));
                cairo_font_face_destroy(face);
                face = nullptr;
            }
        }
        if (match != nullptr)
            FcPatternDestroy(match);
        if (pattern != nullptr)
            FcPatternDestroy(pattern);
    }
    format_text(why, sizeof why, "%s", failure);
    return face;
}

// cairo's stream output into the file being written.
cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length)
{
    auto* out = static_cast<TextFile*>(closure);
    text_file_put(out, reinterpret_cast<const char*>(data), length);
    return out->failed ? CAIRO_STATUS_WRITE_ERROR : CAIRO_STATUS_SUCCESS;
}

cairo_status_t write_to_string(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// ---- PNG through libpng, with the resolution and a title.

struct PngWrite {
    TextFile* out;
    char error[REASON_SIZE];
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* w = static_cast<PngWrite*>(png_get_io_ptr(png));
    text_file_put(w->out, reinterpret_cast<const char*>(data), length);
}

void png_flush_nothing(png_structp) {}

void png_fail(png_structp png, png_const_charp message)
{
    auto* w = static_cast<PngWrite*>(png_get_error_ptr(png));
    format_text(w->error, sizeof w->error, "%s", message);
    png_longjmp(png, 1);
}

void png_warn_nothing(png_structp, png_const_charp) {}

// One row of an RGB24 image surface as RGB bytes. RGB24 keeps a pixel in a
// native 32-bit word, red in bits 16..23.
void rgb_row(const unsigned char* source_row, int width, unsigned char* out)
{
    const auto* source = reinterpret_cast<const std::uint32_t*>(source_row);
    for (int x = 0; x < width; x++) {
        const std::uint32_t p = source[x];
        out[static_cast<std::size_t>(x) * RGB_BYTES + 0] = static_cast<unsigned char>((p >> 16) & 0xFF);
        out[static_cast<std::size_t>(x) * RGB_BYTES + 1] = static_cast<unsigned char>((p >> 8) & 0xFF);
        out[static_cast<std::size_t>(x) * RGB_BYTES + 2] = static_cast<unsigned char>(p & 0xFF);
    }
}

// Writes the image surface (RGB24) as an 8-bit RGB PNG. Returns false with
// the reason in w->error.
bool write_png(cairo_surface_t* image, const char* title, PngWrite* w)
{
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* pixels = cairo_image_surface_get_data(image);
    std::vector<png_byte> row(static_cast<std::size_t>(width) * RGB_BYTES);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w, png_fail, png_warn_nothing);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        format_text(w->error, sizeof w->error, "out of memory");
        png_destroy_write_struct(&png, &info);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, w, png_write_bytes, png_flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, PNG_PIXELS_PER_METRE, PNG_PIXELS_PER_METRE, PNG_RESOLUTION_METER);
    png_text texts[2]{};
    texts[0].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[0].key = const_cast<char*>("Title");
    texts[0].text = const_cast<char*>(title);
    texts[1].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[1].key = const_cast<char*>("Software");
    texts[1].text = const_cast<char*>(CREATOR);
    png_set_text(png, info, texts, 2);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) {
        rgb_row(pixels + static_cast<std::size_t>(y) * stride, width, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- SVG texts.

void append_escaped(std::string* svg, const std::string& text)
{
    for (char c : text) {
        switch (c) {
        case '&': *svg += "&amp;"; break;
        case '<': *svg += "&lt;"; break;
        case '>': *svg += "&gt;"; break;
        case '"': *svg += "&quot;"; break;
        default: *svg += c;
        }
    }
}

void append_number(std::string* svg, double value)
{
    char text[NUMBER_TEXT_MAX];
    format_text(text, sizeof text, "%.3f", std::isfinite(value) ? value : 0.0);
    *svg += text;
}

int colour_byte(float value)
{
    int byte = 0;
    if (!truncate_to_int(value * 255.0f + 0.5f, &byte))
        return 0;
    return byte < 0 ? 0 : byte > 255 ? 255 : byte;
}

// The texts as <text> elements in a group over everything cairo drew, and
// the title after the opening <svg> element. False when the document has
// no <svg> element and end.
bool add_svg_texts(std::string* svg, const std::vector<FigureText>& texts, const char* title)
{
    const std::size_t open = svg->find("<svg");
    const std::size_t open_end = open == std::string::npos ? open : svg->find('>', open);
    const std::size_t close = svg->rfind("</svg>");
    if (open_end == std::string::npos || close == std::string::npos || close < open_end)
        return false;
    std::string group = "<g font-family=\"";
    group += FONT_FAMILY;
    group += "\">\n";
    for (const FigureText& t : texts) {
        group += "<text x=\"";
        append_number(&group, t.x);
        group += "\" y=\"";
        append_number(&group, t.y);
        group += "\" font-size=\"";
        append_number(&group, t.size);
        char fill[NAME_BUFFER_SIZE];
        format_name(fill, "\" fill=\"#%02x%02x%02x\"", colour_byte(t.colour.r), colour_byte(t.colour.g),
                    colour_byte(t.colour.b));
        group += fill;
        if (t.align != ALIGN_LEFT)
            group += t.align == ALIGN_CENTRE ? " text-anchor=\"middle\"" : " text-anchor=\"end\"";
        if (t.vertical) {
            group += " transform=\"rotate(-90 ";
            append_number(&group, t.x);
            group += " ";
            append_number(&group, t.y);
            group += ")\"";
        }
        group += ">";
        append_escaped(&group, t.text);
        group += "</text>\n";
    }
    group += "</g>\n";
    svg->insert(close, group);
    std::string heading = "\n<title>";
    append_escaped(&heading, title);
    heading += "</title>";
    svg->insert(open_end + 1, heading);
    return true;
}

// The messages of a failed figure file and of a failed figure in memory.
constexpr char FILE_FAILED[] = "Can't write picture %s: %s\n";
constexpr char DRAWING_FAILED[] = "Can't draw figure %s: %s\n";

bool fail(const char* path, const char* reason, const char* message = FILE_FAILED)
{
    console_error(message, path, reason);
    return false;
}

}  // namespace

bool figure_path_for_kind(const char* path, FigureKind kind, char* out, std::size_t size)
{
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    const char* dot = std::strrchr(name, '.');
    const int kept = static_cast<int>(dot != nullptr ? dot - path : std::strlen(path));
    return format_text(out, size, "%.*s.%s", kept, path, FIGURE_KIND_NAMES[kind]);
}

namespace {

// Checks the size and finds the font; false after the message.
bool prepare(const char* what, FigureSize size, const char* message, cairo_font_face_t** font)
{
    if (!(size.width_cm >= MIN_FIGURE_CM && size.width_cm <= MAX_FIGURE_CM && size.height_cm >= MIN_FIGURE_CM &&
          size.height_cm <= MAX_FIGURE_CM)) {
        char bounds[REASON_SIZE];
        format_text(bounds, sizeof bounds, "the figure's size lies outside %g to %g cm", MIN_FIGURE_CM, MAX_FIGURE_CM);
        return fail(what, bounds, message);
    }
    char why[REASON_SIZE];
    *font = figure_font(why);
    return *font != nullptr || fail(what, why, message);
}

// The PNG's size in pixels; both sides fit an int, as prepare's bounds make sure.
void pixel_size(FigureSize size, int* wide, int* high)
{
    constexpr double PIXELS_PER_CM = FIGURE_DPI / CM_PER_INCH;
    if (!truncate_to_int(std::round(size.width_cm * PIXELS_PER_CM), wide))
        *wide = 1;
    if (!truncate_to_int(std::round(size.height_cm * PIXELS_PER_CM), high))
        *high = 1;
}

// Draws on the surface in points (scaled by `scale` to its device units)
// and returns cairo's status of the drawing.
cairo_status_t draw_on(cairo_surface_t* surface, cairo_font_face_t* font, FigureSize size, double scale,
                       bool keep_texts, FigureDrawing draw, const void* data, Figure* figure)
{
    cairo_t* cr = cairo_create(surface);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_scale(cr, scale, scale);
    figure->cr = cr;
    figure->font = font;
    figure->width = points(size.width_cm);
    figure->height = points(size.height_cm);
    figure->keep_texts = keep_texts;
    draw(figure, data);
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    figure->cr = nullptr;
    return status;
}

constexpr double PNG_SCALE = FIGURE_DPI / POINTS_PER_INCH;

}  // namespace

bool render_figure(FigureSize size, const char* what, FigureDrawing draw, const void* data, FigureImage* image,
                   bool with_texts)
{
    cairo_font_face_t* font = nullptr;
    if (!prepare(what, size, DRAWING_FAILED, &font))
        return false;
    int wide = 0, high = 0;
    pixel_size(size, &wide, &high);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, wide, high);
    Figure figure;
    // Texts kept for an SVG are not drawn: that leaves them out.
    cairo_status_t status = draw_on(surface, font, size, PNG_SCALE, !with_texts, draw, data, &figure);
    cairo_surface_flush(surface);
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_status(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return fail(what, cairo_status_to_string(status), DRAWING_FAILED);
    }
    image->width = wide;
    image->height = high;
    image->rgb.resize(static_cast<std::size_t>(wide) * high * RGB_BYTES);
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < high; y++)
        rgb_row(pixels + static_cast<std::size_t>(y) * stride, wide,
                &image->rgb[static_cast<std::size_t>(y) * wide * RGB_BYTES]);
    cairo_surface_destroy(surface);
    const auto to_pixels = [](const PlotRect& r) {
        return FigureBox{r.left * PNG_SCALE, r.top * PNG_SCALE, r.right * PNG_SCALE, r.bottom * PNG_SCALE};
    };
    image->text_boxes.clear();
    for (const PlotRect& r : figure.text_boxes)
        image->text_boxes.push_back(to_pixels(r));
    image->plots.clear();
    for (const PlotRect& r : figure.plots)
        image->plots.push_back(to_pixels(r));
    return true;
}

bool save_figure(const char* path, FigureKind kind, FigureSize size, const char* title, FigureDrawing draw,
                 const void* data)
{
    cairo_font_face_t* font = nullptr;
    if (!prepare(path, size, FILE_FAILED, &font))
        return false;
    TextFile out;
    if (!text_file_open(&out, path))
        return fail(path, std::strerror(errno));
    std::string svg;
    cairo_surface_t* surface = nullptr;
    const double width = points(size.width_cm), height = points(size.height_cm);
    switch (kind) {
    case FIGURE_PNG: {
        int wide = 0, high = 0;
        pixel_size(size, &wide, &high);
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, wide, high);
        break;
    }
    case FIGURE_PDF:
        surface = cairo_pdf_surface_create_for_stream(write_to_file, &out, width, height);
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title);
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, CREATOR);
        break;
    case FIGURE_SVG:
        surface = cairo_svg_surface_create_for_stream(write_to_string, &svg, width, height);
        break;
    }
    Figure figure;
    cairo_status_t status = draw_on(surface, font, size, kind == FIGURE_PNG ? PNG_SCALE : 1.0, kind == FIGURE_SVG,
                                    draw, data, &figure);
    cairo_surface_flush(surface);
    if (kind != FIGURE_PNG)
        cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_status(surface);
    bool written = status == CAIRO_STATUS_SUCCESS;
    char reason[REASON_SIZE] = "";
    if (!written)
        format_text(reason, sizeof reason, "%s", cairo_status_to_string(status));
    if (written && kind == FIGURE_PNG) {
        PngWrite w{&out, ""};
        written = write_png(surface, title, &w);
        if (!written)
            format_text(reason, sizeof reason, "%s", w.error);
    }
    if (written && kind == FIGURE_SVG) {
        written = add_svg_texts(&svg, figure.texts, title);
        if (written)
            text_file_put(&out, svg.data(), svg.size());
        else
            format_text(reason, sizeof reason, "cairo made no SVG document");
    }
    cairo_surface_destroy(surface);
    // A failed write of the file itself is reported with its own reason,
    // which says more than cairo's "error while writing to output stream".
    if (!written && !out.failed) {
        text_file_discard(&out);
        return fail(path, reason);
    }
    int error = 0;
    if (!text_file_finish(&out, &error))
        return fail(path, std::strerror(error != 0 ? error : EIO));
    return true;
}
