/*
 * Turns a frame into the column-major 4 x 4 array glMultMatrixd expects, the origin in elements 12
 * to 14.
 */
#include "viewer/drawing/gl_frame.h"

namespace Oxel {

void MultFrame(const x::transform& f) {
    const GLdouble m[16] = {f.x_axis.x, f.x_axis.y, f.x_axis.z, 0, f.y_axis.x, f.y_axis.y, f.y_axis.z, 0,
                            f.z_axis.x, f.z_axis.y, f.z_axis.z, 0, f.origin.x, f.origin.y, f.origin.z, 1};
    glMultMatrixd(m);
}

}  // namespace Oxel
