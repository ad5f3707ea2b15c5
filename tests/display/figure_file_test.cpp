// The figure files: names per kind, what each kind holds (a 300 dpi PNG
// with its resolution and title, a PDF with its text in an embedded
// TrueType font, an SVG with <text> elements), and failures that leave the
// earlier file as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "display/figure_file.h"
#include "display/figure_kit.h"
#include "support/figure_support.h"
#include "support/test_support.h"

namespace {

using FigureFileTest = TremolaTest;

// The sample text holds the markup characters <, &, > and a double quote, plus non-ASCII signs, so
// each format must escape it or embed glyphs for it and still give back the same string.
constexpr char SAMPLE_TEXT[] = "a<b & c>\"d\" ± χ²";

// The drawing callback ignores its data pointer; it draws one horizontal text and then one
// vertical text, and the tests below expect exactly two text boxes or text elements in that order.
void sample_drawing(Figure* f, const void*)
{
    paint_paper(f);
    draw_line(f, 10.0, 10.0, 100.0, 100.0, DATA_LINE_PT, SEPARATION_LINE_COLOUR, false);
    figure_text(f, SAMPLE_TEXT, 20.0, 150.0, AXIS_TITLE_PT, ALIGN_LEFT, FIGURE_INK_COLOUR);
    figure_vertical_text(f, "upwards", 10.0, 100.0, AXIS_TITLE_PT, FIGURE_INK_COLOUR);
}

// Each byte is cast to unsigned char before shifting so that a byte of 0x80 or more in a signed
// char isn't sign-extended into the upper bits; the caller must keep at + 3 inside the string.
std::uint32_t big_endian(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

TEST(FigurePathTest, TheKindsEndingReplacesThePicturesOwn)
{
    const struct {
        const char* path;
        FigureKind kind;
        const char* result;
    } cases[] = {
        {"run_psd.png", FIGURE_PDF, "run_psd.pdf"},
        {"run_psd.png", FIGURE_PNG, "run_psd.png"},
        {"out/run_fom.png", FIGURE_SVG, "out/run_fom.svg"},
        {"run", FIGURE_PDF, "run.pdf"},
        // Only the last component's ending counts.
        {"v1.2/run", FIGURE_SVG, "v1.2/run.svg"},
        {"a.b/c.d.png", FIGURE_PDF, "a.b/c.d.pdf"},
    };
    for (const auto& c : cases) {
        // Sixty-four bytes hold every expected path with its terminating NUL.
        char out[64];
        ASSERT_TRUE(figure_path_for_kind(c.path, c.kind, out, sizeof out)) << c.path;
        EXPECT_STREQ(out, c.result) << c.path;
    }
    // Eight bytes can't hold "run_psd.pdf" (11 characters plus NUL), so the call must report
    // failure rather than truncate.
    char small[8];
    EXPECT_FALSE(figure_path_for_kind("run_psd.png", FIGURE_PDF, small, sizeof small));
}

TEST_F(FigureFileTest, PngHasThreeHundredDotsPerInchAndItsTitle)
{
    ASSERT_TRUE(save_figure("f.png", FIGURE_PNG, FigureSize{8.6, 6.0}, "Band plot", sample_drawing, nullptr));
    const std::string png = read_file("f.png");
    // The 8-byte signature plus the 25-byte IHDR chunk make 33 bytes; width and height sit at
    // offsets 16 and 20, after the signature and the chunk's length and type.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // 8.6 x 6 cm at 300 dots per inch.
    EXPECT_EQ(big_endian(png, 16), 1016u);
    // 6 / 2.54 * 300 = 708.66 and 8.6 / 2.54 * 300 = 1015.75, so sizes are rounded to the nearest
    // pixel, not truncated.
    EXPECT_EQ(big_endian(png, 20), 709u);
    // The pHYs data follows its 4-byte type name: x density at +4, y density at +8, the unit byte
    // at +12.
    const std::size_t phys = png.find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    // 300 / 0.0254 = 11811.02, kept as the whole number.
    EXPECT_EQ(big_endian(png, phys + 4), 11811u);  // pixels per metre
    EXPECT_EQ(big_endian(png, phys + 8), 11811u);
    EXPECT_EQ(png[phys + 12], 1);  // the unit is the metre
    // The length 15 is given explicitly because the keyword "Title" and its text are separated by
    // a NUL, which would end a string built from a plain C literal.
    EXPECT_NE(png.find(std::string("Title\0Band plot", 15)), std::string::npos);
    // The save goes through a temporary file that must be gone once it succeeds.
    EXPECT_FALSE(std::filesystem::exists("f.png.tmp"));
}

TEST_F(FigureFileTest, PdfHoldsItsTextInAnEmbeddedTrueTypeFont)
{
    ASSERT_TRUE(save_figure("f.pdf", FIGURE_PDF, FigureSize{8.6, 6.0}, "Band plot", sample_drawing, nullptr));
    EXPECT_EQ(read_file("f.pdf").substr(0, 5), "%PDF-");
    const std::string text = pdf_text("f.pdf");
    EXPECT_NE(text.find(SAMPLE_TEXT), std::string::npos) << text;
    EXPECT_NE(text.find("upwards"), std::string::npos) << text;
    EXPECT_EQ(pdf_font_fault("f.pdf"), "");
    // The title is checked through the external pdfinfo command, so it must be written as document
    // metadata.
    EXPECT_NE(command_output("pdfinfo f.pdf").find("Band plot"), std::string::npos);
}

TEST_F(FigureFileTest, SvgHoldsItsTextsAsTextElementsNotGlyphOutlines)
{
    // The ampersand in the title is there to check its escaping below.
    ASSERT_TRUE(save_figure("f.svg", FIGURE_SVG, FigureSize{8.6, 6.0}, "Band & plot", sample_drawing, nullptr));
    const std::string svg = read_file("f.svg");
    EXPECT_EQ(svg.substr(0, 5), "<?xml");
    const std::vector<std::string> texts = svg_texts("f.svg");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], SAMPLE_TEXT);
    EXPECT_EQ(texts[1], "upwards");
    EXPECT_NE(svg.find("font-family=\"DejaVu Sans\""), std::string::npos);
    // The vertical text is turned by a rotate transform, not drawn letter by letter.
    EXPECT_NE(svg.find("rotate(-90 "), std::string::npos);
    EXPECT_NE(svg.find("<title>Band &amp; plot</title>"), std::string::npos);
    EXPECT_EQ(svg.find("<symbol"), std::string::npos) << "glyphs drawn as outlines";
    // The texts come last, over the drawing, and the document still ends.
    EXPECT_LT(svg.find("<path"), svg.find("<text"));
    // The last seven characters must be "</svg>" and a newline, so the texts appended after the
    // drawing still leave the document closed.
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST_F(FigureFileTest, FailuresSayWhyAndKeepTheEarlierFile)
{
    // A size outside the bounds, or not a number, makes no file.
    for (const FigureSize size : {FigureSize{2.9, 6.0}, FigureSize{8.6, 50.1}, FigureSize{NAN, 6.0}}) {
        capture_console();
        EXPECT_FALSE(save_figure("s.png", FIGURE_PNG, size, "t", sample_drawing, nullptr));
        EXPECT_EQ(take_console().err, "Can't write picture s.png: the figure's size lies outside 3 to 50 cm\n");
        EXPECT_FALSE(std::filesystem::exists("s.png"));
    }
    for (int k = 0; k < FIGURE_KIND_COUNT; k++) {
        const auto kind = static_cast<FigureKind>(k);
        const std::string name = std::string("full.") + FIGURE_KIND_NAMES[k];
        SCOPED_TRACE(name);
        // No such folder.
        capture_console();
        EXPECT_FALSE(save_figure(("no/such/" + name).c_str(), kind, FigureSize{8.6, 6.0}, "t", sample_drawing, nullptr));
        EXPECT_EQ(take_console().err, "Can't write picture no/such/" + name + ": No such file or directory\n");
        // A full disk under the temporary file.
        write_file(name, "earlier");
        // Linking the temporary name to /dev/full makes every write to it fail with ENOSPC, while
        // the earlier file is left in place.
        std::filesystem::create_symlink("/dev/full", name + ".tmp");
        capture_console();
        EXPECT_FALSE(save_figure(name.c_str(), kind, FigureSize{8.6, 6.0}, "t", sample_drawing, nullptr));
        EXPECT_EQ(take_console().err, "Can't write picture " + name + ": No space left on device\n");
        EXPECT_EQ(read_file(name), "earlier");
        // exists() follows the link, so is_symlink() is needed to catch a leftover link whose
        // target is gone.
        EXPECT_FALSE(std::filesystem::exists(name + ".tmp") || std::filesystem::is_symlink(name + ".tmp"));
    }
}

TEST_F(FigureFileTest, RenderedInMemoryWithTheBoxesOfItsTexts)
{
    FigureImage image;
    ASSERT_TRUE(render_figure(FigureSize{8.6, 6.0}, "t", sample_drawing, nullptr, &image));
    EXPECT_EQ(image.width, 1016);
    EXPECT_EQ(image.height, 709);
    ASSERT_EQ(image.rgb.size(), 1016u * 709u * 3u);
    ASSERT_EQ(image.text_boxes.size(), 2u);
    // The text's box, in pixels, holds ink; without the texts it is paper.
    const FigureBox& b = image.text_boxes[0];
    // Coordinates are in points: 20 pt * 300 / 72 = 83.3 px.
    EXPECT_NEAR(b.left, 20.0 * 300.0 / 72.0, 3.0);  // the glyph's own side bearing
    // The baseline at 150 pt is 625 px; the box may reach only a little below it.
    EXPECT_LT(b.bottom, 150.0 * 300.0 / 72.0 + 15.0);
    int ink = 0;
    // A pixel counts as ink when its red channel is under 128.
    for (int y = static_cast<int>(b.top); y < b.bottom; y++)
        for (int x = static_cast<int>(b.left); x < b.right; x++)
            ink += figure_pixel(image, x, y).r < 128;
    EXPECT_GT(ink, 100);
    FigureImage bare;
    // The final false renders without drawing the texts, yet their two boxes are still laid out.
    ASSERT_TRUE(render_figure(FigureSize{8.6, 6.0}, "t", sample_drawing, nullptr, &bare, false));
    EXPECT_EQ(bare.text_boxes.size(), 2u);
    EXPECT_EQ(text_layout_fault(bare), "");
}

}  // namespace
