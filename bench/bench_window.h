// The window of the drawing benchmarks: 1024 x 600 as the program opens it,
// with the projection of its reshape callback and its unpack alignment.
#pragma once

#include <GL/freeglut.h>

#include "display/main_screen.h"

inline void open_bench_window(int* argc, char** argv)
{
    glutInit(argc, argv);
    glutInitWindowSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    glutCreateWindow("Tremola 1.0");
    on_reshape(WINDOW_WIDTH, WINDOW_HEIGHT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}
