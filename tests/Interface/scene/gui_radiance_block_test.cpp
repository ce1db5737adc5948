// The layered radiance block of "Scene Settings" on a display: what it shows of a
// light's radiance texture, the colour and bitmap layers it writes (each change
// linked at once as the light's "./Radiance/" texture), its place in the sheet, and
// a light edited through it rendering as a light a script built with those values.
#include "Interface/materials/bitmap_selection.h"
#include "Interface/widgets/icon_pixels.h"
#include "Interface/scene/scene_settings.h"
#include "Interface/widgets/sheet_rows.h"

#include "core/kinds/appearance/texture.h"
#include "core/object/parameters.h"
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/textures/textures.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/light.h"
#include "engine/scene/scene.h"
#include "engine/startup/script.h"
#include "engine/startup/startup.h"
#include "bitmap_pick.h"
#include "gui_input.h"
#include "read_pfm.h"
#include "recording_log.h"
#include "script_tool.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string scene_path = "./Scenes/Default Scene/";
const std::string light_path = scene_path + "Lights/Default Light/";

// A lit plane seen by a 32 x 24 camera: the script's first lines, before the light's
// radiance is given.
const std::string lit_plane = "message \"./Scenes/Add Default Scene\"\n"
                              "message \"" + scene_path + "Models/Add Default Model\"\n"
                              "message \"" + scene_path + "Models/Default Model/Null Surface/Set Plane\"\n"
                              "message \"" + scene_path + "Models/Default Model/Null Material/Set Whitted Material\"\n"
                              "message \"" + scene_path + "Models/Default Model/Whitted Material/Diffuse/Set Constant Texture\"\n"
                              "set \"" + scene_path + "Models/Default Model/Whitted Material/Diffuse/Constant Texture/Color\" RGB \"0.8 0.8 0.8\"\n"
                              "message \"" + scene_path + "Cameras/Add Pinhole Camera\"\n"
                              "set \"" + scene_path + "Cameras/Pinhole Camera/Frame\" Transform \"1 0 0 0 0 0 1 -3 0 -1 0 1\"\n"
                              "set \"" + scene_path + "Cameras/Pinhole Camera/Resolution\" String \"32x24\"\n"
                              "message \"" + scene_path + "Lights/Add Default Light\"\n"
                              "set \"" + light_path + "Frame\" Transform \"1 0 0 0 0 1 0 0 0 0 1 1.5\"\n";

std::string with_emittance(const std::string& emittance) {
    return "message \"" + light_path + "Null Emittance/Set " + emittance + "\"\n";
}

// The radiance as a "Constant Texture" of the colour.
std::string constant_radiance(const std::string& emittance, const std::string& colour) {
    const std::string radiance = light_path + emittance + "/Radiance/";
    return with_emittance(emittance) + "message \"" + radiance + "Set Constant Texture\"\n" + "set \"" + radiance +
           "Constant Texture/Color\" RGB \"" + colour + "\"\n";
}

// An "Omni Light" whose radiance is a "Weighted Texture" of one "Constant Texture"
// layer of that colour and weight.
const std::string weighted = light_path + "Omni Light/Radiance/Weighted Texture/";
std::string weighted_radiance(const std::string& colour, float weight) {
    return with_emittance("Omni Light") + "message \"" + light_path + "Omni Light/Radiance/Set Weighted Texture\"\n" +
           "message \"" + weighted + "Add Constant Texture\"\n" + "set \"" + weighted +
           "Constant Texture/Color\" RGB \"" + colour + "\"\n" + "set \"" + weighted + "Weight #0\" Real " +
           std::to_string(weight) + "\n";
}

struct Kernel {
    Kernel() {
        Oxel::InitializeApplicationKernel(kernel, x::string(""));
        kernel.SetLog(x::iconnector<x::Log>::owning(new RecordingLog));
        folder = ::testing::TempDir() + "radiance_block_" + std::to_string(::getpid()) + "_" +
                 std::to_string(++count) + "/";
        EXPECT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    }
    ~Kernel() { EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0); }
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(folder + name) << text;
        return folder + name;
    }
    bool run(const std::string& text) {
        return Oxel::ParseScript(x::string(write("run.qst", text).c_str()), &kernel, true, nullptr, nullptr);
    }
    Oxel::Light& light() { return static_cast<Oxel::Light&>(*kernel.ActiveScene()->lights[0]); }

    Oxel::Kernel kernel;
    std::string folder;
    static inline int count = 0;
};

