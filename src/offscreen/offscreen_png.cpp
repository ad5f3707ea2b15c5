// Off-screen rendering (OSMesa) of the window and the FoM plot into PNG files.
// Reads what display reads; writes viewed_pulse (its wrap) and frames_drawn.
#include "offscreen/offscreen_png.h"

#include <GL/osmesa.h>
#include <png.h>

#include <cerrno>
#include <cstring>

#include "core/format.h"
#include "core/text_file.h"
#include "display/fom_plot.h"
#include "display/main_screen.h"

namespace {

constexpr int MAX_PICTURE_WIDTH = WINDOW_WIDTH;
constexpr int MAX_PICTURE_HEIGHT = WINDOW_HEIGHT;
static_assert(FOM_PLOT_WIDTH <= MAX_PICTURE_WIDTH && FOM_PLOT_HEIGHT <= MAX_PICTURE_HEIGHT);
static_assert(PSD_PLOT_WIDTH <= MAX_PICTURE_WIDTH && PSD_PLOT_HEIGHT <= MAX_PICTURE_HEIGHT);
static_assert(BANDS_PLOT_WIDTH <= MAX_PICTURE_WIDTH && BANDS_PLOT_HEIGHT <= MAX_PICTURE_HEIGHT);
static_assert(HIST_PLOT_WIDTH <= MAX_PICTURE_WIDTH && HIST_PLOT_HEIGHT <= MAX_PICTURE_HEIGHT);
constexpr int RGBA_BYTES = 4;
constexpr int RGB_BYTES = 3;

// The colour buffer OSMesa renders into, and the RGB copy read back from it.
// Static storage sized for the largest picture: a picture is made once or
// twice per run, and its pixels need no allocation.
unsigned char render_buffer[MAX_PICTURE_WIDTH * MAX_PICTURE_HEIGHT * RGBA_BYTES];
unsigned char picture[MAX_PICTURE_WIDTH * MAX_PICTURE_HEIGHT * RGB_BYTES];

// Makes an RGBA context current on render_buffer with the window program's
// settings: the reshape projection, unpack alignment 1 for the glyph rows
// and a black clear colour. Returns null, with a message, on failure.
OSMesaContext begin_picture(int width, int height)
{
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
    if (context == nullptr) {
        console_error("Can't create an off-screen OpenGL context for the picture!\n");
        return nullptr;
    }
    if (!OSMesaMakeCurrent(context, render_buffer, GL_UNSIGNED_BYTE, width, height)) {
        console_error("Can't create an off-screen OpenGL context for the picture!\n");
        OSMesaDestroyContext(context);
        return nullptr;
    }
    on_reshape(width, height);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    return context;
}

// Reads the frame back as glReadPixels gives it (bottom row first), ends the
// context and writes the PNG, whose first row is the top one.
bool end_picture(OSMesaContext context, int width, int height, const char* path)
{
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, picture);
    OSMesaMakeCurrent(nullptr, nullptr, GL_UNSIGNED_BYTE, 0, 0);
    OSMesaDestroyContext(context);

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
    OSMesaContext context = begin_picture(WINDOW_WIDTH, WINDOW_HEIGHT);
    if (context == nullptr)
        return false;
    display();
    return end_picture(context, WINDOW_WIDTH, WINDOW_HEIGHT, path);
}

bool save_fom_plot_png(const FomPlotData& plot, const char* path)
{
    OSMesaContext context = begin_picture(FOM_PLOT_WIDTH, FOM_PLOT_HEIGHT);
    if (context == nullptr)
        return false;
    draw_fom_plot(plot);
    return end_picture(context, FOM_PLOT_WIDTH, FOM_PLOT_HEIGHT, path);
}

bool save_separation_pngs(const SeparationPlotData& data, const char* psd_path, const char* bands_path,
                          const char* hist_path)
{
    struct Picture {
        const char* path;
        int width, height;
        void (*draw)(const SeparationPlotData&);
        const char* what;
    };
    const Picture pictures[] = {
        {psd_path, PSD_PLOT_WIDTH, PSD_PLOT_HEIGHT, draw_psd_plot, "PSD heat map"},
        {bands_path, BANDS_PLOT_WIDTH, BANDS_PLOT_HEIGHT, draw_bands_plot, "Band plot"},
        {hist_path, HIST_PLOT_WIDTH, HIST_PLOT_HEIGHT, draw_hist_plot, "Band histograms"},
    };
    bool all = true;
    for (const Picture& p : pictures) {
        OSMesaContext context = begin_picture(p.width, p.height);
        if (context == nullptr) {
            all = false;
            continue;
        }
        p.draw(data);
        if (end_picture(context, p.width, p.height, p.path))
            console_print("%s written to %s\n", p.what, p.path);
        else
            all = false;
    }
    return all;
}
