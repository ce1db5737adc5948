// Module base classes: type codes, shared default instances and default bodies.
#include "core/kinds/render/environment.h"
#include "core/kinds/io/image_handler.h"
#include "core/base/log.h"
#include "core/kinds/io/material_library.h"
#include "core/kinds/all.h"
#include "core/object/objectstack.h"
#include "core/kinds/render/ray_tracer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Oxel::Handle;
using x::shading_color;

// What an empty handle of T reads as.
template <class T>
const Oxel::Object* read_empty() {
    // The handle dies on return, yet the pointer stays usable because an empty handle owns nothing
    // and get() yields the class's shared default instance. T must derive from Oxel::Object for
    // the conversion in the return.
    x::iconnector<T> empty;
    return empty.get();
}

TEST(ModuleBases, TypeCodesAndDefaultInstances) {
    struct Row {
        const Oxel::Object* instance;
        int type;
        const char* name;
    };
    // Each row pairs a shared default instance with the code and name it must report. Object and
    // RayTracer report an empty name. Codes 1, 23 and 28 have no row and are checked separately at
    // the end of the test.
    const Row rows[] = {
        {read_empty<Oxel::Object>(), 0, ""},
        {read_empty<Oxel::Environment>(), 2, "Null Environment"},
        {read_empty<Oxel::RayTracer>(), 3, ""},
        {read_empty<Oxel::IrradianceEstimator>(), 4, "Null Irradiance Estimator"},
        {read_empty<Oxel::DirectLightEstimator>(), 5, "Null Direct Light Estimator"},
        {read_empty<Oxel::Filter>(), 6, "Null Filter"},
        {read_empty<Oxel::ImageHandler>(), 7, "Null Image Handler"},
        {read_empty<Oxel::Modeller>(), 8, "Null Modeller"},
        {read_empty<Oxel::Interface>(), 9, "Null Interface"},
        {read_empty<Oxel::Surface>(), 15, "Null Surface"},
        {read_empty<Oxel::Material>(), 16, "Null Material"},
        {read_empty<Oxel::Texture>(), 17, "Null Texture"},
        {read_empty<Oxel::Emittance>(), 18, "Null Emittance"},
        {read_empty<Oxel::Interior>(), 19, "Null Interior"},
        {read_empty<Oxel::IntersectionModifier>(), 20, "Null Intersection Modifier"},
        {read_empty<Oxel::AcceptanceModifier>(), 21, "Null Acceptance Modifier"},
        {read_empty<Oxel::RadianceModifier>(), 22, "Null Radiance Modifier"},
        {read_empty<Oxel::MaterialLibrary>(), 27, "Material Librarian"},
    };
    for (const Row& r : rows) {
        // ASSERT rather than EXPECT, because the lines below dereference the instance.
        ASSERT_NE(r.instance, nullptr) << r.name;
        EXPECT_EQ(r.instance->GetModuleType(), r.type) << r.name;
        EXPECT_STREQ(r.instance->GetModuleName().c_str(), r.name);
        EXPECT_STREQ(r.instance->GetName().c_str(), r.name);  // no instance name
        EXPECT_TRUE(r.instance->GetModuleVersion().empty()) << r.name;
    }
    // Every empty handle of a class reads as the same instance.
    EXPECT_EQ(read_empty<Oxel::Surface>(), read_empty<Oxel::Surface>());
    EXPECT_NE(static_cast<const void*>(read_empty<Oxel::Surface>()),
              static_cast<const void*>(read_empty<Oxel::Texture>()));

    // The shader base has a name but no shared default: its handles are tested.
    EXPECT_EQ(x::iconnector<Oxel::Shader>().get(), nullptr);
    // A directly constructed base shader has to work by itself, since an empty handle gives null
    // here. Both calls accept a null argument and report success.
    Oxel::Shader shader;
    EXPECT_EQ(shader.GetModuleType(), 23);
    EXPECT_STREQ(shader.GetModuleName().c_str(), "Null Shader");
    EXPECT_TRUE(shader.Prepare(nullptr));
    EXPECT_TRUE(shader.Draw(nullptr));

    EXPECT_EQ(Oxel::ObjectStack().GetModuleType(), 1);
    // The low 16 bits repeat the codes in the table above: 0x10010 is 0x10000 + 16 (Material),
    // 0x10011 ends in 17 (Texture) and 0x10012 in 18 (Emittance).
    EXPECT_EQ(Oxel::type_template_material, 0x10010);
    EXPECT_EQ(Oxel::type_template_texture, 0x10011);
    EXPECT_EQ(Oxel::type_template_light, 0x10012);
    EXPECT_EQ(Oxel::type_any, 28);
}

