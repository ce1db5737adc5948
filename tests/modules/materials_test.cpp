// The material frame, the ambient, diffuse and Whitted materials and the tangent
// frame of a hit: the frame's links and commands, the scattering models against
// closed forms and Monte Carlo integrals.
#include "core/base/log.h"
#include "core/geometry/mesh/mesh.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/appearance/material.h"
#include "core/math/random.h"
#include "core/object/objectstack.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/registry/texture_stack.h"
#include "material_fixtures.h"
#include "modules/materials/materials.h"
#include "plugin-sdk/adaptors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

// Registry registers this record with its linker, which is what lets whitted() find the Whitted
// material by name and type.
Oxel::ModuleRecord CWhittedMaterialRecord();

namespace {

using namespace testing_materials;

constexpr float pi = 3.14159265f;

// A kernel whose registry knows the colour texture, and a stack on it.
struct Registry {
    Registry() {
        // owning() adopts the raw pointer, so the linker needs no delete; the same pattern wraps
        // the modules created further down.
        auto linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
        Oxel::ModuleRecord r;
        // The creator returns a bare new object, and the caller that receives it takes ownership,
        // as whitted() does with NewObject.
        r.create = []() -> Oxel::Object* { return new ColourTexture; };
        r.name = [] { return "Colour Texture"; };
        r.type = Oxel::type_texture;
        linker->RegisterModule(r);
        linker->RegisterModule(CWhittedMaterialRecord());
        // The handle comes back by reference, so this assignment installs the filled linker in the
        // kernel, where the stack and whitted() reach it.
        kernel.GetLinkerHandle() = linker;
    }
    // The kernel has to stay declared before the stack: the stack is built from its address, and
    // members are destroyed in reverse order, so the stack goes first.
    Oxel::Kernel kernel;
    Oxel::ObjectStack stack{&kernel};
};

x::iconnector<Oxel::Material> whitted(Registry& r) {
    // The lookup takes the name and the module type together; the static_cast below relies on the
    // type filter, since nothing checks the class of the created object.
    int index = r.kernel.GetLinkerHandle()->FindModule(x::string("Whitted Material"), Oxel::type_material);
    return x::iconnector<Oxel::Material>::owning(
        static_cast<Oxel::Material*>(r.kernel.GetLinkerHandle()->NewObject(index)));
}

bool contains(const Oxel::StringList& list, const char* entry) {
    // Whole entries are compared, so a command matches with its full path and texture name, not by
    // a prefix.
    for (const x::string& e : list)
        if (e == entry) return true;
    return false;
}

// --- the frame ---

TEST(MaterialFrame, NewAmbientMaterialChannelCommandsAndRebuilds) {
    Registry r;
    auto m = Oxel::NewAmbientMaterial();
    EXPECT_EQ(m->GetModuleName(), x::string("Ambient Material"));
    EXPECT_EQ(m->GetModuleVersion(), x::string("1.02"));
    EXPECT_EQ(m->GetChildCount(), 1u);
    // A child name is the link's path followed by the name of the linked texture; an empty link
    // shows as Null Texture.
    EXPECT_EQ(m->GetChildName(0), x::string("./Reflectance/Null Texture"));
    // An index past the last link yields an empty name instead of failing.
    EXPECT_EQ(m->GetChildName(1), x::string());
    EXPECT_EQ(m->GetBrdf()->active_lobes(), 0u);
    shading_color c;
    x::ShadingRecord hit;
    EXPECT_FALSE(m->GetBrdf()->lobe_reflectance(vec3(0, 0, 1), hit, c, x::lobe::ambient));

    Oxel::StringList commands = m->GetCommandNames(&r.stack);
    // The Set commands come from the texture modules in the registry, so this entry exists because
    // Registry registered Colour Texture.
    EXPECT_TRUE(contains(commands, "./Reflectance/Set Colour Texture"));
    // Reset is offered while a link holds a texture, so its presence in the list shows below
    // whether the link is filled.
    EXPECT_FALSE(contains(commands, "./Reflectance/Reset"));

    m->UpdateBrdf();  // a plain texture fills the empty link
    EXPECT_TRUE(contains(m->GetCommandNames(&r.stack), "./Reflectance/Reset"));
    EXPECT_EQ(m->GetBrdf()->active_lobes(), 0u);
    m->Update();  // and goes again: it is void
    EXPECT_FALSE(contains(m->GetCommandNames(&r.stack), "./Reflectance/Reset"));

    // The link is empty at this point and Reset is not listed, yet executing it still succeeds:
    // clearing an empty link counts as done.
    EXPECT_TRUE(m->ExecuteCommand(x::string("./Reflectance/Reset"), &r.stack));
    // A Set command naming a texture the registry does not know is refused.
    EXPECT_FALSE(m->ExecuteCommand(x::string("./Reflectance/Set No Such Texture"), &r.stack));
    ASSERT_TRUE(m->ExecuteCommand(x::string("./Reflectance/Set Colour Texture"), &r.stack));
    EXPECT_EQ(m->GetChildName(0), x::string("./Reflectance/Colour Texture"));
    EXPECT_EQ(m->GetBrdf()->active_lobes(), x::lobe::ambient);
}

TEST(MaterialFrame, BaseAccessIsATextureReferenceUnderTheModulesBasePath) {
    auto ambient = Oxel::NewAmbientMaterial();
    auto diffuse = Oxel::NewDiffuseMaterial();
    ASSERT_TRUE(link(*ambient, "./Reflectance/", colour(1, 0, 0)));
    x::any v;
    // The base path uses the name of the lobe, Ambient, and not that of the link, Reflectance;
    // line by line the checks below keep the two apart.
    ASSERT_TRUE(ambient->GetParameter(x::string("./Ambient/@Base"), v, nullptr));
    EXPECT_EQ(v.get_type(), x::value_type::pointer);
    // The value carries a plain pointer, and From() turns it back into a typed reference, or null
    // when the value is something else.
    const Oxel::TextureReference* reference = Oxel::TextureReference::From(v);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->texture.get(), ambient->GetBrdf()->lobe_texture(x::lobe::ambient).get());
    // The reference names the owning module as well as the texture, so a reader can hold on to the
    // object that the texture lives in.
    EXPECT_EQ(reference->owner, ambient->GetChild(0));
    EXPECT_FALSE(ambient->GetParameter(x::string("./Reflectance/@Base"), v, nullptr));
    EXPECT_TRUE(diffuse->GetParameter(x::string("./Diffuse/@Base"), v, nullptr));
    EXPECT_FALSE(diffuse->GetParameter(x::string("./Reflectance/@Base"), v, nullptr));
    EXPECT_FALSE(ambient->SetParameter(x::string("Anything"), x::any(1), nullptr));
}

