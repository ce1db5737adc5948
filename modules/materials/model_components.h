// Copying the look of one model into another: material, emittance, interior, the
// three modifiers and the seven flags, each as its own render copy (a component that
// reports itself void arrives as an empty handle). The surface, frame, sub-models and
// name of the destination are never touched. Used by the material editor's Apply, the
// library commands and the main window's library commands.
#pragma once

#include "engine/scene/model.h"

namespace Oxel {

// Model packages on either side stand for the model they instance (followed to the
// end; an empty instanced handle of the destination first receives a new model). With
// `keepName` the destination's material ends with the instance name it had, an empty
// one too. A "Material Instance" on the destination keeps standing where it stands,
// and the scene material it instances becomes the copy, so every model that instances
// it shows the new material.
void CopyModelComponents(const Model& source, Model& destination, bool keepName);
// The same components shared instead of copied (the handles themselves, the old ones
// released) and the flags, between the models packages stand for; no names change.
void ShareModelComponents(const Model& source, Model& destination);

}  // namespace Oxel
