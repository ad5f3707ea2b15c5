// Window tests: one real 1024 x 600 GLUT window per test process, frames read
// back with glReadPixels, and the pixel each kind of vertex lights, measured
// once on the renderer in use, so that tests state every position in the
// drawing's own coordinates (the vertices the code sends).
// The window is made on first use and kept until the process ends. It needs
// an X display: run the tests under xvfb-run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "support/test_support.h"

// One pixel as glReadPixels gives it (8 bits per component).
struct Rgb {
    std::uint8_t r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c);

// The colours the program draws in, as they read back. Components passed
// above 1 are clamped, so (100, 100, 100) reads as WHITE; TEXT_RED is the
// (1, 0, 0.1) of the panel labels, BEIGE the (0.9, 0.8, 0.7) of map cells.
inline constexpr Rgb BLACK{0, 0, 0};
inline constexpr Rgb WHITE{255, 255, 255};
inline constexpr Rgb RED{255, 0, 0};
inline constexpr Rgb GREEN{0, 255, 0};
inline constexpr Rgb YELLOW{255, 255, 0};
inline constexpr Rgb TEXT_RED{255, 0, 26};
inline constexpr Rgb BEIGE{230, 204, 178};

// A window pixel: column x from the left, row y from the bottom.
struct Pixel {
    int x, y;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};
std::ostream& operator<<(std::ostream& out, const Pixel& p);

// The whole window read back: width * height RGB pixels, bottom row first.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Opens the test window once (glutInit, glutInitWindowSize(1024, 600),
// glutCreateWindow, on_reshape(1024, 600), unpack alignment 1) and measures
// the calibration. Later calls do nothing. Returns false, after a gtest
// failure, when there is no display to open it on.
bool open_test_window();
// Clears the window to black and flushes.
void clear_window();
// Flushes what was drawn and reads the front buffer back.
Frame grab_frame();
// The pixel at window position (x, y); BLACK outside the frame, so tests may
// probe past an edge.
Rgb pixel_at(const Frame& frame, int x, int y);
Rgb pixel_at(const Frame& frame, Pixel p);
// Counts the pixels of one colour in the rectangle x0..x1, y0..y1 (inclusive).
int count_pixels(const Frame& frame, int x0, int y0, int x1, int y1, Rgb colour);
// Counts the pixels that are not black in that rectangle.
int count_lit(const Frame& frame, int x0, int y0, int x1, int y1);

// Where vertices land on this renderer, measured by drawing a point, a
// vertical line, a horizontal line and a bitmap and finding their pixels.
struct Calibration {
    Pixel point;              // GL_POINTS at (0, 0) lights this pixel
    int vertical_column;      // GL_LINES (x, y0)-(x, y1) lights column x + this
    int vertical_first_row;   // ... from row y0 + this (y0 < y1)
    int vertical_last_row;    // ... to row y1 + this
    int horizontal_row;       // GL_LINES (x0, y)-(x1, y) lights row y + this
    int horizontal_first_col; // ... from column x0 + this (x0 < x1)
    int horizontal_last_col;  // ... to column x1 + this
    Pixel bitmap;             // glBitmap at raster position (0, 0): bit row 0, leftmost bit
};
const Calibration& calibration();

// The same in drawing coordinates:
// the pixel a point at (x, y) lights;
Pixel point_pixel(int x, int y);
// the column a vertical line at x lights, and the row that carries vertex
// height y on it (a line from y0 to y1 covers y0 .. y1 - 1 on llvmpipe);
int vertical_line_column(int x);
int vertical_line_row(int y);
// the row a horizontal line at y lights, and the column of vertex x on it;
int horizontal_line_row(int y);
int horizontal_line_column(int x);
// the pixel of bit (col, row) of a bitmap at raster position (x, y), col
// counted from the most significant bit, row 0 the first stored row.
Pixel bitmap_pixel(int x, int y, int col, int row);

// Checks that `text`, as draw_text draws it with its first cell at (x, y),
// is on the frame: every set glyph bit in `colour`, every clear bit black.
// Bytes outside 32..127 take no room. Clear bits are checked in glyph rows 1
// to 14 only, so text lines 15 pixels apart (whose cells share a pixel row)
// can each be checked. Names the first wrong pixel on failure.
::testing::AssertionResult text_drawn(const Frame& frame, const char* text, int x, int y, Rgb colour);

// Fixture of every window test: AppState at its start values, a fresh working
// folder (TremolaTest), the window open and cleared to black.
class GlTest : public TremolaTest {
protected:
    void SetUp() override;
};
