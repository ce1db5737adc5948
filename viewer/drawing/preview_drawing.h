// The viewer's side of the preview shaders: the fixed-function material of both
// faces, and the drawing the engine's shaders reach through Shader::GetDrawing.
#pragma once

#include "core/kinds/appearance/shader.h"

namespace Oxel {

// glMaterial of front and back faces: ambient, diffuse, specular, emission, then the
// shininess times 128.
void ApplyPreviewMaterial(const PreviewMaterial& material);

// Installs the viewer's drawing for every shader (idempotent).
void InstallPreviewDrawing();

}  // namespace Oxel