// The order matters: the value is taken first, then the link is cleared and the material released,
// so that v is the last holder when the texture is evaluated.
TEST(MaterialFrame, BaseValueKeepsTheLinkedTextureAlive) {
    auto m = Oxel::NewAmbientMaterial();
    link(*m, "./Reflectance/", colour(0.25f, 0.5f, 1));
    x::any v;
    ASSERT_TRUE(m->GetParameter(x::string("./Ambient/@Base"), v, nullptr));
    // Linking an empty texture handle is a successful operation that clears the link.
    ASSERT_TRUE(link(*m, "./Reflectance/", x::iconnector<Oxel::Texture>()));  // the material lets go
    m = x::iconnector<Oxel::Material>();
    shading_color c;
    x::ShadingRecord hit;
    Oxel::TextureReference::From(v)->texture->evaluate(vec3(0, 0, 1), hit, c);  // under ASan: no use after free
    expect_colour(c, 0.25f, 0.5f, 1);
}

TEST(MaterialFrame, SetChildByPathAndType) {
    auto m = Oxel::NewDiffuseMaterial();
    auto red = colour(1, 0, 0);
    // The path must contain the link's name with its closing slash. Whatever follows that slash is
    // ignored, so a full child name such as the one GetChildName returns also works.
    EXPECT_FALSE(link(*m, "./", red));
    EXPECT_FALSE(link(*m, "./Reflectance", red));
    EXPECT_TRUE(link(*m, "./Reflectance/", red));
    EXPECT_TRUE(link(*m, "./Reflectance/Anything at all", red));
    EXPECT_EQ(m->GetChild(0), Oxel::Handle(red));

    auto camera = x::iconnector<Oxel::Camera>::owning(new Oxel::Camera);
    // type_any does not switch off the check of the object itself: a camera is no texture, so the
    // call fails and the old link stays.
    EXPECT_FALSE(m->SetChild(x::string("./Reflectance/"), Oxel::Handle(camera), Oxel::type_any));
    EXPECT_EQ(m->GetChild(0), Oxel::Handle(red));  // kept

    // An empty handle is accepted where a wrong object is not; it clears the link, and the lobe
    // goes with it.
    EXPECT_TRUE(m->SetChild(x::string("./Reflectance/"), Oxel::Handle(), Oxel::type_any));
    EXPECT_TRUE(m->GetChild(0).empty());
    EXPECT_EQ(m->GetBrdf()->active_lobes(), 0u);
}

TEST(MaterialFrame, UpdateDropsVoidLinksAndCloneCopiesTextures) {
    auto m = Oxel::NewDiffuseMaterial();
    // A black texture counts as void, so Update unlinks it; the grey one linked next survives the
    // same call.
    link(*m, "./Reflectance/", colour(0, 0, 0));
    m->Update();
    EXPECT_TRUE(m->GetChild(0).empty());

    auto grey = colour(0.5f, 0.5f, 0.5f);
    link(*m, "./Reflectance/", grey);
    m->Update();
    EXPECT_EQ(m->GetChild(0), Oxel::Handle(grey));

    auto copy = x::iconnector_cast<Oxel::Material>(m->Clone());
    Oxel::Handle copied = copy->GetChild(0);
    ASSERT_FALSE(copied.empty());
    // The clone owns a texture of its own, so the handles must differ even though the colours are
    // equal.
    EXPECT_NE(copied, Oxel::Handle(grey));
    // The clone's lobe must read the clone's child. If it still pointed at the source's texture,
    // editing one material would change the other.
    EXPECT_EQ(copy->GetBrdf()->lobe_texture(x::lobe::diffuse).get(),
              static_cast<ColourTexture*>(copied.get())->GetConstTexture());
    // The copy is turned red directly in its texture; the source is then read back and must still
    // answer 0.5.
    static_cast<ColourTexture*>(copied.get())->part.colour = shading_color(1, 0, 0);
    shading_color c;
    x::ShadingRecord hit;
    m->GetBrdf()->lobe_reflectance(vec3(0, 0, 1), hit, c, x::lobe::diffuse);
    expect_colour(c, 0.5f, 0.5f, 0.5f);  // the source keeps its own texture
}

TEST(MaterialFrame, SquareHookChangesColoursNotProbabilities) {
    HookGuard guard;
    auto ambient = Oxel::NewAmbientMaterial();
    link(*ambient, "./Reflectance/", colour(0.5f, 0.2f, 1.0f));
    ambient->SetColorHook(nullptr, 1, true);
    shading_color c;
    x::ShadingRecord hit;
    ASSERT_TRUE(ambient->GetBrdf()->lobe_reflectance(vec3(0, 0, 1), hit, c, x::lobe::ambient));
    // Each component is squared: 0.5 gives 0.25, 0.2 gives 0.04 and 1 stays 1.
    expect_colour(c, 0.25f, 0.04f, 1.0f);

    auto diffuse = Oxel::NewDiffuseMaterial();
    link(*diffuse, "./Reflectance/", colour(0.5f, 0.2f, 1.0f));
    x::ScatterRecord record;
    record.roulette_cap = true;
    // The expected luminance uses the colour as linked, about 0.331. Squared components would give
    // about 0.158, so the test tells the two cases apart.
    float y = 0.265103f * 0.5f + 0.670107f * 0.2f + 0.0647906f * 1.0f;
    EXPECT_NEAR(diffuse->GetBrdf()->roulette_reflectance(vec3(0, 0, 1), hit, record), y, 1e-6f);
}

// --- diffuse ---

