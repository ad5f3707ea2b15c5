// What a figure is, without drawing it: the kinds of file, a size on paper,
// the choice of kinds and size a run makes, and the drawing function's
// type. Shared by the plot kit (display/figure_kit.h), the file writer
// (display/figure_file.h) and option parsing; needs no cairo.
// Reads and writes no AppState field.
#pragma once

enum FigureKind {
    FIGURE_PNG,
    FIGURE_PDF,
    FIGURE_SVG,
};
constexpr int FIGURE_KIND_COUNT = 3;
// The kinds' names as --figures takes them, which are also their file endings.
constexpr const char* FIGURE_KIND_NAMES[FIGURE_KIND_COUNT] = {"png", "pdf", "svg"};
constexpr unsigned figure_kind_bit(FigureKind kind)
{
    return 1u << static_cast<unsigned>(kind);
}

// A figure's size on paper.
struct FigureSize {
    double width_cm;
    double height_cm;
};
constexpr double FIGURE_DPI = 300.0;        // the PNG's pixels per inch
constexpr double CM_PER_INCH = 2.54;
constexpr double POINTS_PER_INCH = 72.0;    // the unit figures are drawn in
constexpr double FIGURE_WIDTH_CM = 8.6;     // one column of a two-column journal page
// Sizes a figure may have: room for its texts at the smallest, and at the
// largest a PNG of about 5900 x 5900 pixels (140 MB while it is drawn).
constexpr double MIN_FIGURE_CM = 3.0;
constexpr double MAX_FIGURE_CM = 50.0;

// Which figures a run writes, and how large.
struct FigureChoice {
    unsigned kinds;  // figure_kind_bit of each kind written
    int size_given;  // 1: every figure has `size`; 0: each has its own default
    FigureSize size;
};
constexpr FigureChoice DEFAULT_FIGURE_CHOICE{figure_kind_bit(FIGURE_PNG), 0, {FIGURE_WIDTH_CM, 0.0}};

// The figure a drawing function draws on (display/figure_kit.h).
struct Figure;
using FigureDrawing = void (*)(Figure* figure, const void* data);

// A box on a figure, in its drawing units (or pixels in a FigureImage).
struct FigureBox {
    double left, top, right, bottom;
};
