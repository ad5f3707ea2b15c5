// The built-in font table: the glyphs shown for the font byte by byte, and
// the layout every glyph keeps (row 0 empty, bottom row first, baseline).
#include <gtest/gtest.h>

#include <string>

#include "display/font_8x16.h"

namespace {

const unsigned char* glyph(int code)
{
    return &font_8x16[(code - FONT_FIRST_CODE) * FONT_GLYPH_HEIGHT];
}

// Lowest and highest glyph rows with a set bit; -1, -1 for an empty glyph.
std::pair<int, int> used_rows(int code)
{
    int low = -1, high = -1;
    for (int row = 0; row < FONT_GLYPH_HEIGHT; ++row)
        if (glyph(code)[row] != 0) {
            if (low < 0)
                low = row;
            high = row;
        }
    return {low, high};
}

}  // namespace

TEST(Font8x16, ShownGlyphsByteForByte)
{
    struct Case {
        char code;
        unsigned char bytes[FONT_GLYPH_HEIGHT];  // storage order: bottom row first
    };
    const Case cases[] = {
        {'0', {0x00, 0x00, 0x00, 0x00, 0x38, 0x6C, 0xC6, 0xC6, 0xD6, 0xD6, 0xC6, 0xC6, 0x6C, 0x38, 0x00, 0x00}},
        {'A', {0x00, 0x00, 0x00, 0x00, 0xC6, 0xC6, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0x6C, 0x38, 0x10, 0x00, 0x00}},
        {'g', {0x00, 0x78, 0xCC, 0x0C, 0x7C, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0x76, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {' ', {}},
    };
    for (const Case& k : cases)
        for (int row = 0; row < FONT_GLYPH_HEIGHT; ++row)
            EXPECT_EQ(glyph(k.code)[row], k.bytes[row]) << "'" << k.code << "' row " << row;
}

TEST(Font8x16, TableCoversCodes32To127WithRowZeroEmpty)
{
    EXPECT_EQ(sizeof font_8x16, 1536u);
    for (int code = FONT_FIRST_CODE; code <= FONT_LAST_CODE; ++code) {
        EXPECT_EQ(glyph(code)[0], 0) << "code " << code;
        // Every code but the space has a shape, the house of 127 included.
        if (code != ' ') {
            EXPECT_GE(used_rows(code).first, 1) << "code " << code << " is empty";
        }
    }
}

// Rows stored bottom first: letters and digits stand on row 4, capitals and
// digits reach row 13, short lower-case letters row 10, descenders row 1.
TEST(Font8x16, BaselineAndHeights)
{
    struct Group {
        std::string codes;
        int low, high;
    };
    const Group groups[] = {
        {"0123456789ABCDEFGHIJKLMNOPRSTUVWXYZ", 4, 13},
        {"acemnorsuvwxz", 4, 10},
        {"gpqy", 1, 10},
        {"Q", 2, 13},
    };
    for (const Group& g : groups)
        for (char c : g.codes) {
            auto [low, high] = used_rows(c);
            EXPECT_EQ(low, g.low) << "'" << c << "'";
            EXPECT_EQ(high, g.high) << "'" << c << "'";
        }
}