TEST(DiffuseMaterial, EvaluateAndCountedSeries) {
    auto m = Oxel::NewDiffuseMaterial();
    link(*m, "./Reflectance/", colour(1, 1, 1));
    const x::material& f = *m->GetBrdf();
    x::ShadingRecord hit;
    shading_color out;
    // The direction (0, 0.6, 0.8) has unit length and a cosine of 0.8. evaluate includes that
    // cosine, hence 0.8 / pi, and it returns the mask of the lobes that contributed.
    EXPECT_EQ(f.evaluate(vec3(0, 0, 1), hit, vec3(0, 0.6f, 0.8f), out, ~0u), x::lobe::diffuse);
    expect_colour(out, 0.8f / pi, 0.8f / pi, 0.8f / pi);
    // With the two directions on opposite sides of the surface the diffuse lobe gives nothing, and
    // the returned mask is 0.
    EXPECT_EQ(f.evaluate(vec3(0, 0, 1), hit, vec3(0, 0.6f, -0.8f), out, ~0u), 0u);
    EXPECT_EQ(f.evaluate(vec3(0, 0, 1), hit, vec3(0, 0.6f, 0.8f), out, x::lobe::specular), 0u);

    x::MersenneTwisterRandom generator;
    x::ScatterRecord record;
    record.generator = &generator;
    record.roulette_cap = false;
    record.diffuse_samples = 3;
    // Zero starts a counted series; each call to sample_default moves the index on, and ~0u marks
    // the end after the last sample.
    record.sample_index = 0;
    vec3 l;
    shading_color w;
    for (std::uint32_t expected : {1u, 2u, ~0u}) {
        ASSERT_TRUE(f.sample_default(vec3(0, 0, 1), hit, record, l, w));
        EXPECT_EQ(record.sample_index, expected);
        // Three samples of weight 1/3 add up to 1, the albedo of the white texture.
        expect_colour(w, 1.0f / 3, 1.0f / 3, 1.0f / 3);  // cosine-weighted: rho / N
        EXPECT_EQ(record.sampled_count, 3u);
    }
}

TEST(DiffuseMaterial, SamplesFollowTheViewersSideAndTheirDensityIsThePdf) {
    auto m = Oxel::NewDiffuseMaterial();
    link(*m, "./Reflectance/", colour(0.6f, 0.3f, 0.2f));
    const x::material& f = *m->GetBrdf();
    x::ShadingRecord hit;
    x::MersenneTwisterRandom generator;
    // Both sampling strategies are run, since the density reported by sample and the one computed
    // by pdf have to agree for the cosine-weighted and the uniform case.
    for (bool cosine : {true, false}) {
        for (float vz : {1.0f, -1.0f}) {
            x::ScatterRecord record;
            record.generator = &generator;
            record.importance_sampling = cosine;
            // The view direction is deliberately not of unit length, and vz puts the viewer above
            // or below the surface.
            vec3 v(0.3f, 0, vz);
            for (int i = 0; i < 200; ++i) {
                vec3 l;
                shading_color w;
                // A sample can be refused, and then l and the density in the record are not
                // checked.
                if (!f.sample(v, hit, record, l, w)) continue;
                // The product is positive exactly when l lies on the viewer's side, whichever side
                // that is.
                EXPECT_GT(l.z * vz, 0);
                EXPECT_NEAR(record.pdf, f.pdf(v, hit, record, l, false), 1e-5f);
            }
        }
    }
}

// The albedo of a material seen from v: the integral of evaluate (BRDF x cosine)
// over the sphere, by stratified uniform directions.
shading_color albedo(const x::material& f, const vec3& v, std::uint32_t mask) {
    x::ShadingRecord hit;
    const int n = 400;
    shading_color sum(0, 0, 0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Taking the midpoint of each band keeps z strictly between -1 and 1, so the square
            // root below never sees a negative number.
            float z = 1 - 2 * (i + 0.5f) / n;  // uniform on the sphere: equal z bands
            float phi = 2 * pi * (j + 0.5f) / n;
            float r = std::sqrt(1 - z * z);
            shading_color out(0, 0, 0);
            // Cells where no lobe answers return a zero mask and add nothing, so a lobe limited to
            // one hemisphere needs no special case.
            if (f.evaluate(v, hit, vec3(r * std::cos(phi), r * std::sin(phi), z), out, mask)) sum += out;
        }
    // Each of the 400 x 400 cells covers the same solid angle, 4 pi / 160000, so one common factor
    // turns the sum into the integral.
    return sum * (4 * pi / (n * n));
}

TEST(DiffuseMaterial, AlbedoIsTheReflectance) {
    auto m = Oxel::NewDiffuseMaterial();
    link(*m, "./Reflectance/", colour(0.7f, 0.4f, 0.1f));
    // A diffuse albedo does not depend on the view, so a slanted direction must still give back
    // the texture's colour; the tolerance is one percent of the largest component.
    expect_colour(albedo(*m->GetBrdf(), vec3(0.2f, 0.1f, 0.9f), ~0u), 0.7f, 0.4f, 0.1f, 0.007f);
}

// --- tangent frame ---

TEST(TangentFrame, StoredFrameWithoutTangentsTurnedByTheAngle) {
    x::surface sphere_like;  // no tangents, no texture coordinates
    x::ShadingRecord hit;
    hit.geometry = &sphere_like;
    // The arguments are the three axes, the origin and the kind. The kind is 0 here so that the
    // checks can tell a frame handed back untouched from a rebuilt one.
    hit.shading_frame = x::transform(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1, 2, 3), 0);
    x::transform same = hit.tangent_frame(0);
    EXPECT_EQ(same.kind, 0);
    EXPECT_EQ(same.x_axis.x, 1.0f);

    // The angle is in degrees and turns the x and y axes about z; the normal and the origin are
    // kept, and the result is marked orthonormal.
    x::transform turned = hit.tangent_frame(90);
    EXPECT_NEAR(turned.x_axis.x, 0, 1e-6f);
    EXPECT_NEAR(turned.x_axis.y, 1, 1e-6f);  // x' = y
    EXPECT_NEAR(turned.y_axis.x, -1, 1e-6f);  // y' = -x
    EXPECT_NEAR(turned.y_axis.y, 0, 1e-6f);
    EXPECT_EQ(turned.z_axis.z, 1.0f);
    EXPECT_EQ(turned.origin.z, 3.0f);
    EXPECT_EQ(turned.kind, x::transform::orthonormal);
}