TEST(ModuleBases, EmptySurfaceHandleReadsAsTheNullSurface) {
    x::iconnector<Oxel::Surface> empty;
    EXPECT_STREQ(empty->GetModuleName().c_str(), "Null Surface");
    EXPECT_STREQ(empty->GetName().c_str(), "Null Surface");
    // Its geometry is the bare surface: type 0, no bounding box.
    x::surface* geometry = empty->GetGeometry();
    // Two defaults are chained: the empty handle leads to the shared Null Surface, whose own
    // geometry is in turn the shared x::surface instance.
    EXPECT_EQ(geometry, x::default_instance<x::surface>::get());
    EXPECT_EQ(geometry->type_number(), 0);
    x::vec3 lo, hi;
    EXPECT_FALSE(geometry->bounding_box(lo, hi));
    // Equal numbers count as smoothly joined and different ones do not: 3 with 3 yes, 3 with 4 no.
    EXPECT_TRUE(empty->AreSmoothlyJoined(3, 3));
    EXPECT_FALSE(empty->AreSmoothlyJoined(3, 4));
    EXPECT_EQ(empty->GetReferencedSurface(), nullptr);
    EXPECT_EQ(empty->GetComplexity(), 0.0f);

    Oxel::Surface module;
    // The module must hand back this very object from GetGeometry, not a copy, which is why the
    // pointers are compared while g is still in scope.
    x::iconnector<x::surface> g = x::iconnector<x::surface>::owning(new x::surface);
    EXPECT_TRUE(module.SetGeometry(g));
    EXPECT_EQ(g.word(), 10u);
    EXPECT_EQ(module.GetGeometry(), g.get());
}

// A texture template of either colour.
class Flat : public x::texture {
public:
    explicit Flat(bool black) : black_(black) {}
    bool is_black() const override { return black_; }
    bool black_;
};

class TextureModule : public Oxel::Texture {
public:
    // GetTexture hands out the address of a member, so the pointer is valid only as long as the
    // module lives and must not be deleted by the caller.
    explicit TextureModule(bool black) : part(black) {}
    x::texture* GetTexture() override { return &part; }
    Flat part;
};

TEST(ModuleBases, TextureVoidness) {
    Oxel::Texture plain;
    // Three cases decide voidness: no texture part is void, a black part is void, and a part that
    // is not black is not. TextureModule does not override IsVoid, so the last two answers reach
    // Flat::is_black through the GetTexture override.
    EXPECT_TRUE(plain.IsVoid());  // no texture part
    EXPECT_EQ(plain.GetConstTexture(), nullptr);
    EXPECT_TRUE(plain.CopyTexture().empty());
    EXPECT_FALSE(plain.AssignTexture(x::texture()));
    EXPECT_TRUE(TextureModule(true).IsVoid());
    EXPECT_FALSE(TextureModule(false).IsVoid());
}

