// Off-screen rendering (EGL) of the window into a PNG file.
// Reads what display reads; writes viewed_pulse (its wrap) and frames_drawn.
#include "offscreen/offscreen_png.h"

#include <GL/gl.h>
#include <png.h>

#include <cerrno>
#include <cstring>

#include "core/format.h"
#include "core/text_file.h"
#include "display/main_screen.h"
#include "offscreen/offscreen_context.h"

namespace {

constexpr int MAX_PICTURE_WIDTH = WINDOW_WIDTH;
constexpr int MAX_PICTURE_HEIGHT = WINDOW_HEIGHT;
constexpr int RGB_BYTES = 3;

// The RGB copy of the frame read back from the context. Static storage sized
// for the window: its picture is made at most once per run, and its pixels
// need no allocation.
unsigned char picture[MAX_PICTURE_WIDTH * MAX_PICTURE_HEIGHT * RGB_BYTES];

// Makes an RGBA context of the picture's size current with the window
// program's settings: the reshape projection, unpack alignment 1 for the
// glyph rows and a black clear colour. Returns false, with a message, on
// failure.
bool begin_picture(int width, int height, OffscreenContext* context)
{
    if (!offscreen_context_begin(width, height, context)) {
        console_error("Can't create an off-screen OpenGL context for the picture!\n");
        return false;
    }
    on_reshape(width, height);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    return true;
}

// Reads the frame back as glReadPixels gives it (bottom row first), ends the
// context and writes the PNG, whose first row is the top one.
bool end_picture(OffscreenContext* context, int width, int height, const char* path)
{
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, picture);
    offscreen_context_end(context);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // A negative row stride makes libpng start from the last row in memory,
    // which is the top row of the frame.
    const png_int_32 stride = -static_cast<png_int_32>(width * RGB_BYTES);
    // The picture replaces the file atomically, as every output does.
    TextFile out;
    if (!text_file_open(&out, path)) {
        console_error("Can't write picture %s: %s\n", path, std::strerror(errno));
        return false;
    }
    if (!png_image_write_to_stdio(&image, out.file, 0, picture, stride, nullptr)) {
        console_error("Can't write picture %s: %s\n", path, image.message);
        png_image_free(&image);
        text_file_discard(&out);
        return false;
    }
    int error = 0;
    if (!text_file_finish(&out, &error)) {
        console_error("Can't write picture %s: %s\n", path, std::strerror(error != 0 ? error : EIO));
        return false;
    }
    return true;
}

}  // namespace

bool save_window_png(const char* path)
{
    OffscreenContext context;
    if (!begin_picture(WINDOW_WIDTH, WINDOW_HEIGHT, &context))
        return false;
    display();
    return end_picture(&context, WINDOW_WIDTH, WINDOW_HEIGHT, path);
}
