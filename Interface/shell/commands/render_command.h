// What the render command decides without the toolkit: whether a scene is lit, and
// the headlight it may add for one render and must take away again.
#pragma once

#include "core/base/iconnector.h"
#include "core/math/transform.h"
#include "engine/scene/light.h"
#include "engine/scene/scene.h"

// An enabled light with a multiplier above 0 and an emittance that is not black,
// looking into light groups.
bool HasLitLights(const x::array<Oxel::Handle>& lights);
// A model (or sub-model) whose emittance is not black.
bool HasEmittingModels(const x::array<Oxel::Handle>& models);
// A sky that shines (not behind sky portals), a lit light or an emitting model.
bool SceneIsLit(Oxel::Scene& scene);
// Appends an "@Headlight@" (an "Omni Light" of white radiance without attenuation,
// multiplier pi) at the frame; `added` keeps it. False when the module is missing.
bool AddHeadlight(Oxel::Scene& scene, const x::transform& frame, x::iconnector<Oxel::Light>& added);
// Removes exactly the light `added` holds, wherever it stands among the scene's
// lights, and empties `added`. True when it was in the list.
bool RemoveAddedHeadlight(Oxel::Scene& scene, x::iconnector<Oxel::Light>& added);
// The instance name of the camera the render command makes of the viewer's view.
extern const char* const CurrentViewCameraName;