TEST(ModuleBases, MaterialAndEmittanceParts) {
    Oxel::Material m;
    // Reading and editing differ: GetBrdf returns the shared default until GetBrdfForEdit gives
    // the material a part of its own, and from then on both return that part. Editing the shared
    // instance instead would change what other materials without a part read. This check has to
    // come before the first GetBrdfForEdit.
    EXPECT_EQ(m.GetBrdf(), x::default_instance<x::material>::get());
    x::material* part = m.GetBrdfForEdit();
    EXPECT_NE(part, x::default_instance<x::material>::get());
    EXPECT_EQ(m.GetBrdfForEdit(), part);  // created once
    EXPECT_EQ(m.GetBrdf(), part);
    EXPECT_EQ(m.GetLayerCount(), 0u);
    // Index 0 is already past the end with zero layers, and the answer is an empty handle.
    EXPECT_TRUE(m.GetLayer(0).empty());
    EXPECT_EQ(m.GetConstTextureLink(0), nullptr);
    EXPECT_EQ(m.GetConstBrdfTexture(0), nullptr);
    EXPECT_EQ(m.GetSelf(&m), &m);

    Oxel::Emittance e;
    const x::emittance* shared = e.GetEmittance();
    EXPECT_EQ(shared, x::default_instance<x::emittance>::get());
    EXPECT_EQ(shared->scale, 1.0f);
    EXPECT_EQ(shared->side_flags, 5u);
    // The emittance follows the same read and write split. The new private copy starts with the
    // values of the shared one, scale 1 and side flags 5, so asking for write access does not by
    // itself change the emission.
    x::emittance* own = e.GetEmittanceForWrite();
    EXPECT_NE(own, shared);
    EXPECT_EQ(own->scale, 1.0f);
    EXPECT_EQ(own->side_flags, 5u);
    EXPECT_EQ(e.GetEmittanceForWrite(), own);
    EXPECT_EQ(e.MapLinkIndex(4), 4u);
    EXPECT_FALSE(e.SetEmitterArea(2));
    EXPECT_TRUE(e.GetComponent(0).empty());
}

TEST(ModuleBases, ColourHooksAreClassWide) {
    shading_color c(0.5f, 0.2f, 1.0f);
    Oxel::Material one, other;
    // With the square flag set and no callback, each channel is multiplied by itself: 0.5 becomes
    // 0.25, 0.2 becomes 0.04 and 1 stays 1.
    EXPECT_TRUE(one.SetColorHook(nullptr, 2.0f, true));
    Oxel::Material::color_hook().apply(c);
    EXPECT_FLOAT_EQ(c.r, 0.25f);
    EXPECT_FLOAT_EQ(c.g, 0.04f);
    EXPECT_FLOAT_EQ(c.b, 1.0f);
    // The emittance hook is a set of its own.
    EXPECT_FALSE(Oxel::Emittance::color_hook().square);

    // Without the square flag a callback rewrites the colour.
    auto halve = [](shading_color* colour) { colour->r *= 0.5f; };
    EXPECT_FALSE(other.SetColorHook(halve, 1.0f, false));  // any material sets the one hook
    EXPECT_EQ(Oxel::Material::color_hook().callback, halve);
    Oxel::Material::color_hook().apply(c);
    EXPECT_FLOAT_EQ(c.r, 0.125f);
    // The hook belongs to the class and outlives both materials, so it is cleared here to keep the
    // callback from reaching later users in the same process. With neither callback nor square
    // flag, apply leaves the colour at 0.125.
    one.SetColorHook(nullptr, 1.0f, false);
    Oxel::Material::color_hook().apply(c);
    EXPECT_FLOAT_EQ(c.r, 0.125f);
}

// An estimator that refuses the hit of piece 2 and counts its calls.
template <class Base>
struct Counting : Base {
    // Counts refused hits too, since the increment comes before the refusal.
    int calls = 0;
    x::vec3 seen_viewpoint;
    // On refusal the function returns before touching out, so a black result for piece 2 can only
    // have been written by the batch method that called it.
    bool answer(const x::vec3& viewpoint, x::HitRecord& hit, shading_color& out) {
        ++calls;
        seen_viewpoint = viewpoint;
        if (hit.shading.piece == 2) return false;
        out = shading_color(1, 1, 1);
        return true;
    }
};

