// Text batches give the very pixels of drawing every text at once: whole
// frames in states where texts overlap each other and the geometry drawn
// after them, a viewport smaller than the window, and text sequences at the
// edges of the area the batch composes in.
#include <GL/gl.h>

#include <cmath>
#include <functional>
#include <limits>

#include "app/startup.h"
#include "core/app_state.h"
#include "display/main_screen.h"
#include "display/text.h"
#include "support/gl_support.h"

namespace {

// The frame `draw` leaves, with text batching on or off.
Frame frame_of(bool batching, const std::function<void()>& draw)
{
    set_text_batching(batching);
    clear_window();
    draw();
    Frame f = grab_frame();
    set_text_batching(true);
    return f;
}

::testing::AssertionResult same_with_and_without_batches(const std::function<void()>& draw)
{
    const Frame plain = frame_of(false, draw);
    const Frame batched = frame_of(true, draw);
    if (plain.rgb.size() != batched.rgb.size())
        return ::testing::AssertionFailure() << "frame sizes differ";
    for (std::size_t i = 0; i < plain.rgb.size(); i += 3) {
        if (plain.rgb[i] != batched.rgb[i] || plain.rgb[i + 1] != batched.rgb[i + 1] ||
            plain.rgb[i + 2] != batched.rgb[i + 2]) {
            const int pixel = static_cast<int>(i / 3);
            return ::testing::AssertionFailure()
                   << "first difference at pixel (" << pixel % plain.width << ", " << pixel / plain.width << ")";
        }
    }
    int lit = 0;
    for (std::uint8_t v : plain.rgb)
        lit += v != 0;
    if (lit == 0)
        return ::testing::AssertionFailure() << "nothing was drawn";
    return ::testing::AssertionSuccess();
}

void point(int x, int y)
{
    glBegin(GL_POINTS);
    glVertex2i(x, y);
    glEnd();
}

// A spectrum, a pulse, map cells and read-outs, so every panel draws.
void fill_panels()
{
    app.integration_offset = START_INTEGRATION_OFFSET;
    app.ratio_multiplier = START_RATIO_MULTIPLIER;
    app.show_analysis = 1;
    for (int p = 0; p < PULSE_COUNT; p++) {
        app.pulse_max[p] = 0.001f * static_cast<float>(p % 1700);
        app.pulse_max_index[p] = 20 + p % 7;
    }
    for (int i = 0; i < SAMPLES_PER_PULSE; i++)
        app.PulseStore[i] = 0.02f * static_cast<float>(i % 50);
    app.psd_occupied_count = 0;
    for (int row = 0; row < 300; row += 3) {
        const int channel = (row * 13) % 4096 / 16 * 16;
        app.psd_map[row][channel] = 1;
        app.psd_occupied[app.psd_occupied_count++] = row * PSD_MAP_SIZE + channel;
    }
    app.selection_windows.a = SelectionWindow{10, 100, 60, 2000};
    app.cursor_row = 123;
    app.cursor_channel = 4560;  // a multiple of 16, as the mouse sets it
    app.cursor_count = 89;
}

}  // namespace

using TextBatchTest = GlTest;

// The whole window: as start-up leaves it, with the viewer's texts running
// far into the spectrum plot (drawn over them) and its labels, at the
// largest scales, and with a viewport smaller than the window, where texts
// starting outside it are not drawn while the others still reach beyond it.
TEST_F(TextBatchTest, WholeFrameIsTheSame)
{
    fill_panels();
    EXPECT_TRUE(same_with_and_without_batches(display)) << "start state";

    app.pulse_max[0] = 1e38f;
    app.pulse_min[0] = -std::numeric_limits<float>::infinity();
    app.spectrum_cursor = 2000;
    EXPECT_TRUE(same_with_and_without_batches(display)) << "long viewer texts";

    app.spectrum_x_scale = 16;
    app.spectrum_y_scale = 32;
    app.integration_offset = 2147483647;
    EXPECT_TRUE(same_with_and_without_batches(display)) << "largest scales";

    struct Size {
        int width, height;
    };
    for (const Size size : {Size{500, 300}, Size{600, 581}}) {
        on_reshape(size.width, size.height);
        EXPECT_TRUE(same_with_and_without_batches(display)) << "viewport " << size.width << " x " << size.height;
    }
    on_reshape(WINDOW_WIDTH, WINDOW_HEIGHT);
}

// Texts in one batch, flushed before the geometry drawn after them, as the
// drawing code does; each sequence is compared with drawing every text at
// once.
TEST_F(TextBatchTest, TextSequencesAreTheSame)
{
    const float white[] = {1.0f, 1.0f, 1.0f}, red[] = {1.0f, 0.0f, 0.1f}, green[] = {0.0f, 1.0f, 0.0f};
    struct Case {
        const char* name;
        std::function<void()> draw;
    };
    auto text = [](const char* s, const float* c, int x, int y) { draw_text(s, c[0], c[1], c[2], x, y); };
    const Case cases[] = {
        {"another colour over a queued text, then the first colour again",
         [&] {
             text("ABCDEF", white, 100, 100);
             text("XYZ", red, 110, 104);
             text("MMMM", white, 112, 108);
             text("#####", green, 400, 100);  // apart: joins no flush
         }},
        {"same colour overlapping, and lines 15 apart",
         [&] {
             for (int y = 580; y > 300; y -= 15)
                 text("0123456789 lines", white, 5, y);
             text("@@@@", white, 9, 572);
         }},
        {"edges: starts outside, runs past the right and top edges, skipped bytes",
         [&] {
             text("ABC", white, -5, 100);
             text("ABC", white, 100, -1);
             text("ABC", white, 100, 600);
             text("ABC", red, 1017, 100);
             text("ABC", white, 1006, 200);  // its last glyph ends at 1023
             text("ABC", green, 500, 590);
             text("A\x01\xff" "B\tC", white, 300, 300);
             text("", green, 0, 0);
         }},
        {"geometry after texts covers them; the last text's colour stays current",
         [&] {
             text("HHHH", red, 50, 50);
             text("", green, 70, 70);  // empty: sets the colour only
             text_batch_flush();
             point(51, 58);  // takes the green
             point(52, 58);
             glColor3f(1.0f, 1.0f, 0.0f);
             glBegin(GL_LINES);
             glVertex2i(40, 55);
             glVertex2i(90, 55);
             glEnd();
             text("HHHH", white, 60, 50);
         }},
    };
    for (const Case& k : cases) {
        const auto batched = [&] {
            text_batch_begin();
            k.draw();
            text_batch_end();
        };
        const Frame plain = frame_of(false, batched);
        const Frame composed = frame_of(true, batched);
        EXPECT_TRUE(plain.rgb == composed.rgb) << k.name;
        EXPECT_TRUE(same_with_and_without_batches(batched)) << k.name;
    }
}
