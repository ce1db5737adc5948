// The viewer's drawing settings: process-wide values that the canvas commands and
// the main window write, the scene drawing changes for the length of one pass, and
// the viewer objects read while they draw. GUI thread only.
#pragma once

#include "core/base/iconnector.h"
#include "core/kinds/appearance/shader.h"

#include <cstdint>

namespace Oxel {

// 0 point cloud, 1 and 2 wireframe (edges or lines of filled meshes), 3 mixed (the
// selection solid), 4 solid.
extern int GLRenderStyle;
extern bool GLHiddenLineMode;
// Wireframe is style 1 while on, else style 2.
extern bool GLWireframeSelection;
// Wireframe and points take the material's colour (white for emitters).
extern bool GLColoredWireframe;
// Instances of a model package: 0 in full, 1 as boxes, 2 as points.
extern int GLInstanceMode;
// A model package takes one pick name per instance.
extern bool GLPickInstances;
extern std::uint8_t GLModelColor[3];
extern std::uint8_t GLPackageColor[3];

// The shader every model is drawn with while it is set; the one handle the scene's
// "Set All Shaders To" and "Reset All Shaders" commands fill and empty.
x::iconnector<Shader>& GLModelShader();

// Back to the values at start-up (the model shader emptied).
void ResetDrawingSettings();

}  // namespace Oxel
