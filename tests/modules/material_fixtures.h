// What the material tests share: a texture module of one colour (the constant texture
// without the registry), reading and writing parameters, linking channels, comparing
// colours, and keeping the process-wide colour hook.
#pragma once

#include "core/kinds/appearance/material.h"
#include "core/object/object.h"

#include <gtest/gtest.h>

namespace testing_materials {

using x::shading_color;
using x::vec3;

class ColourPart : public x::texture {
public:
    shading_color colour{1, 1, 1};
    void evaluate(const vec3&, x::ShadingRecord&, shading_color& out) const override { out = colour; }
    void average_color(shading_color& out) const override { out = colour; }
    bool is_black() const override { return colour.is_black(); }
    bool is_uniform() const override { return true; }
};

class ColourTexture : public Oxel::Texture {
public:
    x::string GetModuleName() const override { return x::string("Colour Texture"); }
    const x::texture* GetConstTexture() const override { return &part; }
    x::texture* GetTexture() override { return &part; }
    bool IsVoid() const override { return part.colour.is_black(); }
    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new ColourTexture(*this)); }
    ColourPart part;
};

inline x::iconnector<Oxel::Texture> colour(float r, float g, float b) {
    auto* t = new ColourTexture;
    t->part.colour = shading_color(r, g, b);
    return x::iconnector<Oxel::Texture>::owning(t);
}

inline bool set(Oxel::Object& o, const char* name, const x::any& value) {
    return o.SetParameter(x::string(name), value, nullptr);
}
inline x::any get(Oxel::Object& o, const char* name) {
    x::any v;
    EXPECT_TRUE(o.GetParameter(x::string(name), v, nullptr)) << name;
    return v;
}
inline bool link(Oxel::Object& o, const char* path, const x::iconnector<Oxel::Texture>& t) {
    return o.SetChild(x::string(path), Oxel::Handle(t), Oxel::type_texture);
}

inline void expect_colour(const shading_color& c, float r, float g, float b, float tolerance = 1e-6f) {
    EXPECT_NEAR(c.r, r, tolerance);
    EXPECT_NEAR(c.g, g, tolerance);
    EXPECT_NEAR(c.b, b, tolerance);
}

// Keeps the process-wide colour hook as the test found it.
struct HookGuard {
    Oxel::ColorHook saved = Oxel::Material::color_hook();
    ~HookGuard() { Oxel::Material::color_hook() = saved; }
};

}  // namespace testing_materials
