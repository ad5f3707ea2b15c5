// EGL surfaceless context for the off-screen pictures.
// Reads and writes no AppState field.
#include "offscreen/offscreen_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace {

// The display is initialized at the first picture and kept until the
// process ends: terminating it would unload the driver after every picture,
// only to load it again for the next (a run with bands makes five), and
// what the driver keeps until exit would be left behind by code no longer
// there to name it.
EGLDisplay picture_display = EGL_NO_DISPLAY;

EGLDisplay initialized_display()
{
    if (picture_display != EGL_NO_DISPLAY)
        return picture_display;
    // The surfaceless platform needs no display server and no GPU: Mesa
    // falls back to its software rasterizer, the one the window uses under
    // Xvfb, so the pixels are those of the window.
    const auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display == nullptr)
        return EGL_NO_DISPLAY;
    EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
        return EGL_NO_DISPLAY;
    picture_display = display;
    return display;
}

}  // namespace

bool offscreen_context_begin(int width, int height, OffscreenContext* out)
{
    *out = OffscreenContext{};
    EGLDisplay display = initialized_display();
    if (display == EGL_NO_DISPLAY)
        return false;
    out->display = display;

    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                                        EGL_ALPHA_SIZE, 8, EGL_NONE};
    EGLConfig config;
    EGLint configs = 0;
    const EGLint surface_attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    if (eglBindAPI(EGL_OPENGL_API) && eglChooseConfig(display, config_attributes, &config, 1, &configs) &&
        configs == 1) {
        surface = eglCreatePbufferSurface(display, config, surface_attributes);
        // No attributes: OpenGL's compatibility profile, which has the
        // fixed-function calls the drawing code uses.
        if (surface != EGL_NO_SURFACE)
            context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    }
    out->surface = surface;
    out->context = context;
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, surface, surface, context)) {
        offscreen_context_end(out);
        return false;
    }
    return true;
}

void offscreen_context_end(OffscreenContext* c)
{
    if (c->display == nullptr)
        return;
    EGLDisplay display = c->display;
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (c->context != nullptr)
        eglDestroyContext(display, c->context);
    if (c->surface != nullptr)
        eglDestroySurface(display, c->surface);
    *c = OffscreenContext{};
}
