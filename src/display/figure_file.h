// Figure files: a figure drawn with the plot kit (display/figure_kit.h) and
// written as a PNG of 300 dots per inch, a PDF or an SVG, through the atomic
// file writer (core/text_file.h). Texts are set in DejaVu Sans, found through
// fontconfig: embedded as a TrueType font in the PDF, <text> elements in the
// SVG. This header needs no cairo, so that option parsing can name the kinds
// and sizes. Reads and writes no AppState field.
#pragma once

#include <cstddef>
#include <vector>

#include "display/figure_types.h"

// Draws a figure of `size` with draw(figure, data) and writes it to path as
// `kind`; `title` goes into the file's metadata (the PDF's and the SVG's
// title, the PNG's Title text). The file replaces path atomically. Returns
// false, with "Can't write picture PATH: reason" on stderr, when the font
// cannot be found, the picture cannot be drawn or the file cannot be written.
bool save_figure(const char* path, FigureKind kind, FigureSize size, const char* title, FigureDrawing draw,
                 const void* data);

// A figure drawn into memory as the PNG would hold it (300 dpi, RGB, the top
// row first), with the places of its texts and plots in pixels: for checks
// of what a figure shows, and for showing figures without a file.
struct FigureImage {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;     // width * height * 3 bytes
    std::vector<FigureBox> text_boxes;  // every text's ink box
    std::vector<FigureBox> plots;       // every plot's data area, in drawing order
};
// Draws it (without its texts when with_texts is false, so that a check can
// see what lies under them; their boxes are kept all the same). Returns
// false, with a message naming `what` on stderr, when the font cannot be
// found or the picture cannot be drawn.
bool render_figure(FigureSize size, const char* what, FigureDrawing draw, const void* data, FigureImage* image,
                   bool with_texts = true);

// path with its ending (the text after the last '.' of its last component,
// or nothing) replaced by the kind's: "run_psd.png" -> "run_psd.pdf". False
// when the result does not fit `size` bytes.
bool figure_path_for_kind(const char* path, FigureKind kind, char* out, std::size_t size);
