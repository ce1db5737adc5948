/*
 * Defines the drawing settings as plain globals and resets them; the model shader has no storage
 * here, since GLModelShader returns a reference to Model::SharedShader.
 */
#include "viewer/drawing/drawing_settings.h"

#include "engine/scene/model.h"

namespace Oxel {

int GLRenderStyle = 2;
bool GLHiddenLineMode = false;
bool GLWireframeSelection = false;
bool GLColoredWireframe = false;
int GLInstanceMode = 1;
bool GLPickInstances = false;
std::uint8_t GLModelColor[3] = {200, 200, 200};
std::uint8_t GLPackageColor[3] = {180, 172, 164};

x::iconnector<Shader>& GLModelShader() { return Model::SharedShader; }

// Repeats the initializers above by hand, so a new start-up value must be entered in both places.
void ResetDrawingSettings() {
    GLRenderStyle = 2;
    GLHiddenLineMode = false;
    GLWireframeSelection = false;
    GLColoredWireframe = false;
    GLInstanceMode = 1;
    GLPickInstances = false;
    GLModelColor[0] = GLModelColor[1] = GLModelColor[2] = 200;
    GLPackageColor[0] = 180, GLPackageColor[1] = 172, GLPackageColor[2] = 164;
    GLModelShader().release();
}

}  // namespace Oxel
