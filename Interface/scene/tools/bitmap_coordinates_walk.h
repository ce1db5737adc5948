// The placement of the bitmap textures that hang off a set of models: a walk over
// each model's material, emittance, intersection modifier and acceptance modifier
// (their texture links first, then their layers, components or child modifiers, to
// any depth), down through weighted, combined and synthesis textures, that writes one
// placement field into every bitmap texture it meets or gathers their placement and
// tells, field by field, whether they agree.
//
// The fields are written in place into the x::BitmapTexture part of the texture
// modules, which render threads read without a lock: the caller makes sure no render
// or preview runs. Window-free, so that it is tested without a display.
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xarray.h"

#include <cstdint>

namespace x {
class texture;
}
namespace Oxel {
class Model;
class Material;
class Emittance;
class IntersectionModifier;
class AcceptanceModifier;
}  // namespace Oxel

// Which placement field a write or a row addresses.
enum BitmapCoordinateField : std::int32_t {
    field_projection = 0,
    field_offset_x = 1,
    field_offset_y = 2,
    field_scale_x = 3,
    field_scale_y = 4,
    field_rotation = 5,
};

// What a gathering walk found: the placement of the first bitmap texture, and for
// each field whether a later one disagrees with it (a NaN on either side counts as
// a disagreement).
struct BitmapCoordinateValues {
    float offset_x = 0, offset_y = 0, scale_x = 1, scale_y = 1, rotation = 0;
    std::int32_t projection = 0;
    bool offset_x_differs = false, offset_y_differs = false, scale_x_differs = false, scale_y_differs = false,
         rotation_differs = false, projection_differs = false;

    // The five floats and their flags by field code 1 to 5 (offset X ... rotation).
    float value(int field) const;
    bool differs(int field) const;
};

// One texture tree. `count` grows by one for every bitmap texture met, written or
// not. A NaN value and a code outside 0 to 5 write nothing; null is skipped.
void SetBitmapTextureCoordinate(const x::texture* texture, unsigned& count, std::int32_t field, float value,
                                std::int32_t projection);
void GetBitmapTextureCoordinates(const x::texture* texture, unsigned& count, BitmapCoordinateValues& values);

// One module tree; an empty handle reaches nothing.
void SetMaterialBitmapCoordinate(const x::iconnector<Oxel::Material>& module, unsigned& count, std::int32_t field,
                                 float value, std::int32_t projection);
void SetEmittanceBitmapCoordinate(const x::iconnector<Oxel::Emittance>& module, unsigned& count, std::int32_t field,
                                  float value, std::int32_t projection);
void SetIntersectionModifierBitmapCoordinate(const x::iconnector<Oxel::IntersectionModifier>& module, unsigned& count,
                                             std::int32_t field, float value, std::int32_t projection);
void SetAcceptanceModifierBitmapCoordinate(const x::iconnector<Oxel::AcceptanceModifier>& module, unsigned& count,
                                           std::int32_t field, float value, std::int32_t projection);
void GetMaterialBitmapCoordinates(const x::iconnector<Oxel::Material>& module, unsigned& count,
                                  BitmapCoordinateValues& values);
void GetEmittanceBitmapCoordinates(const x::iconnector<Oxel::Emittance>& module, unsigned& count,
                                   BitmapCoordinateValues& values);
void GetIntersectionModifierBitmapCoordinates(const x::iconnector<Oxel::IntersectionModifier>& module,
                                              unsigned& count, BitmapCoordinateValues& values);
void GetAcceptanceModifierBitmapCoordinates(const x::iconnector<Oxel::AcceptanceModifier>& module, unsigned& count,
                                            BitmapCoordinateValues& values);

// Every model in array order: the number of bitmap textures reached (a texture
// reached twice counts twice).
unsigned ApplyBitmapCoordinate(const x::array<x::iconnector<Oxel::Model>>& models, std::int32_t field, float value,
                               std::int32_t projection);
// The flags are always cleared and set; the values are written only when the result
// is not 0.
unsigned CollectBitmapCoordinates(const x::array<x::iconnector<Oxel::Model>>& models,
                                  BitmapCoordinateValues& values);
