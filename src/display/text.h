// Screen text: draw_text draws a byte string in the built-in 8x16 font
// (font_8x16.h) with glRasterPos/glBitmap. Reads and writes no AppState field.
// Needs GL_UNPACK_ALIGNMENT 1, which the window set-up gives once.
#pragma once

#include "display/palette.h"

// Horizontal distance of neighbouring glyph cells: 8 pixels of glyph and one
// blank column.
constexpr int TEXT_ADVANCE = 9;

// Draws `text` with the bottom-left corner of its first glyph cell at window
// position (x, y), in the colour (r, g, b) as glColor3f takes it. Bytes 32 to
// 127 draw their glyph and move on TEXT_ADVANCE pixels; any other byte is
// skipped and takes no room. Leaves (r, g, b) as the current colour, so
// geometry drawn next without a colour of its own takes it; an empty text
// still sets colour and raster position. A text starting outside the window
// draws nothing; one running past an edge is cut there.
void draw_text(const char* text, float r, float g, float b, int x, int y);

// The same in a colour of the palette.
inline void draw_text(const char* text, Colour c, int x, int y)
{
    draw_text(text, c.r, c.g, c.b, x, y);
}
