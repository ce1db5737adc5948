// The base classes of the module kinds. Each fixes its kind's type code and null
// name and appends its kind's operations after those of Oxel::Object, with default
// bodies that do nothing useful and answer 0, false, an empty handle or an empty
// list; a module overrides only what it supports. Reading through an empty handle
// of a base gives that base's shared default instance, which answers exactly these
// defaults (Oxel::Shader alone has none: holders test its handles for emptiness).
//
// Cameras, environments, image handlers, ray tracers and the material library have
// their own headers.
#pragma once

#include "core/emittance.h"
#include "core/hitrecord.h"
#include "core/iconnector.h"
#include "core/material.h"
#include "core/object.h"
#include "core/ray.h"
#include "core/shadingcolor.h"
#include "core/surface.h"
#include "core/texture.h"
#include "core/transform.h"
#include "core/vec2.h"
#include "core/vec3.h"

#include <cstdint>

namespace x {
class float_image;
class random;
}  // namespace x

namespace Oxel {

class Model;
class Interior;

// The class-wide colour hook of materials (and, separately, of emittances): every
// colour their rendering parts read from a texture passes it. With the square flag
// each channel is squared; otherwise a callback, when set, may rewrite the colour.
// The value is stored for the hook's users and not read here.
using ColorHookCallback = void (*)(x::shading_color* colour);

struct ColorHook {
    ColorHookCallback callback = nullptr;
    float value = 1;
    bool square = false;

