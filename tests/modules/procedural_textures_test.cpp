// The procedural texture modules through the object interface, created by name as
// scripts and scene files create them: the checker (the shape every coordinate-placed
// procedural module follows) and the Fresnel conductor with its n-k files.
#include "core/kinds/appearance/texture.h"
#include "core/shading/textures/textures.h"
#include "engine/registry/nk_files.h"
#include "engine/registry/process.h"
#include "texture_modules.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <unistd.h>

namespace {

using Oxel::Handle;

using testing_textures::Engine;
using testing_textures::expect_list;
using testing_textures::group_rows;
using testing_textures::rgb;
using testing_textures::texture_of;


// Creates modules by name, writes parameters as loosely typed values, and checks two results: the
// value read back and the colour the module's template then evaluates to. Reading back alone would
// miss a write that never reached the template, so many checks pair a SetParameter with red_at,
// evaluate or average_color. With the checker's black low and white high colours, the red channel
// alone tells which cell a point fell in. The conductor tests run in a fixture that swaps the
// process-wide application directory and log, and puts both back afterwards.
float red_at(const Handle& h, float u, float v, float w) {
    x::shading_color c;
    texture_of(h)->GetConstTexture()->evaluate_at(u, v, w, c);
    return c.r;
}

// EXPECT is used here because gtest's ASSERT macros need a function returning void. A wrong type
// is therefore reported with the parameter's name, and the test carries on. The type check matters
// because callers pass integers, Booleans and text to SetParameter and expect a Real to be stored.
float real(Oxel::Object& o, const char* name) {
    x::any v;
    EXPECT_TRUE(o.GetParameter(x::string(name), v, nullptr)) << name;
    EXPECT_EQ(v.get_type(), x::value_type::real) << name;
    return v.get_real();
}

bool local(Oxel::Object& o) {
    x::any v;
    EXPECT_TRUE(o.GetParameter(x::string("Local"), v, nullptr));
    EXPECT_EQ(v.get_type(), x::value_type::boolean);
    return v.get_bool();
}

TEST(CheckerTextureModule, ParametersGroupsAndDefaults) {
    Engine e;
    Handle h = e.make("Checker Texture");
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h->GetModuleType(), 17);
    EXPECT_EQ(h->GetModuleVersion(), "1.02");
    expect_list(h->GetParameterNames(nullptr), {"Low Color", "High Color", "Offset X", "Offset Y", "Offset Z",
                                                "Scale X", "Scale Y", "Scale Z", "Local"});
    EXPECT_EQ(h->GetParameterType(x::string("Low Color"), nullptr), x::value_type::rgb);
    EXPECT_EQ(h->GetParameterType(x::string("Scale Y"), nullptr), x::value_type::real);
    EXPECT_EQ(h->GetParameterType(x::string("Local"), nullptr), x::value_type::boolean);
    // An unknown name answers type 0 instead of failing, so 0 is how a caller learns that a
    // parameter does not exist.
    EXPECT_EQ(h->GetParameterType(x::string("Offset W"), nullptr), 0);
    EXPECT_TRUE(h->GetParameterHelp(x::string("Offset X"), nullptr).empty());
    EXPECT_EQ(real(*h, "Scale Z"), 1.0f);
    EXPECT_EQ(real(*h, "Offset Y"), 0.0f);
    EXPECT_TRUE(local(*h));

    EXPECT_EQ(h->GetParameterGroupCount(0), 2);
    EXPECT_EQ(h->GetParameterGroupName(0, 0), "Checker Options");
    EXPECT_EQ(h->GetParameterGroupName(1, 0), "Coordinates");
    EXPECT_EQ(h->GetParameterGroupName(2, 0), "");
    EXPECT_EQ(group_rows(*h, 0), "Low Color/1 High Color/1 ");
    EXPECT_EQ(group_rows(*h, 1), "Offset X/1 Offset Y/1 Offset Z/1 Scale X/1 Scale Y/1 Scale Z/1 Local/1 ");
    EXPECT_EQ(h->GetGroupParameterCount(2, 0), 0);
    // Group 1 has seven rows, 0 to 6, so row 7 is the first one past the end; it answers 0, as the
    // missing group 2 does for its count.
    EXPECT_EQ(h->GetGroupParameterKind(1, 7, 0), 0);

