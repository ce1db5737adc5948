// Small modules for the scene-model tests: a surface with a box and recorded edits,
// an emitter of a chosen kind with a "Hot Spot" parameter, a material and a medium
// with one panel group each. Each clones itself.
#pragma once

#include "core/kinds/all.h"
#include "core/object/parameters.h"
#include "core/geometry/shapes/surface.h"

#include <cstdint>

namespace testing_scene {

// An axis-aligned box [lo, hi] in local coordinates.
class BoxGeometry : public x::surface {
public:
    BoxGeometry(x::vec3 lo_, x::vec3 hi_) : lo(lo_), hi(hi_) {}
    bool bounding_box(x::vec3& min, x::vec3& max) const override {
        min = lo;
        max = hi;
        return true;
    }
    x::vec3 lo, hi;
};

// A surface that records what it was asked; ApplyTransform accepts when `bakes`.
class TestSurface : public Oxel::Surface {
public:
    explicit TestSurface(bool bakes_ = false) : bakes(bakes_) {}
    TestSurface(x::vec3 lo, x::vec3 hi, bool bakes_ = false) : bakes(bakes_) {
        geometry_ = x::iconnector<x::surface>::owning(new BoxGeometry(lo, hi));
    }
    x::string GetModuleName() const override { return x::string("Test Surface"); }
    bool ApplyTransform(const x::transform& t) override {
        baked = t;
        ++applied;
        return bakes;
    }
    bool Subdivide(x::array<x::vec2>* list) override {
        ++subdivided;
        seen_list = list;
        return true;
    }
    bool FlipNormals(x::array<x::vec2>*) override {
        ++flipped;
        return true;
    }
    bool WeldVertices(x::array<x::vec2>*, float tolerance) override {
        ++welded;
        weld_tolerance = tolerance;
        return true;
    }

    bool bakes;
    x::transform baked;
    int applied = 0, subdivided = 0, flipped = 0, welded = 0;
    float weld_tolerance = 0;
    x::array<x::vec2>* seen_list = nullptr;
};

// An emission part that reports a chosen emitter kind.
class KindEmission : public x::emittance {
public:
    explicit KindEmission(std::int32_t k) : k_(k) {}
    std::int32_t kind() const override { return k_; }

private:
    std::int32_t k_;
};

// "Test Omni" (kind 2) or "Test Spot" (kind 3): one "Hot Spot" parameter and one
// panel group whose second row is a link into a child.
class TestEmitter : public Oxel::Declared<TestEmitter, Oxel::Emittance> {
public:
    explicit TestEmitter(std::int32_t kind = 2) : kind_(kind) {
        emittance_ = x::iconnector<x::emittance>::owning(new KindEmission(kind));
    }
    x::string GetModuleName() const override { return x::string(kind_ == 3 ? "Test Spot" : "Test Omni"); }
    Oxel::Handle Clone() const override {
        auto* copy = new TestEmitter(kind_);
        copy->hot_spot = hot_spot;
        copy->SetName(*GetNameRefConst());
        return Oxel::Handle::owning(copy);
    }
    static const Oxel::ParameterTable<TestEmitter>& Parameters() {
        static const Oxel::ParameterTable<TestEmitter> table = {
            Oxel::value("Hot Spot", &TestEmitter::hot_spot, "Cone of full intensity"),
            Oxel::choice("Beam", &TestEmitter::beam, "Beam shape", {"Narrow", "Wide"}),
        };
        return table;
    }
    static const Oxel::GroupTable<TestEmitter>& Groups() {
        static const Oxel::GroupTable<TestEmitter> table = {
            {"Emitter", {{Oxel::row_value, x::string("Hot Spot")}, {Oxel::row_link, x::string("./Radiance/")}}},
        };
        return table;
    }
    float hot_spot = 0;
    int beam = 0;

private:
    std::int32_t kind_;
};

class TestMaterial : public Oxel::Declared<TestMaterial, Oxel::Material> {
public:
    x::string GetModuleName() const override { return x::string("Test Material"); }
    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new TestMaterial(*this)); }
    static const Oxel::ParameterTable<TestMaterial>& Parameters() {
        static const Oxel::ParameterTable<TestMaterial> table = {
            Oxel::value("Gloss", &TestMaterial::gloss, "Glossiness"),
        };
        return table;
    }
    float gloss = 0;
};

class TestMedium : public Oxel::Declared<TestMedium, Oxel::Interior> {
public:
    x::string GetModuleName() const override { return x::string("Test Fog"); }
    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new TestMedium(*this)); }
    static const Oxel::ParameterTable<TestMedium>& Parameters() {
        static const Oxel::ParameterTable<TestMedium> table = {
            Oxel::value("Density", &TestMedium::density, "Extinction per unit length"),
        };
        return table;
    }
    static const Oxel::GroupTable<TestMedium>& Groups() {
        static const Oxel::GroupTable<TestMedium> table = {
            {"Fog", {{Oxel::row_value, x::string("Density")}}},
        };
        return table;
    }
    float density = 0;
};

template <class T, class... Args>
Oxel::Handle make(Args&&... args) {
    return Oxel::Handle::owning(new T(static_cast<Args&&>(args)...));
}

inline x::transform translation(float x, float y, float z) {
    x::transform t;
    t.origin = {x, y, z};
    return t;
}

}  // namespace testing_scene