// Overrides only the single-hit method. The inherited EstimateBatch calls it for each hit it does
// not skip, which is how the loop over hits gets tested.
struct CountingDirect : Counting<Oxel::DirectLightEstimator> {
    bool EstimateSurface(const x::vec3& v, x::HitRecord& hit, shading_color& out, x::random*, int) override {
        return answer(v, hit, out);
    }
};

struct CountingIndirect : Counting<Oxel::IrradianceEstimator> {
    // Serves both EstimateBatch and EstimatePacket, which end in this same single-hit call.
    bool EstimateIrradiance(const x::vec3& v, x::HitRecord& hit, shading_color& out, int, x::random*,
                            int) override {
        return answer(v, hit, out);
    }
};

TEST(ModuleBases, EstimatorBatches) {
    x::HitRecord hits[3];
    hits[0].shading.piece = 0;
    hits[1].shading.piece = -1;  // a miss
    hits[2].shading.piece = 2;
    x::vec3 eye(1, 2, 3);

    // Kind 0 runs the direct batch, 1 the irradiance batch and 2 the irradiance packet. The three
    // paths must agree, so they share the expectations at the end of the loop.
    for (int kind = 0; kind < 3; ++kind) {
        // 9 is a marker that no path writes. It tells an untouched colour from an answered one (1)
        // and a blackened one (0).
        shading_color colours[3] = {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
        shading_color* out[3] = {&colours[0], &colours[1], &colours[2]};
        int answered, calls;
        x::vec3 seen;
        if (kind == 0) {
            CountingDirect e;
            answered = e.EstimateBatch(3, eye, hits, out, nullptr, 0);
            calls = e.calls, seen = e.seen_viewpoint;
        } else if (kind == 1) {
            CountingIndirect e;
            answered = e.EstimateBatch(3, eye, hits, out, 0, nullptr, 0);
            calls = e.calls, seen = e.seen_viewpoint;
        } else {
            CountingIndirect e;
            Oxel::RayPacket packet;
            // In the packet form the viewpoint travels inside the packet, and it must arrive at
            // the single-hit call unchanged.
            packet.viewpoint = eye;
            answered = e.EstimatePacket(3, packet, hits, out, 0, nullptr, 0);
            calls = e.calls, seen = e.seen_viewpoint;
        }
        // Of the three hits, piece 0 is answered, piece -1 is skipped without a call and piece 2
        // is called but refused. That makes two calls and one answer.
        EXPECT_EQ(answered, 1) << kind;
        EXPECT_EQ(calls, 2) << kind;
        EXPECT_EQ(seen, eye) << kind;
        EXPECT_EQ(colours[0].r, 1.0f) << kind;
        EXPECT_EQ(colours[1].r, 9.0f) << kind;  // the miss is left alone
        EXPECT_EQ(colours[2].r, 0.0f) << kind;  // the refused estimate is black
        EXPECT_EQ(colours[2].b, 0.0f) << kind;
    }

    Oxel::DirectLightEstimator base;
    EXPECT_TRUE(base.IsEnabled());
    // The return value reports that the call was accepted, not the new state: disabling returns
    // true, and IsEnabled then returns false.
    EXPECT_TRUE(base.SetEnabled(false));
    EXPECT_FALSE(base.IsEnabled());
    EXPECT_FALSE(base.IsInitialized());
    EXPECT_TRUE(base.Initialize());
    EXPECT_FALSE(base.Stop());
    shading_color untouched(4, 4, 4);
    // A refused point estimate leaves the colour at 4, unlike the batch methods, which set a
    // refused colour to black.
    EXPECT_FALSE(base.EstimatePoint(Oxel::PointRecord(), untouched, nullptr, 0));
    EXPECT_EQ(untouched.g, 4.0f);
}

// An emitter whose voidness is chosen, to see what a render copy gets.
class Lamp : public Oxel::Emittance {
public:
    explicit Lamp(bool is_void) : void_(is_void) {}
    bool IsVoid() const override { return void_; }
    // The copy constructor also copies the updated flag. The sources in the test start with false,
    // so a true flag in a copy shows that Update ran during CloneAndUpdate.
    Handle Clone() const override { return Handle::owning(new Lamp(*this)); }
    void Update() override { updated = true; }
    bool void_;
    bool updated = false;
};

class Node : public Oxel::Object {
public:
    Handle Clone() const override { return Handle::owning(new Node(*this)); }
    void Update() override { updated = true; }
    bool updated = false;
};

TEST(ModuleBases, RenderCopies) {
    // A void emitter yields no render copy at all, so callers have to test the handle for empty
    // before using it.
    EXPECT_TRUE(Lamp(true).CloneAndUpdate().empty());
    // The temporary Lamp is gone after this statement; the handle stays valid because Clone
    // returned an owning handle to a separate object.
    Handle copy = Lamp(false).CloneAndUpdate();
    ASSERT_FALSE(copy.empty());
    EXPECT_FALSE(static_cast<Lamp*>(copy.get())->updated);  // a plain clone, no update

    Handle node = Node().CloneAndUpdate();
    ASSERT_FALSE(node.empty());
    EXPECT_TRUE(static_cast<Node*>(node.get())->updated);  // objects update their copy
}

TEST(ModuleBases, OtherDefaults) {
    Oxel::Filter filter;
    EXPECT_EQ(filter.GetStages(), 2);
    EXPECT_FALSE(filter.IsPixelMapping());
    EXPECT_TRUE(filter.PreRender());
    shading_color c(0.1f, 0.2f, 0.3f);
    // The default filter passes colours through: FilterPixel reports success without changing c,
    // and MapColor returns equal channels. The radiance modifier check further down reuses c and
    // relies on its red still being 0.1.
    EXPECT_TRUE(filter.FilterPixel(c));
    EXPECT_EQ(c.g, 0.2f);
    shading_color mapped = filter.MapColor(c);
    EXPECT_EQ(mapped.r, 0.1f);
    EXPECT_EQ(mapped.b, 0.3f);

    Oxel::Modeller modeller;
    // The default answer is 11 for a plausible file name and for an empty one alike, and CanLoad
    // still refuses the file.
    EXPECT_EQ(modeller.PeekType("scene.xml"), 11);
    EXPECT_EQ(modeller.PeekType(""), 11);
    EXPECT_FALSE(modeller.CanLoad("scene.xml"));
    EXPECT_TRUE(modeller.GetLoadExtensions().empty());

    Oxel::Interior interior;
    x::ScatterRecord record;
    shading_color w;
    x::vec3 point;
    // The default interior samples no distance: it returns false and the record's survival
    // probability reads 0.
    EXPECT_FALSE(interior.SampleDistance(x::Ray(), record, w, point));
    EXPECT_EQ(record.survival_probability, 0.0f);

    Oxel::IntersectionModifier modifier;
    x::ShadingRecord hit;
    // True with an untouched modifier means the hit is accepted; there are no children, and index
    // 0 gives an empty handle or a null link.
    EXPECT_TRUE(modifier.Modify(hit));
    EXPECT_EQ(modifier.GetChildModifierCount(), 0u);
    EXPECT_TRUE(modifier.GetChildModifier(0).empty());
    EXPECT_EQ(modifier.GetConstTextureLink(0), nullptr);
    Oxel::RadianceModifier radiance;
    EXPECT_TRUE(radiance.Modify(hit, c));
    EXPECT_EQ(c.r, 0.1f);

    // The log discards everything and chains.
    x::iconnector<x::Log> log;
    // Each write returns the log itself, so the address of the last result equals log.get() after
    // text, an integer, a float and a character. The handle is empty, so the calls land on the
    // shared default log.
    EXPECT_EQ(&log->write("Error: ").write(3).write(2.5f).write('\n'), log.get());
    EXPECT_EQ(log->get_type(), 0);
    EXPECT_EQ(log.get(), x::default_instance<x::Log>::get());
}

}  // namespace

