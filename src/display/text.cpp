// draw_text: screen text in the built-in 8x16 bitmap font.
// Reads and writes no AppState field; only OpenGL state (colour, raster position).
#include "display/text.h"

#include <GL/gl.h>

#include "display/font_8x16.h"

void draw_text(const char* text, float r, float g, float b, int x, int y)
{
    // The colour first: glRasterPos fixes the colour of the bitmap pixels.
    glColor3f(r, g, b);
    glRasterPos2i(x, y);
    if (text == nullptr)
        return;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        const int code = *p;
        if (code < FONT_FIRST_CODE || code > FONT_LAST_CODE)
            continue;  // control bytes and 8-bit code page letters have no glyph
        const unsigned char* glyph = &font_8x16[(code - FONT_FIRST_CODE) * FONT_GLYPH_HEIGHT];
        glBitmap(FONT_GLYPH_WIDTH, FONT_GLYPH_HEIGHT, 0.0f, 0.0f, static_cast<float>(TEXT_ADVANCE), 0.0f, glyph);
    }
}
