// The graphics library headers of the viewer, in one place: OpenGL 1.x and GLU.
#pragma once

#include <GL/gl.h>
#include <GL/glu.h>
