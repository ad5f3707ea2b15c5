// The whole window.
// Reads: every setting, the per-pulse results, PulseStore, the read-out.
// Writes: viewed_pulse (wrap), frames_drawn.
#include "display/main_screen.h"

#include <GL/gl.h>

#include "core/app_state.h"

void display()
{
    app.frames_drawn++;
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glFlush();
}