TEST(TangentFrame, MeshTangentsAreComputedOnceAndFollowTheTextureU) {
    // A unit square in the xy plane whose texture u runs along y.
    x::TriangularIndexedMesh mesh;
    x::array<vec3> v;
    for (vec3 p : {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0)}) v.push_back(p);
    x::array<std::uint32_t> idx;
    // Two triangles share the diagonal from corner 0 to corner 2, and piece 0 below selects the
    // first of them.
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(i);
    x::Log log;
    ASSERT_TRUE(mesh.set_lists(v, idx, x::array<vec3>(), log));
    x::array<x::vec2> uv;
    // Corner 3 at (0, 1, 0) has u = 1 and corner 1 at (1, 0, 0) has v = 1, so u follows model y
    // and v follows model x.
    for (x::vec2 t : {x::vec2(0, 0), x::vec2(0, 1), x::vec2(1, 1), x::vec2(1, 0)}) uv.push_back(t);

    x::ShadingRecord hit;
    hit.geometry = &mesh;
    hit.uv_list = &uv;
    hit.piece = 0;
    // The model is turned a quarter about z: model y is world -x.
    hit.model_frame = x::transform(vec3(0, 1, 0), vec3(-1, 0, 0), vec3(0, 0, 1), vec3(0, 0, 0), 1);
    // The origin is the world position of model point (0.75, 0.25, 0): the quarter turn maps (x,
    // y) to (-y, x). That point lies inside triangle 0.
    hit.shading_frame = x::transform(vec3(0, 1, 0), vec3(-1, 0, 0), vec3(0, 0, 1), vec3(-0.25f, 0.75f, 0), 1);
    // set_lists makes no tangents; the first request for a tangent frame has to create them.
    EXPECT_FALSE(mesh.has_vertex_tangents());
    x::transform f = hit.tangent_frame(0);
    EXPECT_TRUE(mesh.has_vertex_tangents());
    EXPECT_EQ(f.kind, x::transform::orthonormal);
    // Texture u runs along model y, which the model frame turns into world -x.
    EXPECT_NEAR(f.x_axis.x, -1, 1e-5f);
    EXPECT_NEAR(f.x_axis.y, 0, 1e-5f);
    // The y axis completes a right-handed frame with the normal. It does not follow texture v,
    // which points along world +y here.
    EXPECT_NEAR(f.y_axis.y, -1, 1e-5f);  // z x x
    // The address of the first tangent serves as a witness: a second request that rebuilt the
    // array could move it, while reuse leaves it in place.
    const vec3* first = &mesh.tangents[0];
    hit.tangent_frame(30);
    EXPECT_EQ(&mesh.tangents[0], first);  // not computed again
}

// --- Whitted ---