    // The points in the table below fall in cells 1/8 wide, and the parity of the summed cell
    // steps picks the colour: (0.125, 0.125, 0) is two steps and high, (0.125, 0.125, 0.125) is
    // three and low. Boundaries are not symmetric about zero. 0.125 is already in the first low
    // cell, while -0.125 belongs to the high cell beyond the low one that holds -0.0625.
    const x::texture& t = *texture_of(h)->GetConstTexture();
    EXPECT_EQ(t.kind(), 7);
    EXPECT_TRUE(t.is_procedural());
    // The defaults: high at the origin's cell, low one cell along x.
    for (auto [x, y, z, red] : {std::tuple{0.0f, 0.0f, 0.0f, 1.0f}, {0.1f, 0, 0, 1}, {0.125f, 0.125f, 0, 1},
                                {-0.125f, 0, 0, 1}, {0.125f, 0, 0, 0}, {0.125f, 0.125f, 0.125f, 0},
                                {-0.0625f, 0, 0, 0}})
        EXPECT_EQ(red_at(h, x, y, z), red) << x << " " << y << " " << z;
}

TEST(CheckerTextureModule, WritingTheParameters) {
    Engine e;
    Handle h = e.make("Checker Texture");
    // The reference is taken once and read again after later writes, so the module has to edit its
    // template in place; replacing the template on a write would leave t behind.
    const x::texture& t = *texture_of(h)->GetConstTexture();
    x::shading_color average;

    EXPECT_TRUE(h->SetParameter(x::string("Low Color"), rgb(1, 0, 0), nullptr));
    // The average is the midpoint of the two colours: low (1, 0, 0) and high (1, 1, 1) give (1,
    // 0.5, 0.5). The refused write below must leave it there.
    t.average_color(average);
    EXPECT_EQ(average.r, 1.0f);
    EXPECT_EQ(average.g, 0.5f);
    EXPECT_EQ(average.b, 0.5f);
    EXPECT_FALSE(h->SetParameter(x::string("High Color"), x::any(0.5f), nullptr));  // RGB only
    t.average_color(average);
    EXPECT_EQ(average.g, 0.5f);

    // Both colours black: still not void.
    EXPECT_TRUE(h->SetParameter(x::string("Low Color"), rgb(0, 0, 0), nullptr));
    EXPECT_TRUE(h->SetParameter(x::string("High Color"), rgb(0, 0, 0), nullptr));
    EXPECT_FALSE(h->IsVoid());
    // White is restored so that the cell checks further down can tell high from low again.
    EXPECT_TRUE(h->SetParameter(x::string("High Color"), rgb(1, 1, 1), nullptr));

    // "Local": Boolean rule; anything but a Boolean, Integer or Real stores false.
    struct Case {
        // The order makes every case flip the stored value, starting from the default true, so a
        // write that was silently ignored would show. 0.25 must store true, which rules out
        // converting to an integer first, as that would give 0.
        x::any value;
        bool stored;
    } cases[] = {{x::any(0), false}, {x::any(true), true}, {x::any("yes"), false}, {x::any(0.25f), true},
                 {rgb(1, 1, 1), false}};
    for (const Case& c : cases) {
        EXPECT_TRUE(h->SetParameter(x::string("Local"), c.value, nullptr));
        EXPECT_EQ(local(*h), c.stored);
    }

    // Scale X 2 halves the cells along x; Offset X 1/8 swaps the colours.
    EXPECT_TRUE(h->SetParameter(x::string("Scale X"), x::any(2), nullptr));
    // An Integer is converted and reads back as a Real. At scale 2, x = 0.0625 becomes 0.125, one
    // cell along and low, and x = 0.125 becomes 0.25, two cells along and high.
    EXPECT_EQ(real(*h, "Scale X"), 2.0f);
    EXPECT_EQ(red_at(h, 0.0625f, 0, 0), 0.0f);
    EXPECT_EQ(red_at(h, 0.125f, 0, 0), 1.0f);
    // A Boolean true converts to 1.0, which also puts the scale back to its default before the
    // offset is tried.
    EXPECT_TRUE(h->SetParameter(x::string("Scale X"), x::any(true), nullptr));
    EXPECT_EQ(real(*h, "Scale X"), 1.0f);
    EXPECT_TRUE(h->SetParameter(x::string("Offset X"), x::any(0.125f), nullptr));
    EXPECT_EQ(red_at(h, 0, 0, 0), 0.0f);
    EXPECT_EQ(red_at(h, 0.125f, 0, 0), 1.0f);
    // Never refused: a text stores 0, a negative scale is kept.
    EXPECT_TRUE(h->SetParameter(x::string("Offset X"), x::any("0.5"), nullptr));
    EXPECT_EQ(real(*h, "Offset X"), 0.0f);
    EXPECT_TRUE(h->SetParameter(x::string("Scale Z"), x::any(-3), nullptr));
    EXPECT_EQ(real(*h, "Scale Z"), -3.0f);
    EXPECT_FALSE(h->SetParameter(x::string("Scale W"), x::any(1), nullptr));
}

