// "Set " + texture module and "Reset" on a texture slot, with the registry reached
// through the object stack.
#include "core/object/objectstack.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/registry/texture_slot.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

class ConstantPart : public x::texture {
public:
    std::int32_t kind() const override { return 1; }
};

// Stands for the constant texture module: its x::texture part is a member.
class ConstantTexture : public Oxel::Texture {
public:
    x::string GetModuleName() const override { return x::string("Constant Texture"); }
    const x::texture* GetConstTexture() const override { return &part; }
    ConstantPart part;
};

// A texture module without an x::texture part.
class BitmapTexture : public Oxel::Texture {
public:
    x::string GetModuleName() const override { return x::string("Bitmap Texture"); }
};

Oxel::ModuleRecord record(Oxel::CreateFunction create, Oxel::TextFunction name, int type) {
    Oxel::ModuleRecord r;
    r.create = create;
    r.name = name;
    r.type = type;
    return r;
}

// A kernel on a registry of two texture modules, a material, and a record that
// claims the texture type for an object that is no texture; a stack on it.
struct Registry {
    Registry() {
        auto linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
        linker->RegisterModule(record([]() -> Oxel::Object* { return new ConstantTexture; },
                                      [] { return "Constant Texture"; }, Oxel::type_texture));
        linker->RegisterModule(
            record([]() -> Oxel::Object* { return new Oxel::Material; }, [] { return "Plain"; }, Oxel::type_material));
        linker->RegisterModule(record([]() -> Oxel::Object* { return new BitmapTexture; },
                                      [] { return "Bitmap Texture"; }, Oxel::type_texture));
        linker->RegisterModule(
            record([]() -> Oxel::Object* { return new Oxel::Object; }, [] { return "Impostor"; }, Oxel::type_texture));
        kernel.GetLinkerHandle() = linker;
    }
    Oxel::Kernel kernel;
    Oxel::ObjectStack stack{&kernel};
};

struct Slot {
    x::iconnector<Oxel::Texture> texture;
    x::iconnector<x::texture> part;
    bool run(const char* command, Oxel::ObjectStack* stack) {
        return Oxel::ExecuteTextureSlotCommand(texture, x::string(command), stack, part);
    }
};

void expect_list(const Oxel::StringList& got, std::initializer_list<const char*> want) {
    ASSERT_EQ(got.size(), want.size());
    std::size_t i = 0;
    for (const char* w : want) EXPECT_STREQ(got[i++].c_str(), w) << "entry " << i - 1;
}

TEST(TextureSlot, SetMakesANewModuleWithItsPart) {
    Registry r;
    Slot slot;
    ASSERT_TRUE(slot.run("Set Constant Texture", &r.stack));
    auto* first = dynamic_cast<ConstantTexture*>(slot.texture.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(slot.texture.word(), 6u);
    // The part is referred to, not owned: the slot alone keeps the module.
    EXPECT_EQ(slot.part.get(), &first->part);
    EXPECT_FALSE(slot.part.owns());

    // Again: a new module with its defaults, even of the same kind.
    first->SetName(x::string("Edited"));
    ASSERT_TRUE(slot.run("Set Constant Texture", &r.stack));
    EXPECT_STREQ(slot.texture->GetName().c_str(), "Constant Texture");
    EXPECT_EQ(slot.part.get(), &static_cast<ConstantTexture*>(slot.texture.get())->part);

    // A module without a part leaves the part handle empty.
    ASSERT_TRUE(slot.run("Set Bitmap Texture", &r.stack));
    EXPECT_TRUE(slot.part.empty());
    EXPECT_STREQ(slot.texture->GetName().c_str(), "Bitmap Texture");
}

TEST(TextureSlot, RefusedCommandsChangeNothing) {
    Registry r;
    Slot slot;
    ASSERT_TRUE(slot.run("Set Constant Texture", &r.stack));
    x::connector_block* texture = slot.texture.block();
    x::connector_block* part = slot.part.block();
    // Case, blanks and the word's form count; a material, an unknown name and a
    // record whose object is no texture module make nothing.
    const char* refused[] = {"reset",     "Reset ",      "Reset now",    "Set ", "SetConstant Texture",
                             "Set Plain", "Set Nothing", "Set Impostor", "",     "set Constant Texture"};
    for (const char* command : refused) {
        EXPECT_FALSE(slot.run(command, &r.stack)) << command;
        EXPECT_EQ(slot.texture.block(), texture) << command;
        EXPECT_EQ(slot.part.block(), part) << command;
    }
    // Without a registry nothing can be made.
    EXPECT_FALSE(slot.run("Set Constant Texture", nullptr));
    Oxel::ObjectStack bare;
    EXPECT_FALSE(slot.run("Set Constant Texture", &bare));
    EXPECT_EQ(slot.texture.block(), texture);
}

TEST(TextureSlot, ResetEmptiesBothHandles) {
    Registry r;
    Slot slot;
    ASSERT_TRUE(slot.run("Set Constant Texture", &r.stack));
    EXPECT_TRUE(slot.run("Reset", nullptr));
    EXPECT_TRUE(slot.texture.empty());
    EXPECT_TRUE(slot.part.empty());
    EXPECT_TRUE(slot.run("Reset", nullptr));
}

TEST(TextureSlot, CommandList) {
    Registry r;
    Slot slot;
    // An empty slot reads as "Null Texture": every texture module, no "Reset".
    expect_list(Oxel::ListTextureSlotCommands(slot.texture, &r.stack),
                {"Set Constant Texture", "Set Bitmap Texture", "Set Impostor"});
    ASSERT_TRUE(slot.run("Set Bitmap Texture", &r.stack));
    expect_list(Oxel::ListTextureSlotCommands(slot.texture, &r.stack),
                {"Set Constant Texture", "Set Impostor", "Reset"});
    // A named module is offered its own kind again.
    slot.texture->SetName(x::string("Wood"));
    expect_list(Oxel::ListTextureSlotCommands(slot.texture, &r.stack),
                {"Set Constant Texture", "Set Bitmap Texture", "Set Impostor", "Reset"});
    // Without a registry only "Reset" can be offered.
    expect_list(Oxel::ListTextureSlotCommands(slot.texture, nullptr), {"Reset"});
    expect_list(Oxel::ListTextureSlotCommands(x::iconnector<Oxel::Texture>(), nullptr), {});
}

}  // namespace
