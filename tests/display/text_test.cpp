// draw_text on the real window: glyph bits at the calibrated pixels in the
// text's colour, skipped bytes, cell spacing, colour left behind, clipping.
#include <GL/gl.h>

#include "display/text.h"
#include "support/gl_support.h"

using DrawTextTest = GlTest;

namespace {

void point(int x, int y)
{
    glBegin(GL_POINTS);
    glVertex2i(x, y);
    glEnd();
}

}  // namespace

TEST_F(DrawTextTest, GlyphBitsInTheTextColour)
{
    draw_text("Ag0", 1.0f, 0.0f, 0.1f, 100, 200);
    draw_text("Ag0", 100.0f, 100.0f, 100.0f, 100, 300);
    const Frame f = grab_frame();
    EXPECT_TRUE(text_drawn(f, "Ag0", 100, 200, TEXT_RED));
    EXPECT_TRUE(text_drawn(f, "Ag0", 100, 300, WHITE));
    // The cross bar of 'A' (bit row 8 is FE) and the descender of 'g' (row 1 is 78).
    EXPECT_EQ(pixel_at(f, bitmap_pixel(100, 200, 0, 8)), TEXT_RED);
    EXPECT_EQ(pixel_at(f, bitmap_pixel(100, 200, 6, 8)), TEXT_RED);
    EXPECT_EQ(pixel_at(f, bitmap_pixel(100, 200, 7, 8)), BLACK);
    EXPECT_EQ(pixel_at(f, bitmap_pixel(109, 200, 1, 1)), TEXT_RED);
    EXPECT_EQ(count_lit(f, 0, 0, 1023, 599), count_pixels(f, 0, 0, 1023, 599, TEXT_RED) +
                                                  count_pixels(f, 0, 0, 1023, 599, WHITE));
}

// The colour is set before the raster position, and stays current after.
TEST_F(DrawTextTest, ColourIsTakenAndLeftCurrent)
{
    glColor3f(0.0f, 0.0f, 1.0f);
    draw_text("A", 0.0f, 1.0f, 0.0f, 50, 50);
    point(40, 40);  // no colour of its own
    const Frame f = grab_frame();
    EXPECT_TRUE(text_drawn(f, "A", 50, 50, GREEN));
    EXPECT_EQ(pixel_at(f, point_pixel(40, 40)), GREEN);
}

// "Count" at (180, 295): cells at 180, 189, 198, 207, 216, eight columns each,
// one blank column between them, nothing outside 180..223.
TEST_F(DrawTextTest, CountCoversColumns180To223)
{
    draw_text("Count", 1.0f, 1.0f, 1.0f, 180, 295);
    const Frame f = grab_frame();
    EXPECT_TRUE(text_drawn(f, "Count", 180, 295, WHITE));
    const Pixel first = bitmap_pixel(180, 295, 0, 0);
    const Pixel last = bitmap_pixel(216, 295, 7, 15);
    EXPECT_EQ(first.x, 180);
    EXPECT_EQ(last.x, 223);
    const int total = count_lit(f, 0, 0, 1023, 599);
    EXPECT_GT(total, 0);
    EXPECT_EQ(count_lit(f, first.x, first.y, last.x, last.y), total);
    for (int gap = 188; gap <= 215; gap += 9)
        EXPECT_EQ(count_lit(f, gap, first.y, gap, last.y), 0) << "gap column " << gap;
}

// Control bytes and bytes of 128 and more draw nothing and take no room.
TEST_F(DrawTextTest, SkippedBytesTakeNoRoom)
{
    const char* cases[] = {
        "A\tBC", "A\nBC", "\x01" "ABC\x1f", "A\x80" "B\xff" "C", "\xe1" "A\xc8" "BC",
    };
    for (const char* text : cases) {
        clear_window();
        draw_text(text, 1.0f, 1.0f, 1.0f, 300, 400);
        const Frame f = grab_frame();
        EXPECT_TRUE(text_drawn(f, "ABC", 300, 400, WHITE)) << "bytes of case " << text;
        EXPECT_EQ(count_lit(f, 0, 0, 1023, 599), count_lit(f, 300, 400, 300 + 3 * TEXT_ADVANCE - 2, 415));
    }
}

// An empty text draws nothing but sets the colour and the raster position.
TEST_F(DrawTextTest, EmptyTextOnlySetsColour)
{
    draw_text("", 1.0f, 1.0f, 0.0f, 5, 505);
    point(20, 20);
    const Frame f = grab_frame();
    EXPECT_EQ(count_lit(f, 0, 0, 1023, 599), 1);
    EXPECT_EQ(pixel_at(f, point_pixel(20, 20)), YELLOW);
}

TEST_F(DrawTextTest, Code127DrawsTheHouse)
{
    draw_text("\x7f", 1.0f, 1.0f, 1.0f, 500, 100);
    const Frame f = grab_frame();
    EXPECT_TRUE(text_drawn(f, "\x7f", 500, 100, WHITE));
    // Its floor (bit row 5, FE) and its roof tip (bit row 11, 10).
    EXPECT_EQ(count_pixels(f, 500, 105, 507, 105, WHITE), 7);
    EXPECT_EQ(pixel_at(f, bitmap_pixel(500, 100, 3, 11)), WHITE);
    EXPECT_EQ(count_lit(f, 500, 111, 507, 111), 1);
}

// The glyph's clear bits leave what was drawn before.
TEST_F(DrawTextTest, ClearBitsLeaveEarlierPixels)
{
    // Bit row 8 of 'A' is FE: column 7 clear, column 0 set.
    ASSERT_EQ(point_pixel(407, 208), bitmap_pixel(400, 200, 7, 8));
    ASSERT_EQ(point_pixel(400, 208), bitmap_pixel(400, 200, 0, 8));
    glColor3f(0.0f, 1.0f, 0.0f);
    point(407, 208);
    point(400, 208);
    draw_text("A", 1.0f, 1.0f, 1.0f, 400, 200);
    const Frame f = grab_frame();
    EXPECT_EQ(pixel_at(f, point_pixel(407, 208)), GREEN);
    EXPECT_EQ(pixel_at(f, point_pixel(400, 208)), WHITE);
}

// A text that starts outside the window draws nothing; one that runs past
// the edge is cut there.
TEST_F(DrawTextTest, ClippedAtTheWindowEdges)
{
    draw_text("ABC", 1.0f, 1.0f, 1.0f, -5, 100);
    draw_text("ABC", 1.0f, 1.0f, 1.0f, 100, 600);
    Frame f = grab_frame();
    EXPECT_EQ(count_lit(f, 0, 0, 1023, 599), 0);

    draw_text("ABC", 1.0f, 1.0f, 1.0f, 1017, 100);
    f = grab_frame();
    EXPECT_GT(count_lit(f, 1017, 100, 1023, 115), 0);
    EXPECT_EQ(count_lit(f, 0, 0, 1023, 599), count_lit(f, 1017, 100, 1023, 115));
}