TEST(WhittedMaterial, ParametersDefaultsAndTexts) {
    Registry r;
    auto m = whitted(r);
    Oxel::StringList names = m->GetParameterNames(nullptr);
    const char* expected[] = {"Shininess",           "Transmitted Shininess", "Index of Refraction",
                              "Specular Sampling",   "Transmitted Sampling",  "Specular Attenuation",
                              "Transmitted Attenuation"};
    // The size is asserted before the loop, which indexes seven names.
    ASSERT_EQ(names.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(names[i], x::string(expected[i]));
    EXPECT_EQ(get(*m, "Shininess").get_real(), 128.0f);
    EXPECT_EQ(get(*m, "Transmitted Shininess").get_real(), 128.0f);
    EXPECT_EQ(get(*m, "Index of Refraction").get_real(), 1.0f);
    EXPECT_FALSE(get(*m, "Specular Sampling").get_bool());
    EXPECT_FALSE(get(*m, "Transmitted Sampling").get_bool());
    EXPECT_EQ(get(*m, "Specular Attenuation").get_string(), x::string("Cosine"));
    EXPECT_EQ(m->GetModuleType(), Oxel::type_material);
    EXPECT_EQ(m->GetModuleVersion(), x::string("1.02"));
    EXPECT_EQ(m->GetModuleDescription(),
              x::string("A material for the basic aspects of reflectance using Phong model\n"
                        "to setup the specular and transmitted components."));
    EXPECT_EQ(m->GetParameterChoices(x::string("Transmitted Attenuation"), nullptr).size(), 3u);
    // A parameter that is not a choice has no list, and asking for one is no error.
    EXPECT_TRUE(m->GetParameterChoices(x::string("Shininess"), nullptr).empty());

    EXPECT_TRUE(set(*m, "Specular Attenuation", x::any("Fresnel")));
    EXPECT_EQ(get(*m, "Specular Attenuation").get_string(), x::string("Fresnel"));
    // Choice texts are compared with case, and a refused text leaves the previous choice standing.
    EXPECT_FALSE(set(*m, "Specular Attenuation", x::any("fresnel")));
    EXPECT_EQ(get(*m, "Specular Attenuation").get_string(), x::string("Fresnel"));
    // An integer is taken as well, even one that stands for none of the three texts; it then reads
    // back as Unknown.
    EXPECT_TRUE(set(*m, "Specular Attenuation", x::any(3)));
    EXPECT_EQ(get(*m, "Specular Attenuation").get_string(), x::string("Unknown"));
    // A bool converts to a real, true becoming 1, whereas the text tried next does not convert.
    EXPECT_TRUE(set(*m, "Shininess", x::any(true)));
    EXPECT_EQ(get(*m, "Shininess").get_real(), 1.0f);
    // A value of the wrong type is refused and changes nothing.
    EXPECT_FALSE(set(*m, "Shininess", x::any("soft")));
    EXPECT_EQ(get(*m, "Shininess").get_real(), 1.0f);
    EXPECT_FALSE(set(*m, "Specular Sampling", x::any("yes")));
    // For a choice an integer is accepted but a real is not, even when its value is whole.
    EXPECT_FALSE(set(*m, "Transmitted Attenuation", x::any(2.0f)));
    EXPECT_EQ(get(*m, "Transmitted Attenuation").get_string(), x::string("Cosine"));
}

TEST(WhittedMaterial, ChildrenBaseAccessAndPanels) {
    Registry r;
    auto m = whitted(r);
    EXPECT_EQ(m->GetChildCount(), 9u);
    EXPECT_EQ(m->GetChildName(8), x::string("./T. Shininess Map/Null Texture"));
    EXPECT_EQ(m->GetTextureLinkCount(), 9u);
    // Reading past the ninth link gives null, so a caller can also walk the links until the first
    // null.
    EXPECT_EQ(m->GetTextureLink(9), nullptr);
    x::any v;
    EXPECT_TRUE(m->GetParameter(x::string("./Specular/@Base"), v, nullptr));
    EXPECT_FALSE(m->GetParameter(x::string("./Glossy/@Base"), v, nullptr));
    // The leading "./" is part of the base path and cannot be left out.
    EXPECT_FALSE(m->GetParameter(x::string("Specular/@Base"), v, nullptr));

    ASSERT_EQ(m->GetParameterGroupCount(0), 2);
    EXPECT_EQ(m->GetParameterGroupName(0, 0), x::string("Reflectance"));
    EXPECT_EQ(m->GetParameterGroupName(1, 0), x::string("Transmittance"));
    // Two panels of eight rows make 16, as many as the nine links and the seven parameters
    // together.
    EXPECT_EQ(m->GetGroupParameterCount(0, 0), 8);
    EXPECT_EQ(m->GetGroupParameterCount(1, 0), 8);
    EXPECT_EQ(m->GetGroupParameterCount(2, 0), 0);
    // A panel mixes links and values. A link's row carries its current child name, so the text
    // changes with the linked texture, while a value's row carries the plain parameter name.
    EXPECT_EQ(m->GetGroupParameterName(0, 3, 0), x::string("./Shininess Map/Null Texture"));
    EXPECT_EQ(m->GetGroupParameterKind(0, 4, 0), Oxel::row_link);
    EXPECT_EQ(m->GetGroupParameterName(0, 5, 0), x::string("Specular Attenuation"));
    EXPECT_EQ(m->GetGroupParameterKind(0, 5, 0), Oxel::row_value);
    EXPECT_EQ(m->GetGroupParameterName(1, 3, 0), x::string("./Refraction/Null Texture"));
    EXPECT_EQ(m->GetGroupParameterName(1, 4, 0), x::string("Index of Refraction"));
    EXPECT_EQ(m->GetGroupParameterKind(1, 4, 0), Oxel::row_value);
}

TEST(WhittedMaterial, FresnelAtNormalIncidenceAndScaledRefraction) {
    Registry r;
    auto m = whitted(r);
    link(*m, "./Specular/", colour(1, 1, 1));
    set(*m, "Specular Attenuation", x::any("Fresnel"));
    set(*m, "Index of Refraction", x::any(1.5f));
    x::ShadingRecord hit;
    shading_color out;
    ASSERT_EQ(m->GetBrdf()->evaluate(vec3(0, 0, 1), hit, vec3(0, 0, 1), out, x::lobe::specular), x::lobe::specular);
    // With the default shininess of 128 the factor is 130 / (2 pi), about 20.69. The Fresnel term
    // is (-0.5 / 2.5)^2 = 0.04, giving about 0.828.
    EXPECT_NEAR(out.r, 130 / (2 * pi) * 0.04f, 1e-5f);  // (n+2)/2pi x ((1-1.5)/(1+1.5))^2

    auto glass = whitted(r);
    link(*glass, "./Refraction/", colour(0.5f, 0.5f, 0.5f));
    set(*glass, "Index of Refraction", x::any(1.5f));
    x::MersenneTwisterRandom generator;
    x::ScatterRecord record;
    record.generator = &generator;
    vec3 l;
    shading_color w;
    // The survival probability is Y(Cf) = 0.5: draw until a sample survives.
    auto refract = [&] {
        // Each draw survives with probability one half, so 64 failures in a row have a chance of
        // about 5e-20; the bound keeps a broken sampler from looping for ever.
        for (int i = 0; i < 64; ++i)
            if (glass->GetBrdf()->sample(vec3(0.3f, 0, 1), hit, record, l, w)) return true;
        return false;
    };
    ASSERT_TRUE(refract());
    EXPECT_EQ(record.sampled_lobe, x::lobe::refraction);
    EXPECT_NEAR(record.survival_probability, 0.5f, 1e-6f);
    // The view lies above the surface, so the refracted direction has to leave below it.
    EXPECT_LT(l.z, 0);
    // Worked out, this is 0.5 / (0.5 x 2.25), about 0.444.
    EXPECT_NEAR(w.r, 0.5f / (0.5f * 2.25f), 1e-5f);  // Cf / (Pf eta^2), Pf = Y(Cf) under the cap
    // With this flag set the division by eta squared is dropped, and 0.5 / 0.5 leaves a weight of
    // 1.
    record.unscaled_transmission = true;
    ASSERT_TRUE(refract());
    EXPECT_NEAR(w.r, 1.0f, 1e-5f);
    // Snell: the tangential parts keep sin_t = sin_i / 1.5.
    float sin_i = 0.3f / std::sqrt(1.09f), sin_t = std::sqrt(l.x * l.x + l.y * l.y) / x::length(l);
    // For the view (0.3, 0, 1) sin_i is about 0.287, so sin_t must be about 0.192. Dividing by the
    // length of l makes the check independent of its scale.
    EXPECT_NEAR(sin_t, sin_i / 1.5f, 1e-5f);
}

TEST(WhittedMaterial, EqualIndicesMakeTheRefractionTransparent) {
    Registry r;
    auto m = whitted(r);
    link(*m, "./Refraction/", colour(1, 1, 1));
    // The index of refraction is still at its default of 1, so no bending can happen and the
    // texture in the Refraction link feeds the transparent lobe instead.
    EXPECT_EQ(m->GetBrdf()->active_lobes(), x::lobe::transparent);
    EXPECT_TRUE(m->GetBrdf()->lobe_texture(x::lobe::refraction).empty());
    x::MersenneTwisterRandom generator;
    x::ScatterRecord record;
    record.generator = &generator;
    x::ShadingRecord hit;
    vec3 l;
    shading_color w;
    // A white texture has a survival probability of 1, so a single draw is enough here, unlike
    // with the grey glass above.
    ASSERT_TRUE(m->GetBrdf()->sample(vec3(0.3f, 0.1f, 1), hit, record, l, w));
    EXPECT_EQ(record.sampled_lobe, x::lobe::transparent);
    // Passing straight through returns the exact negative of the view, not normalised, which is
    // why exact comparison works.
    EXPECT_EQ(l.x, -0.3f);
    EXPECT_EQ(l.z, -1.0f);
}

TEST(WhittedMaterial, CountedSeriesOrderAndStrata) {
    Registry r;
    x::ShadingRecord hit;
    x::MersenneTwisterRandom generator;
    auto m = whitted(r);
    link(*m, "./Diffuse/", colour(0.5f, 0.5f, 0.5f));
    link(*m, "./Reflection/", colour(0.5f, 0.5f, 0.5f));
    x::ScatterRecord record;
    record.generator = &generator;
    // Without the cap the series visits the lobes in a fixed order instead of choosing one at
    // random: first the diffuse sample, then the reflection, whose completion ends the series.
    record.roulette_cap = false;
    record.sample_index = 0;
    vec3 l;
    shading_color w;
    ASSERT_TRUE(m->GetBrdf()->sample_default(vec3(0, 0, 1), hit, record, l, w));
    EXPECT_EQ(record.sampled_lobe, x::lobe::diffuse);
    EXPECT_EQ(record.sample_index, 1u);
    ASSERT_TRUE(m->GetBrdf()->sample_default(vec3(0, 0, 1), hit, record, l, w));
    EXPECT_EQ(record.sampled_lobe, x::lobe::reflection);
    EXPECT_EQ(record.sample_index, ~0u);

    struct Case {
        float shininess;
        std::uint32_t diffuse_count, specular_count, strata;
    };
    // Two specular samples give one stratum where four give four. At shininess 1 the count follows
    // the nine diffuse samples although one specular sample was asked for, and at 1e6 a single
    // sample is taken although both counts are nine.
    for (const Case& c : {Case{128, 1, 4, 4}, Case{128, 1, 2, 1}, Case{1, 9, 1, 9}, Case{1e6f, 9, 9, 1}}) {
        auto s = whitted(r);
        link(*s, "./Specular/", colour(1, 1, 1));
        set(*s, "Specular Sampling", x::any(true));
        set(*s, "Shininess", x::any(c.shininess));
        x::ScatterRecord series;
        series.generator = &generator;
        series.roulette_cap = false;
        series.sample_index = 0;
        series.diffuse_samples = c.diffuse_count;
        series.specular_samples = c.specular_count;
        std::uint32_t calls = 0;
        // The limit of 100 calls turns a series that never reaches its end mark into a failed
        // count instead of a hang.
        while (series.sample_index != ~0u && calls < 100) {
            ++calls;
            // A sample may be refused, so the count is checked on success; the call still uses up
            // its stratum, and calls therefore includes refusals.
            if (s->GetBrdf()->sample_default(vec3(0, 0, 1), hit, series, l, w)) {
                EXPECT_EQ(series.sampled_count, c.strata);
            }
        }
        EXPECT_EQ(calls, c.strata) << "shininess " << c.shininess;
    }
}

TEST(WhittedMaterial, AlbedoOfEachLobeAndTheSampledWeights) {
    Registry r;
    auto m = whitted(r);
    link(*m, "./Diffuse/", colour(0.3f, 0.3f, 0.3f));
    link(*m, "./Specular/", colour(0.4f, 0.4f, 0.4f));
    set(*m, "Specular Sampling", x::any(true));
    set(*m, "Shininess", x::any(20.0f));
    const x::material& f = *m->GetBrdf();
    // At normal incidence the cosine-attenuated Phong lobe integrates to its colour.
    expect_colour(albedo(f, vec3(0, 0, 1), x::lobe::specular), 0.4f, 0.4f, 0.4f, 0.004f);
    expect_colour(albedo(f, vec3(0, 0, 1), x::lobe::diffuse), 0.3f, 0.3f, 0.3f, 0.003f);

    // The mean sampled weight is the albedo of the lobes, and every sample's density is
    // the pdf of the lobe it came from.
    x::MersenneTwisterRandom generator;
    x::ScatterRecord record;
    record.generator = &generator;
    x::ShadingRecord hit;
    const int n = 100000;
    // A double keeps the rounding error of adding up to 100000 weights far below the tolerance.
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        vec3 l;
        shading_color w;
        // A refused sample adds zero but still counts in n. Dividing by the number of survivors
        // instead would make the mean too large.
        if (!f.sample(vec3(0, 0, 1), hit, record, l, w)) continue;
        sum += w.r;
        // One draw in a hundred is compared, with a tolerance relative to the density because a
        // glossy lobe's density varies widely.
        if (i % 100 == 0) {
            EXPECT_NEAR(record.pdf, f.pdf(vec3(0, 0, 1), hit, record, l, true), record.pdf * 1e-4f);
        }
    }
    // The expected mean is the diffuse 0.3 plus the specular 0.4.
    EXPECT_NEAR(sum / n, 0.7, 0.007);
}