    void apply(x::shading_color& c) const {
        if (square) {
            c.r *= c.r;
            c.g *= c.g;
            c.b *= c.b;
        } else if (callback) {
            callback(&c);
        }
    }
};

// --- geometry ---

class Surface : public Object {
public:
    Surface() = default;
    Surface(const Surface&) = default;
    Surface& operator=(const Surface&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    // The surface this one stands for (a surface instance); null otherwise.
    virtual Surface* GetReferencedSurface();
    // The held geometry, or the bare x::surface while there is none.
    virtual x::surface* GetGeometry() const;
    virtual bool SetGeometry(const x::iconnector<x::surface>& geometry);
    virtual bool GetBoundingBox(x::vec3& min, x::vec3& max) const;
    virtual bool Intersect(const x::Ray& ray, x::transform& frame, std::int32_t& piece) const;
    virtual std::uint32_t IntersectAll(const x::Ray& ray, x::array<x::transform>& frames,
                                       x::array<std::int32_t>& pieces) const;
    virtual bool IsHit(const x::Ray& ray) const;
    virtual float GetComplexity() const;
    virtual bool ApplyTransform(const x::transform& t);
    // The edits update the model's texture-coordinate list (when it has one) with the mesh.
    virtual bool Subdivide(x::array<x::vec2>* texture_coordinates);
    virtual bool FlipNormals(x::array<x::vec2>* texture_coordinates);
    virtual bool WeldVertices(x::array<x::vec2>* texture_coordinates, float tolerance);
    virtual bool AreSmoothlyJoined(std::int32_t piece_a, std::int32_t piece_b) const;

protected:
    x::iconnector<x::surface> geometry_;
};

// --- textures, materials, lights ---

class Texture : public Object {
public:
    Texture() = default;
    Texture(const Texture&) = default;
    Texture& operator=(const Texture&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    // Void without an x::texture part, or when that part is black.
    bool IsVoid() const override;

    virtual void* Reserved72();
    virtual void* Reserved73();
    virtual x::texture* GetTexture();
    virtual const x::texture* GetConstTexture() const;
    // Takes over the values of another template of the same kind.
    virtual bool AssignTexture(const x::texture& other);
    virtual void UpdateTexture();
    virtual x::iconnector<x::texture> CopyTexture() const;
};

class Material : public Object {
public:
    Material() = default;
    Material(const Material&) = default;
    Material& operator=(const Material&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    // The held scattering part, or the bare x::material while there is none.
    virtual const x::material* GetBrdf() const;
    // The held part, created (owned by this module) on the first call when missing.
    virtual x::material* GetBrdfForEdit();
    virtual unsigned GetLayerCount() const;
    virtual x::iconnector<Material> GetLayer(unsigned index) const;
    virtual unsigned GetTextureLinkCount() const;
    virtual x::iconnector<Texture>* GetTextureLink(unsigned index);
    virtual const x::iconnector<Texture>* GetConstTextureLink(unsigned index) const;
    virtual x::iconnector<x::texture>* GetBrdfTexture(unsigned index);
    virtual const x::iconnector<x::texture>* GetConstBrdfTexture(unsigned index) const;
    virtual void UpdateBrdf();
    virtual Material* GetSelf(Material* self);
    // Stores the three into the hook shared by every material; answers the flag.
    virtual bool SetColorHook(ColorHookCallback callback, float value, bool square);

    static ColorHook& color_hook();

protected:
    x::iconnector<x::material> brdf_;
};

class Emittance : public Object {
public:
    Emittance() = default;
    Emittance(const Emittance&) = default;
    Emittance& operator=(const Emittance&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    // A render never sees a void emitter: its render copy is empty.
    Handle CloneAndUpdate() const override;

    // Lets the emission adapt its scale to the area of the surface it lies on.
    virtual bool SetEmitterArea(float area);
    // The held emission part, or the bare x::emittance while there is none.
    virtual const x::emittance* GetEmittance() const;
    // The held part, created (scale 1, front side and emitter flags) when missing.
    virtual x::emittance* GetEmittanceForWrite();
    virtual unsigned GetComponentCount() const;
    virtual x::iconnector<Emittance> GetComponent(unsigned index) const;
    virtual unsigned GetTextureLinkCount() const;
    virtual x::iconnector<Texture>* GetTextureLink(unsigned index);
    virtual const x::iconnector<Texture>* GetTextureLinkConst(unsigned index) const;
    // The texture handle inside the emission part that link i feeds.
    virtual x::iconnector<x::texture>* GetTextureSlot(unsigned index);
    virtual const x::iconnector<x::texture>* GetTextureSlotConst(unsigned index) const;
    virtual unsigned MapLinkIndex(unsigned index) const;
    virtual bool SetColorHook(ColorHookCallback callback, float value, bool square);

    static ColorHook& color_hook();

protected:
    x::iconnector<x::emittance> emittance_;
    std::int32_t unit_ = 2;  // the diffuse light's "Unit"
};

// --- media and modifiers ---

class Interior : public Object {
public:
    Interior() = default;
    Interior(const Interior&) = default;
    Interior& operator=(const Interior&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    Handle CloneAndUpdate() const override;

    // Transmittance of the medium between two points.
    virtual bool ComputeTransmittance(const x::vec3& p0, const x::vec3& p1, x::shading_color& out) const;
    // Radiance emitted and scattered towards p0 along the segment.
    virtual bool ComputeInScattering(const x::vec3& p0, const x::vec3& p1, x::shading_color& out,
                                     x::random* generator, int thread) const;
    // The lobes served: the medium's scattering colour for the medium lobe.
    virtual std::uint32_t ComputeEmission(const x::vec3& v, const x::vec3& point, const x::vec3& l,
                                          x::shading_color& out, std::uint32_t lobe_mask) const;
    // Sampling failures set the record's survival probability to 0.
    virtual bool SampleDistance(const x::Ray& ray, x::ScatterRecord& record, x::shading_color& weight,
                                x::vec3& point) const;
    virtual bool SampleDirection(const x::vec3& v, x::ScatterRecord& record, x::shading_color& weight,
                                 x::vec3& direction) const;
    virtual float EvaluatePhase(const x::vec3& v, const x::vec3& l) const;
    virtual float GetDirectionPdf(const x::vec3& v, const x::vec3& l, const x::ScatterRecord& record) const;
};

// Acceptance and intersection modifiers have the same shape. Their child-modifier
// operations are not the object's child operations (a combined modifier lists the
// modifiers it combines), hence their own names.
class IntersectionModifier : public Object {
public:
    IntersectionModifier() = default;
    IntersectionModifier(const IntersectionModifier&) = default;
    IntersectionModifier& operator=(const IntersectionModifier&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    Handle CloneAndUpdate() const override;

    // Changes the hit in place (bump and normal maps).
    virtual bool Modify(x::ShadingRecord& hit) const;
    virtual unsigned GetChildModifierCount() const;
    virtual x::iconnector<IntersectionModifier> GetChildModifier(unsigned index) const;
    virtual unsigned GetTextureLinkCount() const;
    virtual x::iconnector<Texture>* GetTextureLink(unsigned index);
    virtual const x::iconnector<Texture>* GetConstTextureLink(unsigned index) const;
    virtual IntersectionModifier* GetSelf(IntersectionModifier* self);
};

class AcceptanceModifier : public Object {
public:
    AcceptanceModifier() = default;
    AcceptanceModifier(const AcceptanceModifier&) = default;
    AcceptanceModifier& operator=(const AcceptanceModifier&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    Handle CloneAndUpdate() const override;

    // Whether a hit counts (a cut-out may refuse it).
    virtual bool Accept(x::ShadingRecord& hit) const;
    virtual unsigned GetChildModifierCount() const;
    virtual x::iconnector<AcceptanceModifier> GetChildModifier(unsigned index) const;
    virtual unsigned GetTextureLinkCount() const;
    virtual x::iconnector<Texture>* GetTextureLink(unsigned index);
    virtual const x::iconnector<Texture>* GetConstTextureLink(unsigned index) const;
    virtual AcceptanceModifier* GetSelf(AcceptanceModifier* self);
};

class RadianceModifier : public Object {
public:
    RadianceModifier() = default;
    RadianceModifier(const RadianceModifier&) = default;
    RadianceModifier& operator=(const RadianceModifier&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    Handle CloneAndUpdate() const override;

    // Changes the shaded radiance in place.
    virtual bool Modify(x::ShadingRecord& hit, x::shading_color& radiance) const;
};

// --- estimators ---

// The context an irradiance estimator's packet form passes on to each single
// estimate, after the packet's header.
struct RayPacket {
    std::uint32_t count = 0;
    x::vec3 viewpoint;
};

class IrradianceEstimator : public Object {
public:
    IrradianceEstimator() = default;
    IrradianceEstimator(const IrradianceEstimator&) = default;
    IrradianceEstimator& operator=(const IrradianceEstimator&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    bool Initialize() override;
    bool Finish() override;
    bool Stop() override;
    bool SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    float GetProgress(x::string* status) override;

    virtual bool IsInitialized() const;
    // The indirect light leaving the hit towards the viewpoint; flag 2 asks for caustics.
    virtual bool EstimateIrradiance(const x::vec3& viewpoint, x::HitRecord& hit, x::shading_color& out, int flags,
                                    x::random* generator, int thread);
    virtual bool EstimateRadiance(const x::vec3& point, const x::vec3& normal, x::shading_color& out, int flags,
                                  x::random* generator, int thread);
    virtual void SetThreadCount(int count);
    // The single estimate of every hit that has a piece; a refused one turns its
    // colour black, a miss keeps it. Answers the number of estimates made.
    virtual int EstimateBatch(unsigned count, const x::vec3& viewpoint, x::HitRecord* hits,
                              x::shading_color** colours, int flags, x::random* generator, int thread);
    virtual int EstimatePacket(unsigned count, const RayPacket& packet, x::HitRecord* hits,
                               x::shading_color** colours, int flags, x::random* generator, int thread);

protected:
    bool enabled_ = true;
};

// A point in space for the direct light of participating media.
struct PointRecord {
    x::vec3 point;
    x::iconnector<Interior> interior;  // the medium containing the point; may be empty
};

class DirectLightEstimator : public Object {
public:
    DirectLightEstimator() = default;
    DirectLightEstimator(const DirectLightEstimator&) = default;
    DirectLightEstimator& operator=(const DirectLightEstimator&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    bool Initialize() override;
    bool Finish() override;
    bool Stop() override;
    bool SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    float GetProgress(x::string* status) override;

    virtual bool IsInitialized() const;
    // The direct light the hit reflects towards the viewpoint.
    virtual bool EstimateSurface(const x::vec3& viewpoint, x::HitRecord& hit, x::shading_color& out,
                                 x::random* generator, int thread);
    virtual bool EstimatePoint(const PointRecord& point, x::shading_color& out, x::random* generator, int thread);
    virtual void SetThreadCount(int count);
    virtual int EstimateBatch(unsigned count, const x::vec3& viewpoint, x::HitRecord* hits,
                              x::shading_color** colours, x::random* generator, int thread);

protected:
    bool enabled_ = true;
};

// --- around the render ---

class Filter : public Object {
public:
    // Stage mask bits: a step before rendering, a step on the finished image.
    enum : int { before_render = 1, after_render = 2 };

