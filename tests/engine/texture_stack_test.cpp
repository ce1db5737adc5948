// Texture stacks: the parameter and command view of bare template trees.
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/textures/textures.h"
#include "engine/registry/texture_stack.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using Oxel::GetTextureStackParameter;
using Oxel::RunTextureStackCommand;
using Oxel::SetTextureStackParameter;

// Drives texture trees by text: commands build or reshape the tree in a handle, and
// slash-separated paths read and write the parameters of nested layers. Commands take the handle
// itself because "Set" fills it and "Reset" empties it, while parameter calls take the texture.
// This helper compares a returned list entry by entry; its ASSERT leaves only the helper, so the
// calling test goes on after a size mismatch.
void expect_list(const Oxel::StringList& got, std::initializer_list<const char*> want) {
    ASSERT_EQ(got.size(), want.size());
    std::size_t i = 0;
    for (const char* w : want) EXPECT_STREQ(got[i++].c_str(), w) << "entry " << i - 1;
}

bool run(x::iconnector<x::texture>& h, const char* command) { return RunTextureStackCommand(h, x::string(command)); }

TEST(TextureStack, CommandsBuildAndReshapeTrees) {
    x::iconnector<x::texture> h;
    expect_list(Oxel::ListTextureStackCommands(h),
                {"Set Constant", "Set Bitmap", "Set Blend", "Set Combined", "Set Synthesis"});
    // An empty handle has nothing to reset and no blend to add to, so both commands are refused.
    EXPECT_FALSE(run(h, "Reset"));
    EXPECT_FALSE(run(h, "Add Constant"));
    ASSERT_TRUE(run(h, "Set Blend"));
    EXPECT_EQ(h->kind(), 18);
    ASSERT_TRUE(run(h, "Add Bitmap"));
    ASSERT_TRUE(run(h, "Add Constant"));
    // This reference points into the tree held by h and must not be used after the "Reset" below.
    // The cast relies on the kind checked above.
    auto& blended = static_cast<x::BlendedTexture&>(*h);
    ASSERT_EQ(blended.layers.size(), 2u);
    // Layers and weights run in parallel: each "Add" must extend both, and "Remove" must shrink
    // both. A new layer starts with weight 1.
    ASSERT_EQ(blended.weights.size(), 2u);
    EXPECT_EQ(blended.weights[0], 1.0f);
    EXPECT_TRUE(static_cast<const x::BitmapTexture&>(*blended.layers[0]).smooth);
    expect_list(Oxel::ListTextureStackCommands(h),
                {"Add Constant", "Add Bitmap", "Add Blend", "Add Combined", "Add Synthesis", "./Texture-0/Remove",
                 "./Texture-1/Remove", "Reset"});
    // With two layers the valid indices are 0 and 1, so 2 is just past the end.
    EXPECT_FALSE(run(h, "./Texture-2/Remove"));
    EXPECT_FALSE(run(h, "./Texture-x/Remove"));
    EXPECT_TRUE(run(h, "./Texture-0/Remove"));
    ASSERT_EQ(blended.layers.size(), 1u);
    EXPECT_EQ(blended.weights.size(), 1u);
    // The constant, formerly layer 1, has moved down to index 0, so its path changes too.
    EXPECT_EQ(blended.layers[0]->kind(), 1);
    EXPECT_TRUE(run(h, "Reset"));
    EXPECT_TRUE(h.empty());
}