// The dialog's working copy of light 0, its emittance, and the texture linked there.
Oxel::Light& shown_light(dSceneSettings& d) { return static_cast<Oxel::Light&>(*d.copies.lights[0]); }
Oxel::Emittance& emittance_of(Oxel::Light& l) { return static_cast<Oxel::Emittance&>(*l.emittance); }
Oxel::Texture* radiance_of(Oxel::Light& l) {
    x::iconnector<Oxel::Texture>* link = emittance_of(l).GetTextureLink(0);
    return link && !link->empty() ? link->get() : nullptr;
}

void expect_colour(const x::shading_color& c, float r, float g, float b) {
    EXPECT_NEAR(c.r, r, 1e-5f);
    EXPECT_NEAR(c.g, g, 1e-5f);
    EXPECT_NEAR(c.b, b, 1e-5f);
}

// After a change the light's linked module is what its emission reads, and it is a
// "Constant Texture" of the colour.
void expect_linked_constant(Oxel::Light& l, float r, float g, float b) {
    Oxel::Texture* t = radiance_of(l);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->GetModuleName().c_str(), "Constant Texture");
    EXPECT_EQ(emittance_of(l).GetTextureSlot(0)->get(), t->GetConstTexture());
    expect_colour(static_cast<const x::ConstantTexture*>(t->GetConstTexture())->color, r, g, b);
}

std::uint32_t swatch_pixel(FX::FXButton* swatch) { return swatch->getIcon()->getData()[0] & 0xffffffu; }
std::uint32_t colour_pixel(float r, float g, float b) { return ColorIconPixels(1, 1, r, g, b).at(0, 0) & 0xffffffu; }

long turn(dSceneSettings& d, FX::FXDial* dial, int position, FX::FXSelector id) {
    dial->setValue(position);
    return d.handle(dial, FXSEL(FX::SEL_CHANGED, id), nullptr);
}

FX::FXMainWindow* owner_window() {
    auto* owner = new FX::FXMainWindow(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner->create();
    return owner;
}

// "Scene Settings" on the kernel's scene, its windows made; the Lights page's first
// block and the light it shows.
struct Dialog {
    explicit Dialog(Oxel::Kernel& kernel) : owner(owner_window()), settings(owner.get(), kernel) { settings.create(); }
    ChannelBlockRecord& block() { return settings.blocks[dSceneSettings::page_lights][0]; }
    std::size_t blocks() const { return settings.blocks[dSceneSettings::page_lights].size(); }
    Oxel::Light& light() { return shown_light(settings); }
    std::unique_ptr<FX::FXMainWindow> owner;
    dSceneSettings settings;
};

}  // namespace