TEST(CheckerTextureModule, CopyAssignAndClone) {
    Engine e;
    Handle h = e.make("Checker Texture");
    Oxel::Texture* t = texture_of(h);
    ASSERT_TRUE(h->SetParameter(x::string("Low Color"), rgb(0, 0, 1), nullptr));
    ASSERT_TRUE(h->SetParameter(x::string("Offset Z"), x::any(0.5f), nullptr));
    ASSERT_TRUE(h->SetParameter(x::string("Local"), x::any(false), nullptr));

    x::iconnector<x::texture> copy = t->CopyTexture();
    EXPECT_EQ(copy.word(), 6u);
    EXPECT_EQ(copy->kind(), 7);
    Handle other = e.make("Checker Texture");
    Oxel::Texture* o = texture_of(other);
    // Assigning takes over the whole state: the offset, the Local flag and the colours. Low (0, 0,
    // 1) with the default white high averages to blue 1 and red 0.5.
    EXPECT_TRUE(o->AssignTexture(*copy));
    EXPECT_EQ(real(*other, "Offset Z"), 0.5f);
    EXPECT_FALSE(local(*other));
    x::shading_color average;
    o->GetConstTexture()->average_color(average);
    EXPECT_EQ(average.b, 1.0f);
    EXPECT_EQ(average.r, 0.5f);

    // Templates of other kinds are refused both ways.
    Handle constant = e.make("Constant Texture");
    EXPECT_FALSE(o->AssignTexture(*texture_of(constant)->GetConstTexture()));
    EXPECT_FALSE(texture_of(constant)->AssignTexture(*copy));
    EXPECT_EQ(real(*other, "Offset Z"), 0.5f);

    h->SetName(x::string("Floor"));
    // The name is set before cloning and h is released before the clone is read, so the name,
    // offset and colours must not depend on the original object. The pointer t came from h and is
    // not used past the release.
    Handle clone = h->Clone();
    EXPECT_EQ(clone.word(), 6u);
    h.release();
    EXPECT_EQ(clone->GetName(), "Floor");
    EXPECT_EQ(real(*clone, "Offset Z"), 0.5f);
    texture_of(clone)->GetConstTexture()->average_color(average);
    EXPECT_EQ(average.b, 1.0f);
}

// Evaluated at a hit as materials do: with "Local", in the hit's model frame.
TEST(CheckerTextureModule, LocalPlacementAtAHit) {
    Engine e;
    Handle h = e.make("Checker Texture");
    const x::texture& t = *texture_of(h)->GetConstTexture();
    x::ShadingRecord hit;
    // The model frame keeps the world axes and only moves the origin to x = 1, so a hit at world x
    // = 1 is local x = 0, and 1.125 is local 0.125, the first low cell.
    hit.model_frame = x::transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, x::transform::orthonormal);
    hit.shading_frame.origin = {1, 0, 0};
    x::shading_color at_hit, at_origin;
    t.evaluate(x::vec3(0, 0, 1), hit, at_hit);
    t.evaluate_at(0, 0, 0, at_origin);
    EXPECT_EQ(at_hit.r, at_origin.r);
    hit.shading_frame.origin = {1.125f, 0, 0};
    // Clearing the flag after moving the origin keeps the second evaluation from reusing a local
    // point worked out for the first hit.
    hit.local_point_valid = 0;
    t.evaluate(x::vec3(0, 0, 1), hit, at_hit);
    EXPECT_EQ(at_hit.r, 0.0f);
}

