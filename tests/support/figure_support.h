// Checks of the figures shared by their tests: the texts a PDF holds and
// its fonts (poppler's pdftotext and pdffonts), the <text> elements of an
// SVG, and what a figure drawn in memory shows under and around its texts.
#pragma once

#include <string>
#include <vector>

#include "display/figure_file.h"

// stdout of a shell command.
std::string command_output(const std::string& command);

// The text pdftotext finds in a PDF.
std::string pdf_text(const std::string& path);

// What is wrong with a PDF's fonts: "" when pdffonts lists an embedded
// TrueType font and no Type 3 font, else what it lists.
std::string pdf_font_fault(const std::string& path);

// The contents of an SVG's <text> elements, with &amp; &lt; &gt; &quot;
// read back.
std::vector<std::string> svg_texts(const std::string& path);

// A pixel of an image (x from the left, y from the top).
struct FigurePixel {
    int r, g, b;
};
FigurePixel figure_pixel(const FigureImage& image, int x, int y);

// What is wrong with a figure's texts, from the figure drawn without them:
// "" when every text's box lies inside the figure, holds nothing but paper
// (no line, marker or cell is drawn where a text goes) and overlaps no
// other text's box; otherwise the first fault found.
std::string text_layout_fault(const FigureImage& without_texts);

// True when the pixel shows a colour of the viridis scale (within a few
// steps of 8-bit rounding and antialiasing).
bool is_viridis(const FigurePixel& p);