// A constant radiance above 1: the swatch saturates, the dial rests at its end, and
// the dial rescales the colour; one below 1 shows its largest channel.
TEST(GuiRadianceBlock, AConstantRadianceShowsItsIntensityAndTheDialRescalesIt) {
    NEED_DISPLAY();
    Kernel k;
    ASSERT_TRUE(k.run(lit_plane + constant_radiance("Diffuse Light", "3 1.5 0")));
    Dialog d(k.kernel);
    dSceneSettings& dialog = d.settings;
    ASSERT_EQ(d.blocks(), 1u);
    ChannelBlockRecord& b = d.block();
    Oxel::Light& l = d.light();
    EXPECT_EQ(b.object.get(), l.emittance.get());  // the light's emittance owns the link
    EXPECT_EQ(b.textureSlot, emittance_of(l).GetTextureSlot(0));
    EXPECT_EQ(b.linkIndex, 0);
    EXPECT_STREQ(b.colorText->getText().text(), "3.000");
    EXPECT_EQ(b.colorDial->getValue(), 100);
    EXPECT_EQ(swatch_pixel(b.colorButton), colour_pixel(3, 1.5f, 0));
    EXPECT_STREQ(b.bitmapText->getText().text(), "0.000");
    EXPECT_EQ(swatch_pixel(b.bitmapButton), 0u);  // no bitmap layer: black
    EXPECT_EQ(turn(dialog, b.colorDial, 50, dSceneSettings::ID_COLOR_WEIGHT), 1);
    expect_linked_constant(l, 0.5f, 0.25f, 0);
    EXPECT_STREQ(b.colorText->getText().text(), "0.500");
    EXPECT_EQ(swatch_pixel(b.colorButton), colour_pixel(0.5f, 0.25f, 0));
    // Down to black, then up again: the hue comes back.
    EXPECT_EQ(turn(dialog, b.colorDial, 0, dSceneSettings::ID_COLOR_WEIGHT), 1);
    expect_linked_constant(l, 0, 0, 0);
    EXPECT_EQ(turn(dialog, b.colorDial, 30, dSceneSettings::ID_COLOR_WEIGHT), 1);
    expect_linked_constant(l, 0.3f, 0.15f, 0);
    // Typed, beyond the dial; a text that is no number whole is not taken.
    b.colorText->setText("2x");
    EXPECT_EQ(dialog.handle(b.colorText, FXSEL(FX::SEL_CHANGED, dSceneSettings::ID_COLOR_WEIGHT_TEXT), nullptr), 1);
    expect_linked_constant(l, 0.3f, 0.15f, 0);
    b.colorText->setText("2");
    EXPECT_EQ(dialog.handle(b.colorText, FXSEL(FX::SEL_CHANGED, dSceneSettings::ID_COLOR_WEIGHT_TEXT), nullptr), 1);
    expect_linked_constant(l, 2, 1, 0);
    EXPECT_EQ(b.colorDial->getValue(), 100);
    // The scene's own light is untouched until Ok.
    expect_colour(static_cast<const x::ConstantTexture*>(radiance_of(k.light())->GetConstTexture())->color, 3, 1.5f,
                  0);

    Kernel k2;
    ASSERT_TRUE(k2.run(lit_plane + constant_radiance("Diffuse Light", "0.2 0.4 0.1")));
    Dialog again(k2.kernel);
    ASSERT_EQ(again.blocks(), 1u);
    EXPECT_STREQ(again.block().colorText->getText().text(), "0.400");
    EXPECT_EQ(again.block().colorDial->getValue(), 40);

    // No texture yet: the dial makes a grey, linked at once.
    Kernel k3;
    ASSERT_TRUE(k3.run(lit_plane + with_emittance("Diffuse Light")));
    Dialog bare(k3.kernel);
    ASSERT_EQ(bare.blocks(), 1u);
    EXPECT_STREQ(bare.block().colorText->getText().text(), "0.000");
    EXPECT_EQ(radiance_of(bare.light()), nullptr);
    EXPECT_EQ(turn(bare.settings, bare.block().colorDial, 25, dSceneSettings::ID_COLOR_WEIGHT), 1);
    expect_linked_constant(bare.light(), 0.25f, 0.25f, 0.25f);
}