    Filter() = default;
    Filter(const Filter&) = default;
    Filter& operator=(const Filter&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    virtual int GetStages() const;
    virtual bool IsPixelMapping() const;
    virtual bool PreRender();
    virtual bool FilterPixel(x::shading_color& colour);
    virtual bool PostRender(x::float_image& image);
    virtual x::shading_color MapColor(const x::shading_color& colour) const;
};

class Modeller : public Object {
public:
    Modeller() = default;
    Modeller(const Modeller&) = default;
    Modeller& operator=(const Modeller&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    virtual bool Load(const x::string& file, const Handle& target);
    virtual bool Save(const x::string& file, const Handle& object);
    virtual bool CanLoad(const x::string& file);
    virtual bool CanSave(const x::string& file);
    // Extensions without the dot.
    virtual StringList GetLoadExtensions();
    virtual StringList GetSaveExtensions();
    // The type code of the file's root object.
    virtual int PeekType(const x::string& file);
};

// No module of this kind exists; the kernel keeps a list for them.
class Interface : public Object {
public:
    Interface() = default;
    Interface(const Interface&) = default;
    Interface& operator=(const Interface&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    virtual int Reserved72();
    virtual int Reserved73();
    virtual int Reserved74();
    virtual void Reserved75();
};

// Draws an engine model in the viewer. No shared default instance.
class Shader : public Object {
public:
    Shader() = default;
    Shader(const Shader&) = default;
    Shader& operator=(const Shader&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    virtual bool Prepare(Model* model);
    virtual bool Reserved73();
    virtual bool Draw(Model* model);
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Surface)
OXEL_DEFAULT_INSTANCE(Oxel::Texture)
OXEL_DEFAULT_INSTANCE(Oxel::Material)
OXEL_DEFAULT_INSTANCE(Oxel::Emittance)
OXEL_DEFAULT_INSTANCE(Oxel::Interior)
OXEL_DEFAULT_INSTANCE(Oxel::IntersectionModifier)
OXEL_DEFAULT_INSTANCE(Oxel::AcceptanceModifier)
OXEL_DEFAULT_INSTANCE(Oxel::RadianceModifier)
OXEL_DEFAULT_INSTANCE(Oxel::IrradianceEstimator)
OXEL_DEFAULT_INSTANCE(Oxel::DirectLightEstimator)
OXEL_DEFAULT_INSTANCE(Oxel::Filter)
OXEL_DEFAULT_INSTANCE(Oxel::Modeller)
OXEL_DEFAULT_INSTANCE(Oxel::Interface)