// A program folder of its own with an n-k folder, and the shared log captured.
class FresnelConductorModule : public ::testing::Test {
protected:
    void SetUp() override {
        directory = folder.path;
        ASSERT_FALSE(directory.empty());
        Oxel::SetApplicationDirectory(x::string(directory.c_str()));
        // The folder must exist before install runs, since an ofstream does not create
        // directories.
        ASSERT_EQ(std::system(("mkdir '" + directory + "/n-k'").c_str()), 0);
        // GlobalLog takes ownership; the member log stays a plain pointer for reading the text. It
        // may be used only while GlobalLog still holds the object, so not after TearDown.
        Oxel::GlobalLog = x::iconnector<x::Log>::owning(log);
    }
    void TearDown() override {
        Oxel::SetApplicationDirectory(saved_directory);
        Oxel::GlobalLog = saved_log;
    }
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a module tries to read it.
    void install(const std::string& name, const std::string& text) {
        std::ofstream(directory + "/n-k/" + name) << text;
    }
    x::shading_color colour(Oxel::Object& o, const char* name) {
        x::any v;
        EXPECT_TRUE(o.GetParameter(x::string(name), v, nullptr)) << name;
        EXPECT_EQ(v.get_type(), x::value_type::rgb) << name;
        x::rgb_triple t = v.get_rgb();
        return x::shading_color(t.red, t.green, t.blue);
    }
    std::string nk_file(Oxel::Object& o) {
        x::any v;
        EXPECT_TRUE(o.GetParameter(x::string("N-K File"), v, nullptr));
        EXPECT_EQ(v.get_type(), x::value_type::string);
        return v.get_string().c_str();
    }

    Engine e;
    ScratchFolder folder{"oxel-nk"};
    std::string directory;
    // Member initialisers run before SetUp, so this and saved_log capture the state from before
    // the swap. TearDown can then restore both even when an assertion in SetUp fails.
    x::string saved_directory = Oxel::GetApplicationDirectory();
    x::iconnector<x::Log> saved_log = Oxel::GlobalLog;
    testing_modules::TextLog* log = new testing_modules::TextLog;
};

TEST_F(FresnelConductorModule, ParametersGroupsAndTemplate) {
    Handle h = e.make("Fresnel Conductor Texture");
    ASSERT_FALSE(h.empty());
    expect_list(h->GetParameterNames(nullptr), {"Index of Refraction", "Absorption", "N-K File"});
    EXPECT_EQ(h->GetParameterType(x::string("Index of Refraction"), nullptr), x::value_type::rgb);
    EXPECT_EQ(h->GetParameterType(x::string("N-K File"), nullptr), x::value_type::string);
    EXPECT_EQ(h->GetParameterType(x::string("Local"), nullptr), 0);  // the placement is not offered

    EXPECT_EQ(h->GetParameterGroupCount(0), 1);
    EXPECT_EQ(h->GetParameterGroupName(0, 0), "Fresnel Conductor Options");
    // The group name ignores the index here, unlike the checker, which answers an empty name past
    // its last group. Code that walks the groups has to stop at GetParameterGroupCount.
    EXPECT_EQ(h->GetParameterGroupName(4, 0), "Fresnel Conductor Options");
    EXPECT_EQ(group_rows(*h, 0), "Index of Refraction/1 Absorption/1 N-K File/1 ");
    EXPECT_EQ(h->GetGroupParameterCount(1, 0), 0);

    const x::texture& t = *texture_of(h)->GetConstTexture();
    EXPECT_EQ(t.kind(), 12);
    EXPECT_TRUE(t.is_view_dependent());
    EXPECT_FALSE(h->IsVoid());

    // The default answers 1 at grazing incidence; glass-like n = 1.5 about 0.1703 head-on.
    x::ShadingRecord hit;
    x::shading_color c;
    t.evaluate(x::vec3(1, 0, 0), hit, c);
    EXPECT_EQ(c.g, 1.0f);
    EXPECT_FALSE(h->SetParameter(x::string("Index of Refraction"), x::any(1.5f), nullptr));
    EXPECT_TRUE(h->SetParameter(x::string("Index of Refraction"), rgb(1.5f, 1.5f, 0.2f), nullptr));
    EXPECT_TRUE(h->SetParameter(x::string("Absorption"), rgb(0, 0, 3), nullptr));
    // A direction of length 2 pointing to the negative side must still count as head-on. The
    // expected values are the plain reflectance raised to the power 0.55: n = 1.5, k = 0 gives
    // (0.5 / 2.5)^2 = 0.04 and then 0.1703; n = 0.2, k = 3 gives 9.64 / 10.44 = 0.9234 and then
    // 0.9571.
    t.evaluate(x::vec3(0, 0, -2), hit, c);
    EXPECT_NEAR(c.r, 0.1703f, 1e-4f);
    EXPECT_NEAR(c.b, 0.9571f, 1e-4f);
}

