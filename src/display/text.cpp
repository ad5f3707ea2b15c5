// draw_text: screen text in the built-in 8x16 bitmap font, drawn at once or
// composed into text batches.
// Reads and writes no AppState field; only OpenGL state (colour, raster position).
#include "display/text.h"

#include <GL/gl.h>

#include <cstring>

#include "display/font_8x16.h"
#include "display/layout.h"

namespace {

// The area texts are composed in: the window's size. One bit per pixel, the
// bottom row first, a row of PLANE_STRIDE bytes, the leftmost pixel in the
// top bit, as glBitmap reads it with an unpack alignment of 1.
constexpr int PLANE_WIDTH = WINDOW_WIDTH;
constexpr int PLANE_HEIGHT = WINDOW_HEIGHT;
constexpr int PLANE_STRIDE = PLANE_WIDTH / 8;
static_assert(PLANE_WIDTH % 8 == 0, "a plane row is whole bytes");
constexpr int COLOURS_MAX = 4;  // colours queued at once; a fifth flushes
// Mesa gathers bitmaps of up to 32 rows (and 512 columns) in a cache and
// draws the cache as one 512 x 32 quad, shading all 16384 of its pixels
// however small the bitmaps were; a taller bitmap is drawn as a quad of its
// own size. The software renderer's time goes with the shaded pixels, so a
// group's bitmap gets blank rows on top up to this height: the same pixels
// light, a 40 x 33 quad is shaded instead of 512 x 32.
constexpr int BITMAP_ROWS_MIN = 33;
static_assert(BITMAP_ROWS_MIN <= PLANE_HEIGHT, "the padded rows fit the bitmap buffer");
constexpr int GROUPS_MAX = 16;  // areas queued at once; one more flushes

bool same_colour(const Colour& a, const Colour& b)
{
    // Compared as bits: the batch must give the colour glColor3f was given.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A rectangle of pixels, x0 <= x < x1 and y0 <= y < y1.
struct Box {
    int x0, y0, x1, y1;
};

bool boxes_meet(const Box& a, const Box& b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

Box box_union(const Box& a, const Box& b)
{
    return Box{a.x0 < b.x0 ? a.x0 : b.x0, a.y0 < b.y0 ? a.y0 : b.y0, a.x1 > b.x1 ? a.x1 : b.x1,
               a.y1 > b.y1 ? a.y1 : b.y1};
}

// One area of queued texts of one colour: drawn as one bitmap.
struct Group {
    int colour;  // index into Batch::colours
    Box box;     // the glyph cells of its texts
};

struct Batch {
    bool enabled = true;
    bool active = false;
    int viewport_width = 0;
    int viewport_height = 0;
    int colour_count = 0;
    Colour colours[COLOURS_MAX];
    int group_count = 0;
    Group groups[GROUPS_MAX];
    bool colour_pending = false;  // a text set the colour since the last flush
    Colour last_colour;           // the colour the last text left current
    unsigned char planes[COLOURS_MAX][PLANE_HEIGHT][PLANE_STRIDE];
    unsigned char bitmap[PLANE_HEIGHT * PLANE_STRIDE];  // one group's rows, packed for glBitmap
};

// Static: the window program allocates nothing while it runs.
Batch batch;

const unsigned char* glyph_of(int code)
{
    return &font_8x16[(code - FONT_FIRST_CODE) * FONT_GLYPH_HEIGHT];
}

void draw_text_now(const char* text, float r, float g, float b, int x, int y)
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
        glBitmap(FONT_GLYPH_WIDTH, FONT_GLYPH_HEIGHT, 0.0f, 0.0f, static_cast<float>(TEXT_ADVANCE), 0.0f,
                 glyph_of(code));
    }
}

// The glyphs a text draws (the bytes with a glyph).
int glyph_count(const char* text)
{
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        if (*p >= FONT_FIRST_CODE && *p <= FONT_LAST_CODE)
            n++;
    return n;
}

// Sets the glyph bits of `text` into a colour's plane; the text lies inside it.
void compose(unsigned char (*plane)[PLANE_STRIDE], const char* text, int x, int y)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        const int code = *p;
        if (code < FONT_FIRST_CODE || code > FONT_LAST_CODE)
            continue;
        const unsigned char* glyph = glyph_of(code);
        const int byte = x / 8;
        const int shift = x % 8;
        for (int row = 0; row < FONT_GLYPH_HEIGHT; row++) {
            const unsigned bits = glyph[row];
            if (bits == 0)
                continue;
            plane[y + row][byte] |= static_cast<unsigned char>(bits >> shift);
            if (shift != 0)
                plane[y + row][byte + 1] |= static_cast<unsigned char>(bits << (8 - shift));
        }
        x += TEXT_ADVANCE;
    }
}

