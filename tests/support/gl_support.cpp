// The test window, frame read-back and the measured pixel calibration.
// Opening the window calls on_reshape, as GLUT does for the program; it reads
// and writes no AppState field.
#include "support/gl_support.h"

#include <GL/glut.h>

#include <algorithm>
#include <cstdlib>

#include "display/font_8x16.h"
#include "display/main_screen.h"
#include "display/text.h"

namespace {

// GLUT and the window are set up once per process, and calibration is measured only then.
bool window_open = false;
// Offsets from the coordinates a shape asks for to the frame pixels it lit. They stay zero when no
// window opens.
Calibration measured{};

// Calibration shapes: far from each other and from the window edges, so a
// misplaced pixel is still found.
constexpr int PROBE_POINT_X = 10, PROBE_POINT_Y = 20;
constexpr int PROBE_VLINE_X = 50, PROBE_VLINE_Y0 = 30, PROBE_VLINE_Y1 = 130;
constexpr int PROBE_HLINE_Y = 225, PROBE_HLINE_X0 = 200, PROBE_HLINE_X1 = 460;
constexpr int PROBE_BITMAP_X = 600, PROBE_BITMAP_Y = 300;

struct Box {
    int x0, y0, x1, y1;  // inclusive; x0 > x1 when nothing is lit
};

// Bounding box of every lit pixel of a frame.
Box lit_box(const Frame& f)
{
    // The box starts inverted, so the first lit pixel sets all four sides. It stays at x1 = −1
    // when nothing is lit.
    Box b{f.width, f.height, -1, -1};
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            if (!(pixel_at(f, x, y) == BLACK)) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

// Draws one shape on a black window and returns the box of what it lit.
template <typename Draw>
Box probe(Draw draw)
{
    // Each probe clears the window first, so that an earlier shape cannot enlarge the box.
    clear_window();
    glColor3f(1.0f, 1.0f, 1.0f);
    draw();
    Box b = lit_box(grab_frame());
    // The failure is recorded but the box is still returned, so the offsets come out of the
    // inverted box.
    if (b.x1 < 0)
        ADD_FAILURE() << "calibration shape lit no pixel";
    return b;
}

void measure_calibration()
{
    Box point = probe([] {
        glBegin(GL_POINTS);
        glVertex2i(PROBE_POINT_X, PROBE_POINT_Y);
        glEnd();
    });
    // The offset is the first lit pixel minus the asked point. Asking (10, 20) and lighting (10,
    // 19) gives {0, −1}.
    measured.point = {point.x0 - PROBE_POINT_X, point.y0 - PROBE_POINT_Y};

    Box vline = probe([] {
        glBegin(GL_LINES);
        glVertex2i(PROBE_VLINE_X, PROBE_VLINE_Y0);
        glVertex2i(PROBE_VLINE_X, PROBE_VLINE_Y1);
        glEnd();
    });
    // Each end row is kept separately, since the offsets tell whether the endpoint pixels of a
    // line are lit.
    measured.vertical_column = vline.x0 - PROBE_VLINE_X;
    measured.vertical_first_row = vline.y0 - PROBE_VLINE_Y0;
    measured.vertical_last_row = vline.y1 - PROBE_VLINE_Y1;

    Box hline = probe([] {
        glBegin(GL_LINES);
        glVertex2i(PROBE_HLINE_X0, PROBE_HLINE_Y);
        glVertex2i(PROBE_HLINE_X1, PROBE_HLINE_Y);
        glEnd();
    });
    measured.horizontal_row = hline.y0 - PROBE_HLINE_Y;
    measured.horizontal_first_col = hline.x0 - PROBE_HLINE_X0;
    measured.horizontal_last_col = hline.x1 - PROBE_HLINE_X1;

    // Only the leftmost bit of the first stored row is set.
    static const GLubyte corner_bit[16] = {0x80};
    Box bitmap = probe([] {
        glRasterPos2i(PROBE_BITMAP_X, PROBE_BITMAP_Y);
        // The 8×16 bitmap has origin 0 and moves the raster position 9 to the right. Its one lit
        // pixel shows where the first stored row's leftmost bit lands.
        glBitmap(8, 16, 0.0f, 0.0f, 9.0f, 0.0f, corner_bit);
    });
    measured.bitmap = {bitmap.x0 - PROBE_BITMAP_X, bitmap.y0 - PROBE_BITMAP_Y};

    // The window is left black for the first test.
    clear_window();
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    return out << "rgb(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

std::ostream& operator<<(std::ostream& out, const Pixel& p)
{
    return out << "(" << p.x << ", " << p.y << ")";
}

bool open_test_window()
{
    if (window_open)
        return true;
    const char* display_name = std::getenv("DISPLAY");
    if (display_name == nullptr || *display_name == '\0') {
        ADD_FAILURE() << "window tests need an X display: run them under xvfb-run";
        return false;
    }
    // glutInit takes argc and argv by pointer and may change them; static storage keeps them valid
    // after this call.
    static int argc = 1;
    static char program_name[] = "tremola_gl_tests";
    static char* argv[] = {program_name, nullptr};
    glutInit(&argc, argv);
    // With the size given before creation the first frame reads back
    // without running the event loop. A title of its own keeps end-to-end
    // scripts, which look for "Tremola 1.0", away from this window.
    glutInitWindowSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    glutInitWindowPosition(0, 0);
    glutCreateWindow("Tremola window tests");
    // The event loop never runs, so the reshape GLUT would deliver is called by hand.
    on_reshape(WINDOW_WIDTH, WINDOW_HEIGHT);
    // An alignment of 1 lets glBitmap read the glyph rows of one byte each with no padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    window_open = true;
    measure_calibration();
    return true;
}

void clear_window()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glFlush();
}

Frame grab_frame()
{
    glFlush();
    Frame f;
    f.width = WINDOW_WIDTH;
    f.height = WINDOW_HEIGHT;
    f.rgb.assign(static_cast<std::size_t>(f.width) * f.height * 3, 0);
    // glReadPixels returns the bottom row first, so frame row y counts from the window's bottom. A
    // pack alignment of 1 keeps the rows at exactly width·3 bytes.
    glReadBuffer(GL_FRONT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, f.width, f.height, GL_RGB, GL_UNSIGNED_BYTE, f.rgb.data());
    return f;
}

Rgb pixel_at(const Frame& frame, int x, int y)
{
    // Reads outside the frame give black, so edge regions count as unlit instead of failing.
    if (x < 0 || y < 0 || x >= frame.width || y >= frame.height)
        return BLACK;
    std::size_t i = (static_cast<std::size_t>(y) * frame.width + x) * 3;
    return {frame.rgb[i], frame.rgb[i + 1], frame.rgb[i + 2]};
}

Rgb pixel_at(const Frame& frame, Pixel p)
{
    return pixel_at(frame, p.x, p.y);
}

// Both corners are inclusive.
int count_pixels(const Frame& frame, int x0, int y0, int x1, int y1, Rgb colour)
{
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (pixel_at(frame, x, y) == colour)
                ++n;
    return n;
}

int count_lit(const Frame& frame, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (!(pixel_at(frame, x, y) == BLACK))
                ++n;
    return n;
}

// The first use opens the window, which measures the calibration. Without a display, the offsets
// stay zero.
const Calibration& calibration()
{
    open_test_window();
    return measured;
}

Pixel point_pixel(int x, int y)
{
    const Calibration& c = calibration();
    return {x + c.point.x, y + c.point.y};
}

int vertical_line_column(int x)
{
    return x + calibration().vertical_column;
}

int vertical_line_row(int y)
{
    return y + calibration().vertical_first_row;
}

int horizontal_line_row(int y)
{
    return y + calibration().horizontal_row;
}

int horizontal_line_column(int x)
{
    return x + calibration().horizontal_first_col;
}

Pixel bitmap_pixel(int x, int y, int col, int row)
{
    const Calibration& c = calibration();
    return {x + c.bitmap.x + col, y + c.bitmap.y + row};
}

::testing::AssertionResult text_drawn(const Frame& frame, const char* text, int x, int y, Rgb colour)
{
    // Rows 0 and 15 of a cell are rows 15 and 0 of the lines above and below.
    constexpr int FIRST_CHECKED_CLEAR_ROW = 1;
    constexpr int LAST_CHECKED_CLEAR_ROW = FONT_GLYPH_HEIGHT - 2;
    int cell_x = x;
    int cell = 0;
    // Codes the font lacks are skipped without taking a cell or moving the pen.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < FONT_FIRST_CODE || *p > FONT_LAST_CODE)
            continue;
        const unsigned char* glyph = &font_8x16[(*p - FONT_FIRST_CODE) * FONT_GLYPH_HEIGHT];
        for (int row = 0; row < FONT_GLYPH_HEIGHT; ++row)
            for (int col = 0; col < FONT_GLYPH_WIDTH; ++col) {
                // Bit 7 of a row byte is column 0. Set bits are always checked, while clear bits
                // are checked only in rows 1 to 14.
                const bool set = (glyph[row] >> (FONT_GLYPH_WIDTH - 1 - col)) & 1;
                if (!set && (row < FIRST_CHECKED_CLEAR_ROW || row > LAST_CHECKED_CLEAR_ROW))
                    continue;
                const Pixel px = bitmap_pixel(cell_x, y, col, row);
                const Rgb want = set ? colour : BLACK;
                const Rgb got = pixel_at(frame, px);
                if (!(got == want))
                    return ::testing::AssertionFailure()
                           << "\"" << text << "\" at (" << x << ", " << y << "): cell " << cell << " ('" << char(*p)
                           << "') bit (" << col << ", " << row << ") at pixel " << px << " is " << got
                           << ", expected " << want;
            }
        cell_x += TEXT_ADVANCE;
        ++cell;
    }
    return ::testing::AssertionSuccess();
}

// A missing display skips the test. Clearing gives every test a black window to start from.
void GlTest::SetUp()
{
    TremolaTest::SetUp();
    if (!open_test_window())
        GTEST_SKIP() << "no X display";
    clear_window();
}