TEST(WhittedMaterial, ReciprocalLobes) {
    Registry r;
    auto m = whitted(r);
    link(*m, "./Diffuse/", colour(0.3f, 0.3f, 0.3f));
    link(*m, "./Specular/", colour(0.6f, 0.6f, 0.6f));
    set(*m, "Specular Attenuation", x::any("None"));
    set(*m, "Shininess", x::any(8.0f));
    x::ShadingRecord hit;
    x::MersenneTwisterRandom generator;
    for (int i = 0; i < 100; ++i) {
        // Both directions lie in the upper hemisphere, so swapping them keeps the viewer and the
        // light on the same side of the surface.
        vec3 a = x::sample_hemisphere(generator), b = x::sample_hemisphere(generator);
        shading_color fab, fba;
        m->GetBrdf()->evaluate(a, hit, b, fab, x::lobe::specular);
        m->GetBrdf()->evaluate(b, hit, a, fba, x::lobe::specular);
        // Attenuation None leaves no cosine in the specular value, so the two orders compare
        // directly; the tolerance grows with the value near the peak.
        EXPECT_NEAR(fab.r, fba.r, 1e-5f * (1 + fab.r));
        m->GetBrdf()->evaluate(a, hit, b, fab, x::lobe::diffuse);
        m->GetBrdf()->evaluate(b, hit, a, fba, x::lobe::diffuse);
        // evaluate multiplies by the cosine of its outgoing direction, b.z in the first call and
        // a.z in the second. Dividing it out leaves the symmetric part.
        EXPECT_NEAR(fab.r / b.z, fba.r / a.z, 1e-5f);  // the cosine of the outgoing side aside
    }
}