// Draws one group's rows of its plane as one bitmap and clears them. The
// bitmap starts at a whole byte of the plane, so its rows are copied as they
// are; a bitmap's clear bits leave the pixels as they were.
void draw_group(const Group& group)
{
    unsigned char (*plane)[PLANE_STRIDE] = batch.planes[group.colour];
    const int first_byte = group.box.x0 / 8;
    const int end_byte = (group.box.x1 + 7) / 8;
    const int row_bytes = end_byte - first_byte;
    const int rows = group.box.y1 - group.box.y0;
    for (int row = 0; row < rows; row++) {
        unsigned char* line = &plane[group.box.y0 + row][first_byte];
        std::memcpy(&batch.bitmap[row * row_bytes], line, static_cast<std::size_t>(row_bytes));
        std::memset(line, 0, static_cast<std::size_t>(row_bytes));
    }
    // Blank rows above light nothing (beyond the window's top they are
    // clipped); the raster position stays that of the bottom row.
    const int drawn_rows = rows < BITMAP_ROWS_MIN ? BITMAP_ROWS_MIN : rows;
    std::memset(&batch.bitmap[rows * row_bytes], 0, static_cast<std::size_t>((drawn_rows - rows) * row_bytes));
    const Colour& c = batch.colours[group.colour];
    glColor3f(c.r, c.g, c.b);
    glRasterPos2i(first_byte * 8, group.box.y0);
    glBitmap(row_bytes * 8, drawn_rows, 0.0f, 0.0f, 0.0f, 0.0f, batch.bitmap);
}

// Queues a text of a known colour slot into a group, merging the groups of
// that colour its box now meets.
void add_to_groups(int colour, Box box)
{
    for (int i = 0; i < batch.group_count; i++) {
        Group& g = batch.groups[i];
        if (g.colour != colour || !boxes_meet(g.box, box))
            continue;
        box = box_union(box, g.box);
        batch.groups[i] = batch.groups[--batch.group_count];
        i = -1;  // the larger box may meet groups already passed
    }
    batch.groups[batch.group_count++] = Group{colour, box};
}

int colour_slot(const Colour& c)
{
    for (int i = 0; i < batch.colour_count; i++)
        if (same_colour(batch.colours[i], c))
            return i;
    return -1;
}

}  // namespace

void draw_text(const char* text, float r, float g, float b, int x, int y)
{
    if (!batch.active) {
        draw_text_now(text, r, g, b, x, y);
        return;
    }
    const Colour colour{r, g, b};
    batch.last_colour = colour;
    batch.colour_pending = true;
    // A text starting outside the viewport has no valid raster position and
    // draws nothing. On its right or top edge the raster position's clip
    // test hangs on rounding, and the glyphs still light the window beyond a
    // smaller viewport: such a text is drawn at once, as it always was.
    if (text == nullptr || x < 0 || y < 0 || x > batch.viewport_width || y > batch.viewport_height) {
        glColor3f(r, g, b);
        return;
    }
    if (x == batch.viewport_width || y == batch.viewport_height) {
        text_batch_flush();
        draw_text_now(text, r, g, b, x, y);
        return;
    }
    const int glyphs = glyph_count(text);
    const long long right = static_cast<long long>(x) + static_cast<long long>(glyphs) * TEXT_ADVANCE;
    const Box box{x, y, static_cast<int>(right < PLANE_WIDTH ? right : PLANE_WIDTH), y + FONT_GLYPH_HEIGHT};
    if (glyphs == 0) {
        glColor3f(r, g, b);
        return;
    }
    // The last glyph's blank column is not part of any glyph: a text ending
    // exactly at the plane's edge still fits.
    const bool fits = right - (TEXT_ADVANCE - FONT_GLYPH_WIDTH) <= PLANE_WIDTH && box.y1 <= PLANE_HEIGHT;
    if (!fits) {
        text_batch_flush();
        draw_text_now(text, r, g, b, x, y);
        return;
    }
    // A queued text of another colour under this one would be drawn over it.
    int slot = colour_slot(colour);
    for (int i = 0; i < batch.group_count; i++) {
        if (batch.groups[i].colour != slot && boxes_meet(batch.groups[i].box, box)) {
            text_batch_flush();
            slot = -1;
            break;
        }
    }
    if (batch.group_count == GROUPS_MAX || (slot < 0 && batch.colour_count == COLOURS_MAX)) {
        text_batch_flush();
        slot = -1;
    }
    if (slot < 0) {
        slot = batch.colour_count++;
        batch.colours[slot] = colour;
    }
    compose(batch.planes[slot], text, x, y);
    add_to_groups(slot, box);
    glColor3f(r, g, b);
}

void text_batch_begin()
{
    if (!batch.enabled)
        return;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    batch.viewport_width = viewport[2];
    batch.viewport_height = viewport[3];
    batch.colour_count = 0;
    batch.group_count = 0;
    batch.colour_pending = false;
    batch.active = true;
}

void text_batch_flush()
{
    if (!batch.active || batch.group_count == 0)
        return;
    for (int i = 0; i < batch.group_count; i++)
        draw_group(batch.groups[i]);
    batch.group_count = 0;
    batch.colour_count = 0;
    // Geometry drawn next without a colour of its own takes the last text's.
    if (batch.colour_pending)
        glColor3f(batch.last_colour.r, batch.last_colour.g, batch.last_colour.b);
    batch.colour_pending = false;
}

void text_batch_end()
{
    text_batch_flush();
    batch.active = false;
}

void set_text_batching(bool on)
{
    batch.enabled = on;
    if (!on)
        text_batch_end();
}
