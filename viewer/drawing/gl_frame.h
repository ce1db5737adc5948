// Frames onto the GL modelview matrix: viewer objects draw in their own frame,
// pushed and multiplied on, and popped on every way out of the drawing.
#pragma once

#include "core/math/transform.h"
#include "viewer/drawing/gl.h"

namespace Oxel {

// Multiplies the frame onto the current matrix: its axes are the first three
// columns, its origin the fourth, in double precision.
void MultFrame(const x::transform& frame);

// Pushes the matrix on construction and pops it on destruction.
class GLMatrixScope {
public:
    GLMatrixScope() { glPushMatrix(); }
    // Pushes, then multiplies the frame on.
    explicit GLMatrixScope(const x::transform& frame) {
        glPushMatrix();
        MultFrame(frame);
    }
    ~GLMatrixScope() { glPopMatrix(); }
    GLMatrixScope(const GLMatrixScope&) = delete;
    GLMatrixScope& operator=(const GLMatrixScope&) = delete;
};

}  // namespace Oxel
