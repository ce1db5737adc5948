// What the viewer's per-frame set-up publishes for the frame being drawn, and the
// carry-along setting of frame edits. Process-wide values, GUI thread only.
#pragma once

#include "core/math/vec3.h"

#include <cstdint>

namespace Oxel {

// The view of the current frame. The eye's frame has its x axis to the right on the
// screen, its y axis down and its z axis along the viewing direction.
struct GLPublishedView {
    x::vec3 x_axis{1, 0, 0};
    x::vec3 y_axis{0, 1, 0};
    x::vec3 z_axis{0, 0, 1};
    x::vec3 eye{0, 0, 0};
    float focal_factor = 1;
    bool parallel = false;
    int viewport_width = 0, viewport_height = 0;
    float extent_x = 1, extent_y = 1, extent_z = 1;
    float film_aspect = 1;
};

extern GLPublishedView GLCurrentView;

// The mouse over the viewer, in window pixels with y down.
extern float GLMousePosition[2];

// The length that keeps a marker at `point` about the same size on the screen at
// any distance: 1.5 view extents in a parallel view; in perspective the point's
// depth along the viewing axis times 0.75 over the focal factor. Light symbols,
// camera markers, the cursor and the global frame's axes are sized by it.
float MarkerUnit(const x::vec3& point);

// The carry argument of the viewer's frame edits: all bits set (children and
// instances move along), 0 while the X or Alt key is held.
extern std::int32_t GLCarryAlong;

}  // namespace Oxel