// A texture that counts its reads; seen along v it answers a colour of v's cosine when
// it says it depends on the view, and one of the hit's normal otherwise.
class ReadCounter : public x::texture {
public:
    bool view = false;
    // Mutable because evaluate is const, and counting must not change that signature.
    mutable int reads = 0;
    void evaluate(const vec3& v, x::ShadingRecord& hit, shading_color& out) const override {
        ++reads;
        const vec3 n = hit.shading_frame.z_axis;
        // The division by the length makes the answer depend on the direction of v and not on its
        // scale.
        const float c = std::fabs(v.z) / x::length(v);
        // Seen head-on, c is 1 and the view colour is (0.5, 0.2, 0.3). With the normal (0, 0, 1)
        // the other colour is (0.2, 0.3, 0.3).
        out = view ? shading_color(0.1f + 0.4f * c, 0.5f - 0.3f * c, 0.3f)
                   : shading_color(0.2f + 0.1f * n.x, 0.3f + 0.1f * n.y, 0.1f + 0.2f * n.z);
    }
    // This answer tells the material whether a value read once at a hit may be reused for another
    // view direction.
    bool is_view_dependent() const override { return view; }
};
// A texture module around a texture of the tests.
template <class Part>
class TestChannel : public Oxel::Texture {
public:
    x::string GetModuleName() const override { return x::string("Colour Texture"); }
    // Both accessors hand out the address of the member, so the pointer is valid as long as this
    // module lives.
    const x::texture* GetConstTexture() const override { return &part; }
    x::texture* GetTexture() override { return &part; }
    // Never void, so Update does not unlink a test texture whatever colour it returns.
    bool IsVoid() const override { return false; }
    // A clone starts with a default part: the view setting and the read count are not carried
    // over.
    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new TestChannel); }
    Part part;
};
using CountingTexture = TestChannel<ReadCounter>;

// A hit as an environment fills it: one that keeps its channel reads.
x::HitRecord filled_hit() {
    x::HitRecord h;
    // The record is reset before the frame is set, so that nothing from an earlier state takes
    // part in the comparison.
    h.reset();
    x::Ray ray;
    // The ray comes straight down from z = 2 onto the plane at the origin, whose normal points
    // back at it.
    ray.origin = vec3(0, 0, 2);
    ray.end = vec3(0, 0, 0);
    h.set_from_frame(x::transform::frame_from_normal(vec3(0, 0, 0), vec3(0, 0, 1)), ray, 0, x::transform(),
                     nullptr);
    return h;
}

// Everything a hit answers for a list of directions, every call at the same hit (the
// tracers' pattern: sampling, evaluation and the densities of the weights), with
// directions that reflect totally inside and ones that do not, for each of a list of
// requests (all lobes, some, the glossy ones sampled).
std::vector<float> answers(const x::material& f, x::ShadingRecord& hit) {
    // At index 1.4 the last direction reflects totally: its sine is about 0.995, and 1.4 times
    // that exceeds 1. The fourth, with a sine of about 0.24, gets through.
    const vec3 dirs[] = {{0, 0, 1}, {0.6f, 0.2f, 0.7f}, {-0.3f, 0.5f, 0.4f}, {0.2f, -0.1f, -0.9f}, {0.95f, 0, -0.1f}};
    const std::uint32_t masks[] = {~0u, x::lobe::diffuse | x::lobe::reflection | x::lobe::refraction,
                                   x::lobe::specular | x::lobe::transmitted | x::lobe::transparent,
                                   x::lobe::glossy_sampling | x::lobe::specular | x::lobe::translucent};
    std::vector<float> out;
    // The generator is local, so two runs can draw the same sequence and be compared number by
    // number; a shared one would run on from the first run into the second.
    x::MersenneTwisterRandom generator;
    x::ScatterRecord record;
    record.generator = &generator;
    record.forward_and_reverse = true;
    for (std::uint32_t mask : masks) {
        // The mask travels in the record and so steers pdf, the roulette and sample, while
        // evaluate is asked for all lobes each time.
        record.lobe_mask = mask;
        for (const vec3& v : dirs)
            for (const vec3& l : dirs) {
                shading_color c(0, 0, 0);
                out.push_back(static_cast<float>(f.evaluate(v, hit, l, c, ~0u)));
                // Each pair of directions contributes 16 numbers: six from evaluation, density and
                // roulette, ten from sampling. Four masks and 25 pairs make 1600 in all.
                out.insert(out.end(),
                           {c.r, c.g, c.b, f.pdf(v, hit, record, l, false), f.roulette_reflectance(v, hit, record)});
                vec3 o;
                shading_color w(0, 0, 0);
                // Success is recorded as a number too, so both runs must refuse the same samples.
                out.push_back(f.sample(v, hit, record, o, w) ? 1.0f : 0.0f);
                out.insert(out.end(),
                           {o.x, o.y, o.z, w.r, w.g, w.b, record.pdf, record.forward_pdf, record.reverse_pdf});
            }
    }
    return out;
}

TEST(WhittedMaterial, KeptChannelReadsAnswerAsFreshReads) {
    // The oracle reads every channel afresh at every call: a record that keeps none.
    // An index of 1 makes the refraction lobe a pass-through, which no direction
    // reflects totally.
    for (float index : {1.4f, 1.0f}) {
        for (bool view : {false, true}) {
            Registry r;
            auto m = whitted(r);
            // These handles keep the counting textures reachable after linking, so their read
            // counts can be added up later.
            std::vector<x::iconnector<Oxel::Texture>> textures;
            // Eight of the material's nine links are filled; the expected total of reads at the
            // end rests on this number.
            for (const char* path : {"./Diffuse/", "./Specular/", "./Reflection/", "./Refraction/", "./Translucent/",
                                     "./Transmitted/", "./Shininess Map/", "./T. Shininess Map/"}) {
                auto* t = new CountingTexture;
                t->part.view = view;
                textures.push_back(x::iconnector<Oxel::Texture>::owning(t));
                ASSERT_TRUE(link(*m, path, textures.back())) << path;
            }
            set(*m, "Specular Sampling", x::any(true));
            set(*m, "Transmitted Sampling", x::any(true));
            set(*m, "Index of Refraction", x::any(index));
            set(*m, "Specular Attenuation", x::any("Fresnel"));
            const x::material& f = *m->GetBrdf();
            // Both hits start as identical copies and differ only in the keeping field cleared
            // below, so a difference in the answers can come from nothing else.
            x::HitRecord kept = filled_hit(), fresh = kept;
            fresh.shading.channel_reads.keeping = 0;
            const std::vector<float> expected = answers(f, fresh.shading);
            int before = 0;
            for (auto& t : textures) before += static_cast<CountingTexture*>(t.get())->part.reads;
            // The comparison is exact, without a tolerance: a kept read has to be the very value
            // that a fresh read would return.
            EXPECT_EQ(answers(f, kept.shading), expected)
                << (view ? "view-dependent" : "view-independent") << ", index " << index;
            // The counters are not reset between the runs, so starting at minus the first run's
            // total leaves just the reads of the second.
            int kept_reads = -before;
            for (auto& t : textures) kept_reads += static_cast<CountingTexture*>(t.get())->part.reads;
            // Each channel once per hit, unless it reads the view: then at every call.
            if (view)
                EXPECT_EQ(kept_reads, before);
            else
                EXPECT_EQ(kept_reads, 8);
        }
    }
}