TEST_F(FresnelConductorModule, NkFileChoicesAndReading) {
    // Both samples hold the same pair, n = 0.4 and k = 2.5, so the spectra are flat and the RGB
    // values are predictable. The copper samples differ, so only a lower bound is checked for
    // them.
    install("gold.nk", "4 380 780 2  0.4 2.5  0.4 2.5");
    install("copper.ior", "1 1.5 3.5 2  1.1 2.6  1.3 2.2");
    Handle h = e.make("Fresnel Conductor Texture");

    Oxel::ValueList choices = h->GetParameterChoices(x::string("N-K File"), nullptr);
    const Oxel::ValueList& installed = Oxel::ListNkFiles();
    // This has to be an ASSERT because the loop indexes both lists by the same i. The order of the
    // choices must match too.
    ASSERT_EQ(choices.size(), installed.size());
    for (std::size_t i = 0; i < choices.size(); ++i) EXPECT_EQ(choices[i].get_string(), installed[i].get_string());
    EXPECT_TRUE(h->GetParameterChoices(x::string("Absorption"), nullptr).empty());

    // A readable file sets n and k to the RGB of its spectra; a File value works too.
    EXPECT_TRUE(h->SetParameter(x::string("N-K File"), x::any("gold.nk"), nullptr));
    EXPECT_EQ(nk_file(*h), "gold.nk");
    x::shading_color n = colour(*h, "Index of Refraction"), k = colour(*h, "Absorption");
    EXPECT_NEAR(n.g, 0.4f, 1e-4f);
    EXPECT_NEAR(k.r, 2.5f, 1e-4f);
    EXPECT_TRUE(h->SetParameter(x::string("N-K File"), x::any::file(x::string("copper.ior")), nullptr));
    EXPECT_GT(colour(*h, "Index of Refraction").r, 1.0f);
    // An empty log here lets the comparison of the whole text below prove that the failed read
    // wrote exactly one line.
    EXPECT_EQ(log->text, "");

    // An unreadable file: false, the name kept, the colours as they were, one error line.
    n = colour(*h, "Index of Refraction");
    EXPECT_FALSE(h->SetParameter(x::string("N-K File"), x::any("missing.nk"), nullptr));
    // The name is stored even when reading fails, so the stored name does not prove that the
    // current colours came from that file.
    EXPECT_EQ(nk_file(*h), "missing.nk");
    EXPECT_EQ(colour(*h, "Index of Refraction").r, n.r);
    EXPECT_EQ(log->text, "Error: N-k file \"missing.nk\" can not be opened\n");
    // An empty name reads nothing and keeps the colours; another type is refused.
    EXPECT_TRUE(h->SetParameter(x::string("N-K File"), x::any(""), nullptr));
    EXPECT_EQ(colour(*h, "Index of Refraction").r, n.r);
    EXPECT_FALSE(h->SetParameter(x::string("N-K File"), x::any(3), nullptr));
    EXPECT_EQ(nk_file(*h), "");

    // The file name travels with the template.
    EXPECT_TRUE(h->SetParameter(x::string("N-K File"), x::any("gold.nk"), nullptr));
    Handle other = e.make("Fresnel Conductor Texture");
    EXPECT_TRUE(texture_of(other)->AssignTexture(*texture_of(h)->CopyTexture()));
    EXPECT_EQ(nk_file(*other), "gold.nk");
    EXPECT_NEAR(colour(*other, "Absorption").b, 2.5f, 1e-4f);
    Handle clone = h->Clone();
    EXPECT_EQ(nk_file(*clone), "gold.nk");
    // The temporary checker handle lives until the end of the full expression, which keeps its
    // template valid during the call.
    EXPECT_FALSE(texture_of(other)->AssignTexture(*texture_of(e.make("Checker Texture"))->GetConstTexture()));
}

}  // namespace