// --- a built-in module declared through Oxel::Module and OXEL_MODULE ---

namespace {

// Written by CProbeSurface::SetModuleKernel and read back by the test to prove that the record's
// hook reaches the class.
Oxel::Kernel* hooked_kernel = nullptr;

// The class passes itself to Oxel::Module, which takes name, kernel hook and parameters from its
// static members. It declares no module_version, so the record falls back to "1.02".
class CProbeSurface : public Oxel::Module<CProbeSurface, Oxel::Surface> {
public:
    static constexpr const char* module_name = "Probe Surface";
    // Stores the pointer without dereferencing it, which is what lets the test pass an address
    // that is not a real kernel.
    static bool SetModuleKernel(Oxel::Kernel* kernel) {
        hooked_kernel = kernel;
        return true;
    }
    static const Oxel::ParameterTable<CProbeSurface>& Parameters() {
        // Built once on the first call and kept for the rest of the program, so the returned
        // reference stays valid. The member pointer ties the name "Size" to the field, letting one
        // table serve all instances.
        static const Oxel::ParameterTable<CProbeSurface> table = {
            Oxel::value("Size", &CProbeSurface::size, "Edge length"),
        };
        return table;
    }
    float size = 2;
};

// The counterpart to CProbeSurface: it sets its own version and declares neither a kernel hook nor
// parameters.
class CProbeFilter : public Oxel::Module<CProbeFilter, Oxel::Filter> {
public:
    static constexpr const char* module_name = "Probe Filter";
    static constexpr const char* module_version = "2.5";
};

}  // namespace

