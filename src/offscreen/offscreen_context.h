// The off-screen OpenGL context of tremola-batch's pictures: EGL's
// surfaceless platform with a pbuffer of the picture's size. The GL driver
// (Mesa's llvmpipe and LLVM) is loaded only when the first context is made,
// so a run without a picture never pays for it. The drawing code's gl calls
// go through libGL, which dispatches them to the current EGL context.
// Reads and writes no AppState field.
#pragma once

// One context with its surface; null handles while none is made.
struct OffscreenContext {
    void* display = nullptr;
    void* surface = nullptr;
    void* context = nullptr;
};

// Makes a compatibility-profile OpenGL context with an RGBA pbuffer of
// width x height current. Returns false, with nothing left current, when
// any step fails.
bool offscreen_context_begin(int width, int height, OffscreenContext* out);

// Releases and destroys what offscreen_context_begin made. The EGL display
// stays initialized, with the driver loaded, for the next picture.
void offscreen_context_end(OffscreenContext* context);