// A weighted radiance of a grey of weight 2 and a bitmap of weight 0.7: intensity 1
// and weight 0.7; the colour dial makes the grey layer's colour with weight 1; a
// bitmap picked at weight 0 raises the weight to 1; no pick empties the layer.
TEST(GuiRadianceBlock, LayersOfAWeightedRadianceAndTheBitmapPick) {
    NEED_DISPLAY();
    Kernel k;
    ASSERT_TRUE(k.run(lit_plane + weighted_radiance("0.5 0.5 0.5", 2) + "message \"" + weighted +
                      "Add Bitmap Texture\"\n"
                      "set \"" + weighted + "Weight #1\" Real 0.7\n"));
    const Oxel::BitmapInfo red = RedBitmap();
    k.kernel.ActiveScene()->bitmaps.push_back(red);
    Dialog d(k.kernel);
    dSceneSettings& dialog = d.settings;
    ASSERT_EQ(d.blocks(), 1u);
    ChannelBlockRecord& b = d.block();
    Oxel::Light& l = d.light();
    EXPECT_STREQ(b.colorText->getText().text(), "1.000");
    EXPECT_STREQ(b.bitmapText->getText().text(), "0.700");
    EXPECT_EQ(b.bitmapDial->getValue(), 69);  // 0.7f x 100 is just below 70, truncated
    EXPECT_EQ(turn(dialog, b.colorDial, 60, dSceneSettings::ID_COLOR_WEIGHT), 1);
    auto layers = [&]() -> const x::BlendedTexture& {
        Oxel::Texture* t = radiance_of(l);
        EXPECT_NE(t, nullptr);
        EXPECT_STREQ(t->GetModuleName().c_str(), "Weighted Texture");
        EXPECT_EQ(emittance_of(l).GetTextureSlot(0)->get(), t->GetConstTexture());
        return static_cast<const x::BlendedTexture&>(*t->GetConstTexture());
    };
    ASSERT_EQ(layers().layers.size(), 2u);
    expect_colour(static_cast<const x::ConstantTexture&>(*layers().layers[0]).color, 0.6f, 0.6f, 0.6f);
    EXPECT_EQ(layers().weight(0), 1.0f);
    EXPECT_EQ(layers().weight(1), 0.7f);
    // The bitmap weight to 0, then a pick: the weight becomes 1.
    EXPECT_EQ(turn(dialog, b.bitmapDial, 0, dSceneSettings::ID_TEXTURE_WEIGHT), 1);
    EXPECT_STREQ(b.bitmapText->getText().text(), "0.000");
    EXPECT_EQ(layers().weight(1), 0.0f);
    auto pick = [&](bool first) {
        ModalSteps steps({[&](FX::FXWindow* w) { PickBitmap(w, first); }});
        const long handled =
            dialog.handle(b.bitmapButton, FXSEL(FX::SEL_COMMAND, dSceneSettings::ID_TEXTURE_LAYER), nullptr);
        EXPECT_EQ(steps.unexpected, 0);
        return handled;
    };
    EXPECT_EQ(pick(true), 1);
    EXPECT_STREQ(b.bitmapText->getText().text(), "1.000");
    EXPECT_EQ(b.bitmapDial->getValue(), 100);
    ASSERT_EQ(layers().layers.size(), 2u);
    EXPECT_EQ(layers().weight(1), 1.0f);
    ASSERT_EQ(layers().layers[1]->kind(), x::texture_kind::bitmap);
    EXPECT_EQ(static_cast<const x::BitmapTexture&>(*layers().layers[1]).color.get(), red.color.get());
    EXPECT_EQ(swatch_pixel(b.bitmapButton), PackIconPixel(220, 20, 10) & 0xffffffu);
    // The weight text read as it stands: 0.5 stays.
    b.bitmapText->setText("0.5");
    EXPECT_EQ(dialog.handle(b.bitmapText, FXSEL(FX::SEL_CHANGED, dSceneSettings::ID_TEXTURE_WEIGHT_TEXT), nullptr), 1);
    EXPECT_EQ(b.bitmapDial->getValue(), 50);
    EXPECT_EQ(layers().weight(1), 0.5f);
    // Accepted with nothing chosen: no images, weight 0, a black swatch; the weight
    // widgets stay.
    EXPECT_EQ(pick(false), 1);
    EXPECT_FALSE(static_cast<const x::BitmapTexture&>(*layers().layers[1]).has_images());
    EXPECT_EQ(layers().weight(1), 0.0f);
    EXPECT_EQ(swatch_pixel(b.bitmapButton), 0u);
    EXPECT_STREQ(b.bitmapText->getText().text(), "0.5");
}

namespace {

// An object with a texture link and no texture behind it, whose group lists a value
// row, the link, then two more value rows.
class LinkHolder : public Oxel::Declared<LinkHolder, Oxel::Object> {
public:
    static const Oxel::ParameterTable<LinkHolder>& Parameters() {
        static const Oxel::ParameterTable<LinkHolder> table = {
            Oxel::value("Gain", &LinkHolder::gain, ""),
            Oxel::value("Tint", &LinkHolder::tint, ""),
            Oxel::value("Bias", &LinkHolder::bias, ""),
        };
        return table;
    }
    static const Oxel::GroupTable<LinkHolder>& Groups() {
        static const Oxel::GroupTable<LinkHolder> groups = {
            Oxel::ParameterGroup("Radiance", {{Oxel::row_value, x::string("Gain")},
                                              {Oxel::row_link, x::string("./Radiance/")},
                                              {Oxel::row_value, x::string("Tint")},
                                              {Oxel::row_value, x::string("Bias")}}),
        };
        return groups;
    }
    float gain = 1, bias = 0;
    x::shading_color tint{0.5f, 0.5f, 0.5f};
};

}  // namespace