// Placed outside the unnamed namespace, this supplies the CProbeSurfaceRecord() function that the
// test below calls.
OXEL_MODULE(CProbeSurface)
OXEL_MODULE(CProbeFilter)

namespace {

TEST(ModuleRecords, IdentityAndRecordComeFromTheClass) {
    Oxel::ModuleRecord surface = CProbeSurfaceRecord();
    EXPECT_STREQ(surface.name(), "Probe Surface");
    EXPECT_STREQ(surface.version(), "1.02");
    EXPECT_EQ(surface.type, Oxel::type_surface);
    ASSERT_NE(surface.kernel_hook, nullptr);
    // Any distinct non-null address will do as a kernel here, because it is only stored and
    // compared.
    auto* kernel = reinterpret_cast<Oxel::Kernel*>(&hooked_kernel);
    EXPECT_TRUE(surface.kernel_hook(kernel));
    EXPECT_EQ(hooked_kernel, kernel);

    // create() returns a raw pointer that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<Oxel::Object> made(surface.create());
    EXPECT_EQ(made->GetModuleName(), x::string("Probe Surface"));
    EXPECT_EQ(made->GetModuleVersion(), x::string("1.02"));
    EXPECT_EQ(made->GetModuleType(), Oxel::type_surface);
    x::any size;
    // Looks the field up by its table name and finds its initial value 2. ASSERT is used because
    // size holds a meaningful value only if the lookup succeeds.
    ASSERT_TRUE(made->GetParameter(x::string("Size"), size, nullptr));
    EXPECT_EQ(size.get_real(), 2.0f);

    Oxel::ModuleRecord filter = CProbeFilterRecord();
    EXPECT_STREQ(filter.version(), "2.5");
    EXPECT_EQ(filter.type, Oxel::type_filter);
    // A class without SetModuleKernel leaves the hook null, so code that walks records must check
    // it before calling.
    EXPECT_EQ(filter.kernel_hook, nullptr);
}

}  // namespace
