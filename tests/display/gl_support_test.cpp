// The window test support: the measured calibration agrees with the pixel
// facts known for llvmpipe, and the named colours read back as stated.
#include <GL/gl.h>

#include "support/gl_support.h"

using GlSupportTest = GlTest;

// If this fails the renderer changed: the helpers still place every pixel by
// what they measured, but the facts other tests were written against moved.
TEST_F(GlSupportTest, CalibrationMatchesLlvmpipe)
{
    const Calibration& c = calibration();
    EXPECT_EQ(c.point, (Pixel{0, 0}));
    EXPECT_EQ(c.vertical_column, -1);
    EXPECT_EQ(c.vertical_first_row, 0);
    EXPECT_EQ(c.vertical_last_row, -1);
    EXPECT_EQ(c.horizontal_row, -1);
    EXPECT_EQ(c.horizontal_first_col, 0);
    EXPECT_EQ(c.horizontal_last_col, -1);
    EXPECT_EQ(c.bitmap, (Pixel{0, 0}));
}

TEST_F(GlSupportTest, NamedColoursReadBackAsDrawn)
{
    struct Case {
        float r, g, b;
        Rgb expected;
    };
    const Case cases[] = {
        {1, 1, 1, WHITE},     {100, 100, 100, WHITE}, {200, 200, 200, WHITE},
        {1, 0, 0, RED},       {0, 1, 0, GREEN},       {1, 1, 0, YELLOW},
        {1, 0, 0.1f, TEXT_RED}, {0.9f, 0.8f, 0.7f, BEIGE},
    };
    int x = 10;
    for (const Case& k : cases) {
        glColor3f(k.r, k.g, k.b);
        glBegin(GL_POINTS);
        glVertex2i(x, 10);
        glEnd();
        x += 2;
    }
    Frame f = grab_frame();
    x = 10;
    for (const Case& k : cases) {
        EXPECT_EQ(pixel_at(f, point_pixel(x, 10)), k.expected) << "colour " << k.r << "," << k.g << "," << k.b;
        x += 2;
    }
    EXPECT_EQ(pixel_at(f, -1, 10), BLACK);
    EXPECT_EQ(pixel_at(f, 1024, 600), BLACK);
}