// Rows after a block start a grid of their own below it (two columns here, as it
// begins with a colour); a block without a texture slot shows 0 twice and changes
// nothing; a rebuild keeps only the new sheet's blocks.
TEST(GuiRadianceBlock, RowsAfterABlockStartANewGridAndASlotlessBlockDoesNothing) {
    NEED_DISPLAY();
    Kernel k;
    ASSERT_TRUE(k.run(lit_plane));
    std::unique_ptr<FX::FXMainWindow> owner(owner_window());
    dSceneSettings dialog(owner.get(), k.kernel);
    dialog.create();
    const Oxel::Handle object = Oxel::Handle::owning(new LinkHolder);
    for (int build = 0; build < 2; ++build) {
        dialog.BuildParameterSheet(object, dSceneSettings::page_global, true, true);
        ASSERT_EQ(dialog.blocks[dSceneSettings::page_global].size(), 1u);
        ASSERT_EQ(dialog.rows[dSceneSettings::page_global].size(), 3u);
        ChannelBlockRecord& b = dialog.blocks[dSceneSettings::page_global][0];
        EXPECT_EQ(b.textureSlot, nullptr);
        EXPECT_EQ(b.linkIndex, -1);
        EXPECT_STREQ(b.colorText->getText().text(), "0.000");
        EXPECT_STREQ(b.bitmapText->getText().text(), "0.000");
        EXPECT_EQ(turn(dialog, b.colorDial, 40, dSceneSettings::ID_COLOR_WEIGHT), 0);
        EXPECT_EQ(turn(dialog, b.bitmapDial, 40, dSceneSettings::ID_TEXTURE_WEIGHT), 0);
        // The grids: "Gain" before the block (three columns), "Tint" and "Bias" in
        // one grid after it (two columns, as it begins with a colour).
        const x::array<SheetRowRecord>& rows = dialog.rows[dSceneSettings::page_global];
        FX::FXWindow* block_cell = b.colorButton->getParent();
        auto grid_of = [](FX::FXWindow* w) {
            while (w && !dynamic_cast<FX::FXMatrix*>(w)) w = w->getParent();
            return dynamic_cast<FX::FXMatrix*>(w);
        };
        FX::FXMatrix* before = grid_of(rows[0].textField);
        FX::FXMatrix* after = grid_of(rows[1].button);
        ASSERT_TRUE(before && after);
        EXPECT_EQ(grid_of(rows[2].textField), after);
        EXPECT_EQ(before->getNumColumns(), 3);
        EXPECT_EQ(after->getNumColumns(), 2);
        EXPECT_EQ(before->getNext(), block_cell);
        EXPECT_EQ(block_cell->getNext(), after);
        EXPECT_EQ(RowIndexOf(unsigned(reinterpret_cast<std::uintptr_t>(b.bitmapButton->getUserData()))), 0u);
    }
}

