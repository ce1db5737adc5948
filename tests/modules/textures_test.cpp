// The texture modules through the object interface, created by name through the
// registry as scripts and scene files create them: constant, bitmap, weighted,
// combined and synthesis textures; images loaded through the kernel's bitmap cache.
#include "core/kinds/io/image_handler.h"
#include "core/kinds/appearance/texture.h"
#include "core/object/objectstack.h"
#include "core/object/typed_parameters.h"
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/textures/texture_layers.h"
#include "core/shading/textures/textures.h"
#include "engine/registry/texture_stack.h"
#include "texture_modules.h"
#include "scratch_folder.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <unistd.h>

namespace {

using Oxel::Handle;
using x::value_type::pointer;

using testing_textures::Engine;
using testing_textures::expect_list;
using testing_textures::rgb;
using testing_textures::texture_of;

// Evaluates a texture at (u, v) with the third argument fixed at 0. The colour comes back through
// evaluate_at's reference parameter, so this wrapper lets a test read one channel in a single
// expression.
x::shading_color at(const x::texture& t, float u, float v) {
    x::shading_color c;
    t.evaluate_at(u, v, 0, c);
    return c;
}

// The sixteen built-in textures, in the order of the built-in module table.
TEST(TextureModules, RegisteredInOrderWithTypeAndVersion) {
    Engine e;
    const std::initializer_list<const char*> names = {
        "Constant Texture",    "Bitmap Texture",       "Weighted Texture",          "Combined Texture",
        "Synthesis Texture",   "Checker Texture",      "Voronoi Texture",           "Ramp Texture",
        "Normal Ramp Texture", "Fresnel Ramp Texture", "Fresnel Conductor Texture", "Wireframe Texture",
        "Perlin Noise Texture", "Windy Texture",       "Wood Texture",              "Marble Texture"};
    // expect_list asserts inside its own function, so a wrong count ends only that helper: the
    // loop below still runs and names each module that can't be made.
    expect_list(e.linker->GetModuleNames(Oxel::type_texture), names);
    for (const char* name : names) {
        Handle h = e.make(name);
        ASSERT_FALSE(h.empty()) << name;
        EXPECT_EQ(h->GetModuleType(), 17);
        EXPECT_EQ(h->GetModuleVersion(), "1.02");
        EXPECT_EQ(h->GetName(), name);
    }
}

// Names must match exactly, a value of the wrong type is refused, and a refused call changes
// neither the output variable nor the stored colour.
TEST(ConstantTexture, ColorParameterTakesOnlyRgb) {
    Engine e;
    Handle h = e.make("Constant Texture");
    Oxel::Texture* t = texture_of(h);
    // The 7 is a marker. "color" fails by its case and "Color " by its trailing blank, and since a
    // failed read must not write to v, the 7 is still there afterwards.
    x::any v(7);
    EXPECT_FALSE(h->GetParameter(x::string("color"), v, nullptr));
    EXPECT_FALSE(h->GetParameter(x::string("Color "), v, nullptr));
    EXPECT_EQ(v.get_integer(), 7);  // untouched
    EXPECT_EQ(h->GetParameterType(x::string("Color"), nullptr), x::value_type::rgb);
    EXPECT_EQ(h->GetParameterType(x::string("Colour"), nullptr), 0);
    EXPECT_TRUE(h->GetParameterHelp(x::string("Color"), nullptr).empty());
    expect_list(h->GetParameterNames(nullptr), {"Color"});

    // New: black, hence void.
    EXPECT_TRUE(h->IsVoid());
    EXPECT_TRUE(t->GetConstTexture()->is_black());
    EXPECT_FALSE(t->GetConstTexture()->is_white());
    EXPECT_EQ(t->GetConstTexture()->kind(), 1);

    // A single number is not widened to a grey: the call fails and the texture stays black, hence
    // still void.
    EXPECT_FALSE(h->SetParameter(x::string("Color"), x::any(0.5f), nullptr));
    EXPECT_TRUE(h->IsVoid());
    // The engine's values have no wrapper type; a flagged copy of an RGB value is
    // still an RGB value and is taken.
    x::any flagged = x::any::copy(rgb(1, 1, 1), true, true);
    EXPECT_TRUE(h->SetParameter(x::string("Color"), flagged, nullptr));
    EXPECT_TRUE(t->GetConstTexture()->is_white());
    EXPECT_FALSE(h->IsVoid());
    // White is an exact test, with no tolerance: a blue of 0.999999 is already enough to make
    // is_white false.
    EXPECT_TRUE(h->SetParameter(x::string("Color"), rgb(1, 1, 0.999999f), nullptr));
    EXPECT_FALSE(t->GetConstTexture()->is_white());
    EXPECT_FALSE(t->GetConstTexture()->is_black());
    // Above 1 is taken; a negative channel is refused, and the colour stays.
    EXPECT_TRUE(h->SetParameter(x::string("Color"), rgb(0, 2, 3), nullptr));
    ASSERT_TRUE(h->GetParameter(x::string("Color"), v, nullptr));
    EXPECT_EQ(v.get_rgb(), (x::rgb_triple{0, 2, 3}));
    EXPECT_FALSE(h->SetParameter(x::string("Color"), rgb(-1, 2, 3), nullptr));
    ASSERT_TRUE(h->GetParameter(x::string("Color"), v, nullptr));
    EXPECT_EQ(v.get_rgb(), (x::rgb_triple{0, 2, 3}));
}

// Covers the ways a colour moves between textures: a detached template copy, assignment back from
// that copy, and a clone of the whole module.
TEST(ConstantTexture, CopyAssignAndClone) {
    Engine e;
    Handle h = e.make("Constant Texture");
    Oxel::Texture* t = texture_of(h);
    ASSERT_TRUE(h->SetParameter(x::string("Color"), rgb(0.25f, 0.5f, 1), nullptr));
    x::iconnector<x::texture> copy = t->CopyTexture();
    EXPECT_EQ(copy.word(), 6u);
    // The module turns red after the copy was taken. The green channel tells the two apart: 0.5 in
    // the copy, 0 in the module.
    ASSERT_TRUE(h->SetParameter(x::string("Color"), rgb(1, 0, 0), nullptr));
    EXPECT_EQ(at(*copy, 0, 0).g, 0.5f);                  // the copy is detached
    EXPECT_EQ(at(*t->GetTexture(), 0, 0).r, 1.0f);      // the live template follows

    Handle bitmap = e.make("Bitmap Texture");
    // A constant module refuses a bitmap template and keeps its red. The next assignment is of its
    // own kind, so it is taken and green goes from 0 back to 0.5.
    EXPECT_FALSE(t->AssignTexture(*texture_of(bitmap)->GetConstTexture()));
    EXPECT_EQ(at(*t->GetTexture(), 0, 0).r, 1.0f);
    EXPECT_TRUE(t->AssignTexture(*copy));
    EXPECT_EQ(at(*t->GetTexture(), 0, 0).g, 0.5f);

    h->SetName(x::string("Paint"));
    Handle clone = h->Clone();
    EXPECT_EQ(clone.word(), 6u);
    // The original handle is let go before the clone is read, so the name and colour checked below
    // have to be the clone's own.
    h.release();
    EXPECT_EQ(clone->GetName(), "Paint");
    EXPECT_EQ(at(*texture_of(clone)->GetConstTexture(), 0, 0).b, 1.0f);
}

// Two layers of a weighted texture: constants red and green.
Handle red_green(Engine& e) {
    // The checks here are EXPECT because ASSERT returns without a value and so can't be used in a
    // function that returns a Handle. Adding a layer needs the stack, through which the command
    // finds the module to create.
    Handle w = e.make("Weighted Texture");
    EXPECT_TRUE(w->ExecuteCommand(x::string("Add Constant Texture"), &e.stack));
    EXPECT_TRUE(w->ExecuteCommand(x::string("Add Constant Texture"), &e.stack));
    // Children come in the order they were added. Both layers bear the name "Constant Texture", so
    // the index is what tells them apart here; a lookup by that name finds the first, the red one.
    Handle a = w->GetChild(0), b = w->GetChild(1);
    EXPECT_TRUE(a->SetParameter(x::string("Color"), rgb(1, 0, 0), nullptr));
    EXPECT_TRUE(b->SetParameter(x::string("Color"), rgb(0, 1, 0), nullptr));
    return w;
}

// An empty combined texture is white and not void, while an empty synthesis texture is black and
// void, so the two can't share one default for having no layers.
TEST(CompositeTextures, EmptyCompositesAndWeightedSum) {
    Engine e;
    Handle combined = e.make("Combined Texture"), synthesis = e.make("Synthesis Texture");
    const x::texture* c = texture_of(combined)->GetConstTexture();
    EXPECT_TRUE(c->is_white());
    EXPECT_TRUE(c->is_uniform());
    EXPECT_FALSE(c->is_black());
    EXPECT_FALSE(combined->IsVoid());
    // An arbitrary point is evaluated as well, so that the answer of is_white is backed by the
    // colour really returned.
    EXPECT_EQ(at(*c, 0.3f, 0.7f).r, 1.0f);
    const x::texture* s = texture_of(synthesis)->GetConstTexture();
    EXPECT_TRUE(s->is_black());
    EXPECT_TRUE(synthesis->IsVoid());
    EXPECT_FALSE(s->is_uniform());

    Handle w = red_green(e);
    // New layers have weight 1, so the sum is 1 * (1, 0, 0) + 1 * (0, 1, 0) = (1, 1, 0).
    x::shading_color sum = at(*texture_of(w)->GetConstTexture(), 0, 0);
    EXPECT_EQ(sum.r, 1.0f);
    EXPECT_EQ(sum.g, 1.0f);
    EXPECT_EQ(sum.b, 0.0f);
    EXPECT_EQ(w->GetParameterGroupCount(0), 1);
    EXPECT_EQ(w->GetParameterGroupName(0, 0), "Weighting");
    EXPECT_EQ(w->GetGroupParameterCount(0, 0), 2);
    EXPECT_EQ(w->GetGroupParameterName(0, 1, 0), "Weight #1");
    // The group has rows 0 and 1, one for each layer. Row 2 is past the end and answers kind 0
    // instead of failing.
    EXPECT_EQ(w->GetGroupParameterKind(0, 2, 0), 0);
    // Without layers there are no weights to show, so the group itself is absent, not merely
    // empty.
    EXPECT_EQ(e.make("Weighted Texture")->GetParameterGroupCount(0), 0);

    // A parameter edit of a layer shows at once; a weight scales its layer, and a
    // negative one, which would subtract light, is refused.
    EXPECT_TRUE(w->SetParameter(x::string("Weight #1"), x::any(0.5f), nullptr));
    sum = at(*texture_of(w)->GetConstTexture(), 0, 0);
    EXPECT_EQ(sum.g, 0.5f);
    EXPECT_FALSE(w->SetParameter(x::string("Weight #1"), x::any(-0.5f), nullptr));
    EXPECT_EQ(at(*texture_of(w)->GetConstTexture(), 0, 0).g, 0.5f);
}

TEST(CompositeTextures, LayersByCommandAndWeightNames) {
    Engine e;
    Handle w = e.make("Weighted Texture");
    EXPECT_FALSE(w->ExecuteCommand(x::string("Add Bitmap Texture"), nullptr));  // no registry
    // The text after "Add " must name a registered texture module: an empty name and an unknown
    // one both fail and add no layer, as the count of three below confirms.
    EXPECT_FALSE(w->ExecuteCommand(x::string("Add "), &e.stack));
    EXPECT_FALSE(w->ExecuteCommand(x::string("Add Glass"), &e.stack));
    // The order bitmap, constant, bitmap matters to the rest of the test: it gives two layers of
    // equal name with a different one between them.
    EXPECT_TRUE(w->ExecuteCommand(x::string("Add Bitmap Texture"), &e.stack));
    EXPECT_TRUE(w->ExecuteCommand(x::string("Add Constant Texture"), &e.stack));
    EXPECT_TRUE(w->ExecuteCommand(x::string("Add Bitmap Texture"), &e.stack));
    ASSERT_EQ(w->GetChildCount(), 3u);
    // Held so that the removal below can be checked by identity: if the first bitmap is the one
    // that goes, this layer moves from index 2 to index 1.
    Handle second_bitmap = w->GetChild(2);
    expect_list(w->GetParameterNames(nullptr), {"Weight #0", "Weight #1", "Weight #2"});
    // One "Add" per registered texture module, in registration order, then the rest.
    Oxel::StringList commands = w->GetCommandNames(&e.stack);
    Oxel::StringList textures = e.linker->GetModuleNames(Oxel::type_texture);
    // The 4 is "Remove All" plus one "Remove" for each of the three layers.
    ASSERT_EQ(commands.size(), textures.size() + 4);
    for (std::size_t i = 0; i < textures.size(); ++i) EXPECT_EQ(commands[i], x::string("Add ") + textures[i]);
    EXPECT_STREQ(commands[0].c_str(), "Add Constant Texture");
    EXPECT_STREQ(commands[textures.size()].c_str(), "Remove All");
    EXPECT_STREQ(commands[textures.size() + 1].c_str(), "./Bitmap Texture/Remove");
    // Without a stack no "Add" command is listed, as those come from the registry. The removal
    // commands depend on the layers alone and stay, with equal names listed twice.
    expect_list(w->GetCommandNames(nullptr), {"Remove All", "./Bitmap Texture/Remove", "./Constant Texture/Remove",
                                              "./Bitmap Texture/Remove"});

    // The first of two equal names is removed, with its weight.
    EXPECT_TRUE(w->SetParameter(x::string("Weight #1"), x::any(0.25f), nullptr));
    EXPECT_FALSE(w->ExecuteCommand(x::string("./Bitmap Texture/Remove "), &e.stack));
    // The weights before this are 1, 0.25, 1. Removing layer 0 must take its weight along, leaving
    // 0.25, 1, so the constant's 0.25 is now read as "Weight #0". If only the layer went, every
    // later weight would apply to the wrong layer.
    EXPECT_TRUE(w->ExecuteCommand(x::string("./Bitmap Texture/Remove"), &e.stack));
    ASSERT_EQ(w->GetChildCount(), 2u);
    EXPECT_EQ(w->GetChild(1), second_bitmap);
    x::any v;
    ASSERT_TRUE(w->GetParameter(x::string("Weight #0"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.25f);

    // Bad indices and unknown names are refused.
    for (const char* bad : {"Weight #2", "Weight #", "Weight #x", "Nothing:Weight", "Weight"}) {
        // Two layers are left, so index 2 is one past the end. "Weight #" and "Weight #x" hold no
        // number, "Nothing" is no layer's name, and a bare "Weight" selects no layer.
        EXPECT_FALSE(w->GetParameter(x::string(bad), v, nullptr)) << bad;
        EXPECT_FALSE(w->SetParameter(x::string(bad), x::any(1.0f), nullptr)) << bad;
    }
    EXPECT_EQ(w->GetParameterType(x::string("Weight #5"), nullptr), 0);
    // Real conversion of the weight.
    EXPECT_TRUE(w->SetParameter(x::string("Weight # 1 trailing"), x::any(3), nullptr));
    ASSERT_TRUE(w->GetParameter(x::string("Weight #1"), v, nullptr));
    EXPECT_EQ(v.get_real(), 3.0f);
    // Text that is no number converts to 0 and is still accepted, since 0 is not negative. Success
    // here therefore doesn't mean that the text was understood.
    EXPECT_TRUE(w->SetParameter(x::string("Weight #1"), x::any("abc"), nullptr));
    ASSERT_TRUE(w->GetParameter(x::string("Weight #1"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.0f);

    // ":Weight" matches a layer's whole name.
    Handle checker = w->GetChild(0), other = w->GetChild(1);
    // One name is deliberately the beginning of the other. A match by prefix could stop at layer
    // 0; the weight must land on layer 1 while layer 0 keeps its 0.25.
    checker->SetName(x::string("Checker"));
    other->SetName(x::string("Checker Texture"));
    EXPECT_TRUE(w->SetParameter(x::string("Checker Texture:Weight"), x::any(0.75f), nullptr));
    ASSERT_TRUE(w->GetParameter(x::string("Weight #1"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.75f);
    ASSERT_TRUE(w->GetParameter(x::string("Weight #0"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.25f);

    // Commands are matched exactly too: with a trailing blank nothing is removed, and the plain
    // form then empties the texture, which makes it void.
    EXPECT_FALSE(w->ExecuteCommand(x::string("Remove All "), &e.stack));
    EXPECT_TRUE(w->ExecuteCommand(x::string("Remove All"), &e.stack));
    EXPECT_EQ(w->GetChildCount(), 0u);
    EXPECT_TRUE(w->IsVoid());
}

TEST(CompositeTextures, ChildrenAreAppendedNeverReplacedAndNeverCyclic) {
    Engine e;
    Handle outer = e.make("Combined Texture"), inner = e.make("Weighted Texture");
    Handle material = Handle::owning(new Oxel::Material);
    // type_any does not let everything in: a composite texture takes only textures as children, so
    // the material is refused.
    EXPECT_FALSE(outer->SetChild(x::string("./x/"), material, Oxel::type_any));
    // The path given does not become the child's name. The texture is appended and is reached
    // below as "Weighted Texture", its own name.
    EXPECT_TRUE(outer->SetChild(x::string("anything"), inner, Oxel::type_any));
    EXPECT_FALSE(outer->SetChild(x::string("./x/"), outer, Oxel::type_any));   // itself
    // This depends on inner having been linked into outer above: the link back would close a
    // cycle, and evaluating either texture would then never end.
    EXPECT_FALSE(inner->SetChild(x::string("./x/"), outer, Oxel::type_any));   // its ancestor
    // Added after inner was linked. The outer texture still finds this layer by path below,
    // because it holds a link to inner and not a copy made at that time.
    EXPECT_TRUE(inner->ExecuteCommand(x::string("Add Constant Texture"), &e.stack));
    // RemoveChild refuses and the count stays 1. Layers are removed with the "./name/Remove"
    // command instead, as done on the clone below.
    EXPECT_FALSE(outer->RemoveChild(x::string("Weighted Texture"), Oxel::type_any));
    EXPECT_EQ(outer->GetChildCount(), 1u);
    // A grandchild is reached by path.
    EXPECT_TRUE(outer->SetParameterByPath(x::string("./Weighted Texture/Constant Texture/Color"), rgb(0.5f, 0, 0),
                                          nullptr));
    EXPECT_EQ(at(*texture_of(outer)->GetConstTexture(), 0, 0).r, 0.5f);

    // A clone evaluates alike and owns its own layers.
    Handle clone = outer->Clone();
    EXPECT_EQ(at(*texture_of(clone)->GetConstTexture(), 0, 0).r, 0.5f);
    EXPECT_NE(clone->GetChild(0), outer->GetChild(0));
    // Removing works with a null stack, as no module has to be created. The original keeps its one
    // child, so the two don't share a list of layers.
    EXPECT_TRUE(clone->ExecuteCommand(x::string("./Weighted Texture/Remove"), nullptr));
    EXPECT_EQ(outer->GetChildCount(), 1u);

    // A template copy owns copies of its layers: it outlives the module.
    x::iconnector<x::texture> copy = texture_of(outer)->CopyTexture();
    // Both handles go before the copy is evaluated, so the copy can't be relying on either module
    // for its layers.
    outer.release();
    inner.release();
    EXPECT_EQ(at(*copy, 0, 0).r, 0.5f);
}

TEST(CompositeTextures, AssignThenUpdateRebuildsFromLinks) {
    Engine e;
    Handle w = red_green(e);
    x::BlendedTexture shorter;
    // The connector takes ownership of the new texture, so the test doesn't delete it. Layers and
    // weights are parallel lists: entry 0 of one belongs to entry 0 of the other.
    shorter.layers.push_back(x::iconnector<x::texture>::owning(new x::ConstantTexture(x::shading_color(0, 0, 1))));
    shorter.weights.push_back(2);
    Oxel::Texture* t = texture_of(w);
    // A combined texture is refused even though it is a composite as well: assignment needs the
    // same kind of template.
    EXPECT_FALSE(t->AssignTexture(x::CombinedTexture()));
    EXPECT_TRUE(t->AssignTexture(shorter));
    // The template now has the single assigned layer: weight 2 times blue 1 gives 2. The module's
    // own children are still the red and green constants.
    EXPECT_EQ(at(*t->GetConstTexture(), 0, 0).b, 2.0f);
    // Rebuilds the layers from the children, so the assigned blue layer disappears, while weights
    // already in the template stay. The list is then 2 for red and nothing for green, which gives
    // (2, 1, 0).
    t->UpdateTexture();
    x::shading_color c = at(*t->GetConstTexture(), 0, 0);
    EXPECT_EQ(c.r, 2.0f);  // weight kept for layer 0
    EXPECT_EQ(c.g, 1.0f);  // the missing weight reads 1
}

// --- the bitmap texture module ---

// Loads PNG files with the image library: row 0 of an image is FreeImage's scan line 0.
class PngImages : public Oxel::ImageHandler {
public:
    // Loads colour only and leaves the alpha image as it was passed in. The counter rises before
    // the file is opened, so a failed attempt counts too; tests compare differences, not totals.
    bool LoadBitmapWithAlpha(const x::string& file, x::image<x::rgb8>& colour, x::image<std::uint8_t>&) override {
        ++loads;
        return LoadBitmap(file, colour);
    }
    bool LoadBitmap(const x::string& file, x::image<x::rgb8>& colour) override {
        FIBITMAP* loaded = FreeImage_Load(FIF_PNG, file.c_str(), 0);
        if (!loaded) return false;
        // The conversion returns a new bitmap, so the loaded one can be freed at once. Doing it
        // before the null check keeps the failure path from leaking it.
        FIBITMAP* rgb = FreeImage_ConvertTo24Bits(loaded);
        FreeImage_Unload(loaded);
        if (!rgb) return false;
        unsigned w = FreeImage_GetWidth(rgb), h = FreeImage_GetHeight(rgb);
        // The argument orders differ: resize takes rows first, then columns, while at() below
        // takes the column first.
        colour.resize(h, w);
        for (unsigned y = 0; y < h; ++y) {
            // Each row is fetched through the library because its scan lines may be padded at the
            // end. The FI_RGBA constants give the byte position of each channel, which differs
            // between platforms.
            const BYTE* line = FreeImage_GetScanLine(rgb, int(y));
            for (unsigned x = 0; x < w; ++x)
                colour.at(x, y) = {line[3 * x + FI_RGBA_RED], line[3 * x + FI_RGBA_GREEN], line[3 * x + FI_RGBA_BLUE]};
        }
        FreeImage_Unload(rgb);
        return true;
    }
    int loads = 0;
};

// The pixel the fixture writes at column x of scan line y.
x::rgb8 fixture_pixel(unsigned x, unsigned y) {
    // For x and y from 0 to 3 every channel fits a byte: red runs from 17 to 197, green from 5 to
    // 155, blue from 144 to 255. Red depends on the column alone and green on the row alone, so
    // swapped axes or channels show up.
    return {std::uint8_t(17 + 60 * x), std::uint8_t(5 + 50 * y), std::uint8_t(255 - 30 * x - 7 * y)};
}

// Gives each test a folder of its own with a 4 by 4 PNG of known pixels, and an engine whose
// kernel can load it. Google Test builds a new fixture for every test, so loaded bitmaps and load
// counts never carry over.
class BitmapTextures : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and root
        // is taken from it only after the call.
        std::string pattern = scratch_root() + "/oxel-textures-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        root = pattern;
        handler = new PngImages;
        // The kernel's list becomes the owner of the handler. It has to be registered before any
        // test sets a "Filename", as this is the loader that reads the picture.
        e.kernel.GetList(Oxel::Kernel::image_handlers).push_back(Handle::owning(handler));
        file = root + "/fixture.png";
        FIBITMAP* image = FreeImage_Allocate(4, 4, 24);
        ASSERT_NE(image, nullptr);
        for (unsigned y = 0; y < 4; ++y) {
            BYTE* line = FreeImage_GetScanLine(image, int(y));
            for (unsigned x = 0; x < 4; ++x) {
                x::rgb8 p = fixture_pixel(x, y);
                line[3 * x + FI_RGBA_RED] = p.r;
                line[3 * x + FI_RGBA_GREEN] = p.g;
                line[3 * x + FI_RGBA_BLUE] = p.b;
            }
        }
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, image, file.c_str(), 0));
        FreeImage_Unload(image);
    }
    void TearDown() override {
        std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    Engine e;
    // Not owned: the handle in the kernel's list keeps it alive. Tests use it only to read the
    // load count.
    PngImages* handler = nullptr;
    std::string root, file;
};

TEST_F(BitmapTextures, NewTextureDefaultsChoicesAndPanel) {
    Handle h = e.make("Bitmap Texture");
    x::any v;
    ASSERT_TRUE(h->GetParameter(x::string("Filename"), v, nullptr));
    // This text stands for an empty texture. Setting it as the "Filename" clears a loaded picture
    // again, as the next test does.
    EXPECT_EQ(v.get_string(), "[No Bitmap]");
    ASSERT_TRUE(h->GetParameter(x::string("Projection"), v, nullptr));
    EXPECT_EQ(v.get_string(), "UV");
    ASSERT_TRUE(h->GetParameter(x::string("Smooth"), v, nullptr));
    EXPECT_TRUE(v.get_bool());
    EXPECT_TRUE(h->IsVoid());
    expect_list(h->GetParameterNames(nullptr), {"Filename", "Projection", "Offset X", "Offset Y", "Scale X", "Scale Y",
                                                "Rotation", "Smooth", "Inverted", "Alpha Channel"});
    Oxel::ValueList choices = h->GetParameterChoices(x::string("Projection"), nullptr);
    ASSERT_EQ(choices.size(), 4u);
    // The position in this list is also the number stored in the template: entry 2 here, and
    // projection == 2 once "Cylindrical" is set below.
    EXPECT_EQ(choices[2].get_string(), "Cylindrical");
    EXPECT_EQ(h->GetParameterChoices(x::string("Offset X"), nullptr).size(), 0u);

    // The projection is stored as a number but set by its name; the number itself is refused.
    EXPECT_FALSE(h->SetParameter(x::string("Projection"), x::any(2), nullptr));
    EXPECT_TRUE(h->SetParameter(x::string("Projection"), x::any("Cylindrical"), nullptr));
    EXPECT_EQ(dynamic_cast<x::BitmapTexture*>(texture_of(h)->GetTexture())->projection, 2);
    ASSERT_TRUE(h->GetParameter(x::string("Projection"), v, nullptr));
    EXPECT_EQ(v.get_string(), "Cylindrical");
    // As with the layer weights, text that is no number is accepted and stored as 0.
    EXPECT_TRUE(h->SetParameter(x::string("Offset X"), x::any("text"), nullptr));
    ASSERT_TRUE(h->GetParameter(x::string("Offset X"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.0f);

    EXPECT_EQ(h->GetParameterGroupCount(0), 2);
    EXPECT_EQ(h->GetParameterGroupName(0, 0), "Bitmap Options");
    EXPECT_EQ(h->GetParameterGroupName(1, 0), "Coordinates");
    EXPECT_EQ(h->GetGroupParameterCount(0, 0), 3);
    EXPECT_EQ(h->GetGroupParameterCount(1, 0), 5);
    // The alpha row appears only when there is an alpha image. The test's loader never supplies
    // one, so a 1 by 1 image is put straight into the template, which raises the row count from 3
    // to 4.
    auto* b = dynamic_cast<x::BitmapTexture*>(texture_of(h)->GetTexture());
    b->alpha = x::iconnector<Oxel::AlphaPyramid>::owning(new Oxel::AlphaPyramid);
    b->alpha->base.resize(1, 1);
    EXPECT_EQ(h->GetGroupParameterCount(0, 0), 4);
    EXPECT_EQ(h->GetGroupParameterName(0, 3, 0), "Alpha Channel");
    EXPECT_EQ(h->GetGroupParameterKind(0, 3, 0), 1);
}

TEST_F(BitmapTextures, FilenameLoadsOnceThroughTheBitmapList) {
    Handle a = e.make("Bitmap Texture"), b = e.make("Bitmap Texture");
    x::any v;
    EXPECT_FALSE(a->SetParameter(x::string("Filename"), x::any(file.c_str()), nullptr));  // no kernel
    EXPECT_FALSE(a->SetParameter(x::string("Filename"), x::any((root + "/missing.png").c_str()), &e.stack));
    // Switched on before loading, so that the check below can show it is off once a picture
    // without alpha has been loaded.
    ASSERT_TRUE(a->SetParameter(x::string("Alpha Channel"), x::any(true), nullptr));
    // Read after the attempt with the missing file, so that attempt can't disturb the count. Two
    // textures then ask for the same file and only one load may be added.
    int loads = handler->loads;
    ASSERT_TRUE(a->SetParameter(x::string("Filename"), x::any(file.c_str()), &e.stack));
    ASSERT_TRUE(b->SetParameter(x::string("Filename"), x::any(file.c_str()), &e.stack));
    EXPECT_EQ(handler->loads, loads + 1);
    auto* ta = dynamic_cast<x::BitmapTexture*>(texture_of(a)->GetTexture());
    auto* tb = dynamic_cast<x::BitmapTexture*>(texture_of(b)->GetTexture());
    EXPECT_EQ(ta->color, tb->color);
    EXPECT_FALSE(ta->alpha_channel);
    EXPECT_FALSE(a->IsVoid());

    // The template holds the image, not its path. With a stack the path comes from the active
    // scene's bitmap list, whose last entry has the same image; without one, below, the answer is
    // "[Unknown]".
    ASSERT_TRUE(a->GetParameter(x::string("Filename"), v, &e.stack));
    const Oxel::BitmapInfo& entry = e.kernel.GetActiveSceneHandle()->get()->bitmaps.back();
    EXPECT_EQ(entry.color, ta->color);
    EXPECT_EQ(v.get_string(), entry.path);
    EXPECT_EQ(entry.flag, 1);
    ASSERT_TRUE(a->GetParameter(x::string("Filename"), v, nullptr));
    EXPECT_EQ(v.get_string(), "[Unknown]");

    // A clone shares the images and has its own placement.
    Handle clone = a->Clone();
    // Scaling the clone leaves the original at 1, although both still refer to the same image.
    ASSERT_TRUE(clone->SetParameter(x::string("Scale X"), x::any(3.0f), nullptr));
    EXPECT_EQ(ta->scale_x, 1.0f);
    EXPECT_EQ(dynamic_cast<x::BitmapTexture*>(texture_of(clone)->GetTexture())->color, ta->color);
    EXPECT_FALSE(texture_of(a)->AssignTexture(x::ConstantTexture()));
    EXPECT_FALSE(ta->color.empty());

    // Clearing needs no stack, unlike loading. ta still points at the live template, so it sees
    // the image go.
    ASSERT_TRUE(a->SetParameter(x::string("Filename"), x::any("[No Bitmap]"), nullptr));
    EXPECT_TRUE(ta->color.empty());
    EXPECT_TRUE(a->IsVoid());
}

TEST_F(BitmapTextures, PngPixelsAtPixelCentres) {
    Handle h = e.make("Bitmap Texture");
    ASSERT_TRUE(h->SetParameter(x::string("Filename"), x::any(file.c_str()), &e.stack));
    // The reference is taken once and used throughout: the parameter changes below edit this
    // template in place.
    const x::texture& t = *texture_of(h)->GetConstTexture();
    for (bool smooth : {false, true}) {
        ASSERT_TRUE(h->SetParameter(x::string("Smooth"), x::any(smooth), nullptr));
        for (unsigned y = 0; y < 4; ++y)
            for (unsigned x = 0; x < 4; ++x) {
                // Pixel centres in a picture 4 wide lie at 0.125, 0.375, 0.625 and 0.875. There
                // smoothing gives the neighbours no share, so both settings must return the same
                // exact pixel.
                x::shading_color c = at(t, (x + 0.5f) / 4, (y + 0.5f) / 4);
                x::rgb8 p = fixture_pixel(x, y);
                // Exact: bytes are scaled by the float 1/255.
                const float k = 1.0f / 255.0f;
                EXPECT_EQ(c.r, p.r * k) << x << "," << y << " smooth " << smooth;
                EXPECT_EQ(c.g, p.g * k) << x << "," << y;
                EXPECT_EQ(c.b, p.b * k) << x << "," << y;
            }
    }
    // Inverted and placed: an offset of one pixel moves the lookup to the next column.
    ASSERT_TRUE(h->SetParameter(x::string("Smooth"), x::any(false), nullptr));
    ASSERT_TRUE(h->SetParameter(x::string("Inverted"), x::any(true), nullptr));
    ASSERT_TRUE(h->SetParameter(x::string("Offset X"), x::any(0.25f), nullptr));
    // With the offset, u = 0.125 + 0.25 = 0.375, the centre of column 1, whose red is 17 + 60 =
    // 77. Inverted, that is 1 - 77 / 255, about 0.698. The subtraction may round, hence the
    // tolerant comparison.
    x::shading_color c = at(t, 0.125f, 0.125f);
    EXPECT_FLOAT_EQ(c.r, 1 - fixture_pixel(1, 0).r / 255.0f);
}

TEST_F(BitmapTextures, BackgroundImageIsABitmapTexture) {
    Oxel::GlobalSettings g;
    // The settings object passes the rest of the path on to its own bitmap texture, so the
    // background takes the same parameters as a texture module.
    ASSERT_TRUE(g.SetParameter(x::string("./Background Image/Filename"), x::any(file.c_str()), &e.stack));
    ASSERT_TRUE(g.SetParameter(x::string("./Background Image/Smooth"), x::any(false), &e.stack));
    // The point is the centre of column 3, row 1, where the fixture's green is 5 + 50 = 55.
    x::shading_color c = at(g.backgroundImage, 0.875f, 0.375f);
    EXPECT_EQ(c.g, fixture_pixel(3, 1).g * (1.0f / 255.0f));
}

// --- layer utilities over module templates ---

TEST(TextureLayers, ConstantIntensityAndBitmapIteration) {
    Engine e;
    Handle k = e.make("Constant Texture");
    ASSERT_TRUE(k->SetParameter(x::string("Color"), rgb(2, 1, 0.5f), nullptr));
    float colour[3], intensity;
    // For a plain constant the intensity is the largest channel and the colour is divided by it:
    // (2, 1, 0.5) becomes 2 times (1, 0.5, 0.25).
    ASSERT_TRUE(Oxel::GetColourIntensity(texture_of(k)->GetConstTexture(), colour, intensity));
    EXPECT_EQ(intensity, 2.0f);
    EXPECT_EQ(colour[0], 1.0f);
    EXPECT_EQ(colour[1], 0.5f);
    EXPECT_EQ(colour[2], 0.25f);

    Handle w = e.make("Weighted Texture");
    for (const char* m : {"Add Bitmap Texture", "Add Constant Texture", "Add Bitmap Texture"})
        ASSERT_TRUE(w->ExecuteCommand(x::string(m), &e.stack));
    ASSERT_TRUE(w->SetParameter(x::string("Weight #1"), x::any(0.4f), nullptr));
    ASSERT_TRUE(w->GetChild(1)->SetParameter(x::string("Color"), rgb(3, 0, 0), nullptr));
    const x::texture* t = texture_of(w)->GetConstTexture();
    // For a layer the split is different: the intensity is the layer's weight, 0.4, and the colour
    // comes back undivided, so red stays 3.
    ASSERT_TRUE(Oxel::GetLayerColourIntensity(t, 1, colour, intensity));
    EXPECT_EQ(colour[0], 3.0f);
    EXPECT_EQ(intensity, 0.4f);
    int visited = 0;
    float weight;
    // The search resumes after the bitmap passed in and ends with null. It steps over the constant
    // in the middle, so the two bitmap layers are visited once each.
    for (const x::BitmapTexture* b = Oxel::FindFirstBitmapLayer(t, weight); b;
         b = Oxel::FindNextBitmapLayer(t, b, weight))
        ++visited;
    EXPECT_EQ(visited, 2);
    EXPECT_EQ(Oxel::GetLayerType(t, 0), Oxel::layer_bitmap);
    EXPECT_EQ(Oxel::GetLayerType(t, 1), Oxel::layer_constant);
    // The layers are 0 to 2, so index 3 is past the end and gives layer_none.
    EXPECT_EQ(Oxel::GetLayerType(t, 3), Oxel::layer_none);
    unsigned constants, bitmaps, procedurals;
    ASSERT_TRUE(Oxel::CountLayerKinds(t, constants, bitmaps, procedurals));
    EXPECT_EQ(constants, 1u);
    EXPECT_EQ(bitmaps, 2u);
}

TEST(TypedParameters, ReadOnlyTheExpectedType) {
    Engine e;
    Handle w = red_green(e);
    // The outputs start with values that no successful read here would give, so a refused read
    // that still wrote to one of them would be noticed.
    float f = -1;
    double d = -1;
    unsigned u = 9;
    x::string text("kept");
    float colour[3] = {9, 9, 9};
    EXPECT_TRUE(Oxel::GetTypedParameter(w.get(), x::string("Weight #1"), f, nullptr));
    EXPECT_EQ(f, 1.0f);
    // A real parameter can be read into a float or a double, but not into an unsigned or a string,
    // as the refusals below show.
    EXPECT_TRUE(Oxel::GetTypedParameter(w.get(), x::string("Weight #0"), d, nullptr));
    EXPECT_EQ(d, 1.0);
    // Paths work as well as plain names. Both layers are called "Constant Texture" and the first
    // match is the red one, so colour[0] is 1.
    EXPECT_TRUE(Oxel::GetTypedParameter(w.get(), x::string("./Constant Texture/Color"), colour, nullptr));
    EXPECT_EQ(colour[0], 1.0f);
    // Wrong types and missing names leave the outputs alone.
    EXPECT_FALSE(Oxel::GetTypedParameter(w.get(), x::string("Weight #0"), u, nullptr));
    EXPECT_EQ(u, 9u);
    EXPECT_FALSE(Oxel::GetTypedParameter(w.get(), x::string("Weight #0"), text, nullptr));
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(Oxel::GetTypedParameter(w.get(), x::string("Weight #0"), nullptr));
    // A null object gives false instead of being dereferenced; the setter at the end of this test
    // behaves alike.
    EXPECT_FALSE(Oxel::GetTypedParameter(nullptr, x::string("Weight #0"), f, nullptr));

    Handle b = e.make("Bitmap Texture");
    EXPECT_TRUE(Oxel::SetTypedParameter(b.get(), x::string("Projection"), x::string("Spherical"), nullptr));
    // The same variable that was left at "kept" is now overwritten, because this parameter really
    // is a string.
    EXPECT_TRUE(Oxel::GetTypedParameter(b.get(), x::string("Projection"), text, nullptr));
    EXPECT_EQ(text, "Spherical");
    EXPECT_FALSE(Oxel::SetTypedParameter(nullptr, x::string("Projection"), x::string("UV"), nullptr));
}

}  // namespace
