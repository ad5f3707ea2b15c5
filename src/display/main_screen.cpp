// The whole window.
#include "display/main_screen.h"

#include <GL/gl.h>

void display()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glFlush();
}
