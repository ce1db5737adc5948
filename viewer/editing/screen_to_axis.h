// From the mouse to a point on an axis or a plane of a frame, as the current view
// shows it: what every dragging gizmo asks twice per mouse move (for the previous
// and for the current position), working with the difference of the answers.
#pragma once

#include "core/math/ray.h"
#include "core/math/transform.h"
#include "viewer/drawing/published_view.h"

namespace Oxel {

class GLObject;

// The nearest points of two segments, each parameter clamped to its own segment
// where that end is closed (the other parameter is not recomputed). False, nothing
// written, when the directions are parallel or the two points lie farther apart
// than max_distance; otherwise the point on `a` and both parameters, each written
// only when asked for.
bool closest_approach(const x::Ray& a, const x::Ray& b, float max_distance, x::vec3* point, float* s, float* t);

// The ray under the mouse (window pixels, y down) through the view: from the eye
// in perspective, from the view plane along the viewing axis in parallel
// projection. The start is closed, the end open.
x::Ray MouseRay(const GLPublishedView& view, float x, float y);

// The point, in the frame's own coordinates, that the mouse at (x, y) points at:
// in line mode the point of the axis through the frame's origin nearest to the
// mouse ray, in plane mode where the ray meets the plane through the origin
// perpendicular to the axis. Axis 0, 1, 2 the frame's axes, 3 the viewing
// direction, any other the world's z.
// False when there is no such point (the ray runs parallel to the axis or the
// plane, or the plane lies behind the eye); `point` is then the frame's origin in
// its own coordinates, so that callers that use it anyway see no movement.
bool ScreenToAxisPoint(const GLPublishedView& view, const x::transform& frame, float x, float y, int axis, bool line,
                       x::vec3& point);
// The same through the view published for the current frame; the gizmo is not used.
x::vec3 ScreenToAxisPoint(const GLObject* gizmo, const x::transform& frame, float x, float y, int axis, bool line);

}  // namespace Oxel