// A light whose weighted radiance is turned down to 0.4 through the block and
// accepted renders the same picture as a light that oxel-script gives the constant
// radiance 0.4; the unedited light (radiance 1) renders 2.5 times as bright.
TEST(GuiRadianceBlock, AnEditedLightRendersAsALightBuiltByScriptWithItsValues) {
    NEED_DISPLAY();
    Kernel k;
    const std::string render = "message \"Render\"\nmessage \"SaveImage " + k.folder;
    ASSERT_TRUE(k.run(lit_plane + weighted_radiance("1 1 1", 1) + render + "before.pfm\"\n"));
    {
        std::unique_ptr<FX::FXMainWindow> owner(owner_window());
        dSceneSettings dialog(owner.get(), k.kernel);
        dialog.create();
        ASSERT_EQ(dialog.blocks[dSceneSettings::page_lights].size(), 1u);
        ChannelBlockRecord& b = dialog.blocks[dSceneSettings::page_lights][0];
        EXPECT_EQ(turn(dialog, b.colorDial, 40, dSceneSettings::ID_COLOR_WEIGHT), 1);
        ModalSteps steps({[](FX::FXWindow* w) {
            w->handle(w, FXSEL(FX::SEL_COMMAND, dSceneSettings::ID_SETTINGS_OK), nullptr);
        }});
        EXPECT_EQ(dialog.execute(FX::PLACEMENT_OWNER), 1u);
        EXPECT_EQ(steps.unexpected, 0);
    }
    ASSERT_TRUE(k.run(render + "edited.pfm\"\n"));
    const std::string built =
        k.write("built.qst", lit_plane + constant_radiance("Omni Light", "0.4 0.4 0.4") + render + "built.pfm\"\n");
    const std::string command = "'" + ScriptTool() + "' '" + built + "' > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

    const PfmImage before = ReadPfm(k.folder + "before.pfm"), edited = ReadPfm(k.folder + "edited.pfm"),
                   script = ReadPfm(k.folder + "built.pfm");
    ASSERT_EQ(edited.width, 32);
    ASSERT_EQ(edited.height, 24);
    ASSERT_EQ(script.pixels.size(), edited.pixels.size());
    ASSERT_EQ(before.pixels.size(), edited.pixels.size());
    double lit = 0;
    for (std::size_t i = 0; i < edited.pixels.size(); ++i) {
        EXPECT_NEAR(edited.pixels[i], script.pixels[i], 1e-6f * (1 + script.pixels[i])) << "value " << i;
        EXPECT_NEAR(edited.pixels[i], 0.4f * before.pixels[i], 1e-5f * (1 + before.pixels[i])) << "value " << i;
        lit += edited.pixels[i];
    }
    EXPECT_GT(lit, 0.0);
}

// A colour picked for a light that had no radiance texture, then Ok and a save: the
// scene read back from the file has the light radiating that colour.
TEST(GuiRadianceBlock, APickedColourSurvivesOkSaveAndReopen) {
    NEED_DISPLAY();
    Kernel k;
    ASSERT_TRUE(k.run(lit_plane + with_emittance("Diffuse Light")));
    {
        std::unique_ptr<FX::FXMainWindow> owner(owner_window());
        dSceneSettings dialog(owner.get(), k.kernel);
        ModalSteps steps({[](FX::FXWindow* w) {
                              auto* block = &static_cast<dSceneSettings*>(w)->blocks[dSceneSettings::page_lights][0];
                              ModalSteps pick({[](FX::FXWindow* c) {
                                  auto* colours = dynamic_cast<FX::FXColorDialog*>(c);
                                  ASSERT_NE(colours, nullptr);
                                  EXPECT_EQ(ModalSteps::title(c), "Select Color");
                                  colours->setRGBA(FXRGBA(255, 128, 0, 255));
                                  ModalSteps::end(c, true);
                              }});
                              EXPECT_EQ(w->handle(block->colorButton,
                                                  FXSEL(FX::SEL_COMMAND, dSceneSettings::ID_COLOR_LAYER), nullptr),
                                        1);
                              EXPECT_EQ(pick.unexpected, 0);
                              EXPECT_STREQ(block->colorText->getText().text(), "1.000");
                              w->handle(w, FXSEL(FX::SEL_COMMAND, dSceneSettings::ID_SETTINGS_OK), nullptr);
                          }});
        EXPECT_EQ(dialog.execute(FX::PLACEMENT_OWNER), 1u);
        EXPECT_EQ(steps.unexpected, 0);
    }
    ASSERT_TRUE(k.run("message \"Save " + k.folder + "saved.qzx\"\n"));
    Kernel reopened;
    ASSERT_TRUE(reopened.run("message \"Load " + k.folder + "saved.qzx\"\n"));
    ASSERT_EQ(reopened.kernel.ActiveScene()->lights.size(), 1u);
    Oxel::Texture* t = radiance_of(reopened.light());
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->GetModuleName().c_str(), "Constant Texture");
    expect_colour(static_cast<const x::ConstantTexture*>(t->GetConstTexture())->color, 1, 128 / 255.0f, 0);
}