// A plug-in texture whose colour follows the cosine of the view direction it is shown.
class ViewPlugin : public OxelPlugin::Texture {
public:
    bool Evaluate(OxelPlugin::TextureQuery* q) override {
        const OxelPlugin::Vector d = q->GetDirection();
        // As in ReadCounter, the cosine is normalised; seen head-on the colour is (0.6, 0.2, 0.3).
        const float c = std::fabs(d.z) / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        q->SetColor({0.1f + 0.5f * c, 0.6f - 0.4f * c, 0.2f + 0.1f * c});
        return true;
    }
};
struct ViewPluginTexture : OxelPlugin::BaseTexture {
    // The wrapper adopts the new plug-in object, and having a default constructor lets TestChannel
    // hold it as its part.
    ViewPluginTexture() : BaseTexture(OxelPlugin::AdoptPluginObject<OxelPlugin::Texture>(new ViewPlugin)) {}
};
using PluginChannel = TestChannel<ViewPluginTexture>;

TEST(WhittedMaterial, PluginTexturesAreReadAtEveryCall) {
    // The plug-in interface cannot say whether a texture reads the view, so a kept hit
    // must answer as one that reads every channel afresh.
    Registry r;
    auto m = whitted(r);
    for (const char* path : {"./Diffuse/", "./Specular/", "./Transmitted/", "./Shininess Map/"})
        ASSERT_TRUE(link(*m, path, x::iconnector<Oxel::Texture>::owning(new PluginChannel))) << path;
    set(*m, "Specular Sampling", x::any(true));
    set(*m, "Transmitted Sampling", x::any(true));
    x::HitRecord kept = filled_hit(), fresh = kept;
    fresh.shading.channel_reads.keeping = 0;
    // Each call to answers() makes its own generator, so it does not matter which argument is
    // evaluated first.
    EXPECT_EQ(answers(*m->GetBrdf(), kept.shading), answers(*m->GetBrdf(), fresh.shading));
}

TEST(WhittedMaterial, KeptReadsBelongToOneMaterialAndOneNormal) {
    Registry r;
    auto red = whitted(r), blue = whitted(r);
    link(*red, "./Diffuse/", colour(0.8f, 0.1f, 0.1f));
    link(*blue, "./Diffuse/", colour(0.1f, 0.1f, 0.8f));
    x::HitRecord hit = filled_hit();
    shading_color c;
    // Two materials at one hit (as the layers of a layered material) in turn.
    for (int i = 0; i < 2; ++i) {
        red->GetBrdf()->evaluate(vec3(0, 0, 1), hit.shading, vec3(0, 0, 1), c, x::lobe::diffuse);
        expect_colour(c, 0.8f / pi, 0.1f / pi, 0.1f / pi);
        blue->GetBrdf()->evaluate(vec3(0, 0, 1), hit.shading, vec3(0, 0, 1), c, x::lobe::diffuse);
        expect_colour(c, 0.1f / pi, 0.1f / pi, 0.8f / pi);
    }
    // A texture that reads the normal follows a normal bent after the first read.
    auto normal = x::iconnector<Oxel::Texture>::owning(new CountingTexture);
    auto m = whitted(r);
    link(*m, "./Diffuse/", normal);
    // This first read happens under the normal (0, 0, 1) and may be kept; it sets up the stale
    // value that the next evaluation must not use.
    m->GetBrdf()->evaluate(vec3(0, 0, 1), hit.shading, vec3(0, 0, 1), c, x::lobe::diffuse);
    expect_colour(c, 0.2f / pi, 0.3f / pi, 0.3f / pi);
    // The normal given is not of unit length. Normalised it is (h, 0, h) with h about 0.707, and
    // the change has to discard what was read under the old one.
    ASSERT_TRUE(hit.set_shading_normal(vec3(1, 0, 1)));
    const float h = std::sqrt(0.5f);
    m->GetBrdf()->evaluate(vec3(0, 0, 1), hit.shading, vec3(0, 0, 1), c, x::lobe::diffuse);
    // The texture now gives about (0.271, 0.3, 0.241). The directions are relative to the shading
    // frame, so the cosine stays 1 although the normal moved.
    expect_colour(c, (0.2f + 0.1f * h) / pi, 0.3f / pi, (0.1f + 0.2f * h) / pi, 1e-5f);
}

TEST(WhittedMaterial, ValueConstructorLinksTheImportersChannels) {
    auto m = Oxel::NewWhittedMaterial(x::iconnector<Oxel::Texture>(), colour(0.5f, 0.5f, 0.5f),
                                      x::iconnector<Oxel::Texture>(), x::iconnector<Oxel::Texture>(),
                                      x::iconnector<Oxel::Texture>(), 20, 1.5f, false);
    EXPECT_EQ(get(*m, "Shininess").get_real(), 20.0f);
    EXPECT_EQ(get(*m, "Index of Refraction").get_real(), 1.5f);
    // The second argument is the diffuse texture. The empty handles leave their links unfilled and
    // add no lobes, even with an index of 1.5.
    EXPECT_EQ(m->GetBrdf()->active_lobes(), x::lobe::diffuse);
    EXPECT_TRUE(m->GetChild(4).empty());
}

}  // namespace

namespace {

TEST(TangentFrame, AFailureIsForgottenWhenTheListsChange) {
    x::Log log;
    x::TriangularIndexedMesh mesh;
    x::array<vec3> v;
    for (vec3 p : {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)}) v.push_back(p);
    x::array<std::uint32_t> idx;
    for (std::uint32_t i : {0u, 1u, 2u}) idx.push_back(i);
    x::array<x::vec2> uv;
    for (x::vec2 t : {x::vec2(0, 0), x::vec2(1, 0), x::vec2(0, 1)}) uv.push_back(t);
    // This early failure is the point of the test: it must not be remembered, or the same call
    // after set_lists would fail too.
    EXPECT_FALSE(mesh.ensure_vertex_tangents(uv));  // no lists yet: nothing to make
    ASSERT_TRUE(mesh.set_lists(v, idx, x::array<vec3>(), log));
    // The same texture coordinates now succeed, because set_lists supplied the triangle they
    // belong to.
    EXPECT_TRUE(mesh.ensure_vertex_tangents(uv));
    EXPECT_TRUE(mesh.has_vertex_tangents());
}

}  // namespace