TEST(TextureStack, LayerPathsReadAndWrite) {
    x::iconnector<x::texture> h;
    ASSERT_TRUE(run(h, "Set Blend"));
    ASSERT_TRUE(run(h, "Add Constant"));
    ASSERT_TRUE(run(h, "Add Blend"));
    auto& inner = static_cast<x::BlendedTexture&>(*static_cast<x::BlendedTexture&>(*h).layers[1]);
    // "Add" on h would extend the outer blend, so the inner one is filled directly, with layer and
    // weight added together.
    inner.layers.push_back(Oxel::NewTextureOfKind(1));
    inner.weights.push_back(1);
    // Names are listed depth first, a nested layer's own parameters before its weight. They come
    // without the leading "./" that reading and writing require.
    expect_list(Oxel::ListTextureStackParameters(*h, nullptr),
                {"Texture-0/Color", "Texture-0/Weight", "Texture-1/Texture-0/Color", "Texture-1/Texture-0/Weight",
                 "Texture-1/Weight"});
    x::any v;
    EXPECT_TRUE(SetTextureStackParameter(*h, x::string("./Texture-1/Weight"), x::any(0.5f), nullptr));
    ASSERT_TRUE(GetTextureStackParameter(*h, x::string("./Texture-1/Weight"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.5f);
    for (const char* bad : {"Texture-1/Weight", "./Texture-2/Weight", "./Texture-1", "./Texture-x/Weight", "Weight"}) {
        EXPECT_FALSE(GetTextureStackParameter(*h, x::string(bad), v, nullptr)) << bad;
        EXPECT_FALSE(SetTextureStackParameter(*h, x::string(bad), x::any(1.0f), nullptr)) << bad;
    }
    x::any red(x::rgb_triple{1, 0, 0});
    EXPECT_TRUE(SetTextureStackParameter(*h, x::string("./Texture-1/Texture-0/Color"), red, nullptr));
    // A colour parameter refuses a plain number, so layer 0 stays black for the evaluation below.
    EXPECT_FALSE(SetTextureStackParameter(*h, x::string("./Texture-0/Color"), x::any(1.0f), nullptr));
    x::shading_color c;
    h->evaluate_at(0, 0, 0, c);
    EXPECT_EQ(c.r, 0.5f);  // 1 x black + 0.5 x (1 x red)
}

TEST(TextureStack, BitmapNodeParameters) {
    x::BitmapTexture b;
    x::any v;
    ASSERT_TRUE(GetTextureStackParameter(b, x::string("Filename"), v, nullptr));
    EXPECT_EQ(v.get_string(), "[No Bitmap]");
    // A pyramid that was given no file name reads as "[Unknown]", which differs from having no
    // bitmap at all.
    b.color = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
    ASSERT_TRUE(GetTextureStackParameter(b, x::string("Filename"), v, nullptr));
    EXPECT_EQ(v.get_string(), "[Unknown]");
    // A file name is refused here and the present image stays. The marker "[No Bitmap]" is
    // accepted and drops the image together with the alpha channel flag.
    EXPECT_FALSE(SetTextureStackParameter(b, x::string("Filename"), x::any("a.png"), nullptr));
    EXPECT_FALSE(b.color.empty());
    b.alpha_channel = true;
    EXPECT_TRUE(SetTextureStackParameter(b, x::string("Filename"), x::any("[No Bitmap]"), nullptr));
    EXPECT_TRUE(b.color.empty());
    EXPECT_FALSE(b.alpha_channel);
    // The switch is converted to the number that the field stores, true becoming 1.
    EXPECT_TRUE(SetTextureStackParameter(b, x::string("Rotation"), x::any(true), nullptr));
    EXPECT_EQ(b.rotation, 1.0f);

    // "Bitmap" takes only a reference to a bitmap template.
    Oxel::TextureReference source;
    source.texture = Oxel::NewTextureOfKind(3);
    // A distinctive scale marks the source, so finding 7 in b shows that its settings were taken
    // over.
    static_cast<x::BitmapTexture&>(*source.texture).scale_y = 7;
    EXPECT_TRUE(SetTextureStackParameter(b, x::string("Bitmap"), source.AsValue(), nullptr));
    EXPECT_EQ(b.scale_y, 7.0f);
    Oxel::TextureReference constant;
    constant.texture = Oxel::NewTextureOfKind(1);
    EXPECT_FALSE(SetTextureStackParameter(b, x::string("Bitmap"), constant.AsValue(), nullptr));
    int not_a_reference = 0;
    // Being a pointer is not enough: one to something other than a texture reference is refused
    // too.
    EXPECT_FALSE(SetTextureStackParameter(b, x::string("Bitmap"), x::any::pointer(&not_a_reference), nullptr));
    EXPECT_FALSE(SetTextureStackParameter(b, x::string("Bitmap"), x::any(3), nullptr));
}

TEST(TextureStack, FirstPathComponent) {
    struct Case {
        const char* text;
        // A component counts only between "./" and a following slash, so "./Texture-0" gives an
        // empty text just as a malformed path does.
        const char* component;
    } cases[] = {{"./Texture-0/Color", "Texture-0"}, {"./Texture-0", ""}, {"Texture-0/Color", ""},
                 {".//x/y", ""},                     {"./a/", "a"},        {"", ""}};
    for (const Case& c : cases) EXPECT_STREQ(Oxel::FirstPathComponent(x::string(c.text)).c_str(), c.component) << c.text;
}

}  // namespace
