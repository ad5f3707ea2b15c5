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
//
// Inside a text batch (below) the glyphs are queued instead and drawn at the
// next text_batch_flush; the colour is still set at once.
void draw_text(const char* text, float r, float g, float b, int x, int y);

// The same in a colour of the palette.
inline void draw_text(const char* text, Colour c, int x, int y)
{
    draw_text(text, c.r, c.g, c.b, x, y);
}

// Text batches. Each glBitmap string costs the software renderer a flush of
// its bitmap path, so a frame of some 40 texts spends most of its time there.
// Between text_batch_begin and text_batch_end the texts are composed into one
// bitmap per colour and area and drawn with one glBitmap each, with the same
// pixels: a bitmap lights only its set bits, so texts of one colour combine
// in any order, and a text that would overlap a queued text of another
// colour flushes the queue first. Drawing code calls text_batch_flush before
// any other drawing (it restores the colour the last text left current), so
// nothing drawn later is covered by a text drawn earlier.
//
// The batch takes the projection of the reshape callback (one unit per pixel
// over the whole viewport). Texts reaching beyond the 1024 x 600 the batch
// composes in are drawn at once, in order, as without a batch.
void text_batch_begin();
void text_batch_flush();
void text_batch_end();

// Batching on (the default) or off: off, text_batch_begin does nothing and
// every text is drawn at once. For comparing the two in tests and benchmarks.
void set_text_batching(bool on);

// The colour of geometry drawn next, after the texts queued so far are drawn:
// what comes later covers them as it would have. Outside glBegin/glEnd only
// (a flush draws bitmaps); inside them set_colour sets the colour alone.
inline void set_geometry_colour(Colour c)
{
    text_batch_flush();
    set_colour(c);
}
