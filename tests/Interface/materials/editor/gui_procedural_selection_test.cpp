// "Procedural Selection" on a display: the procedural texture modules in the
// linker's order with their icons (a module's picture file when it has one), the
// pick, and the channel editor's Add Procedural through it.
#include "Interface/materials/editor/procedural_selection.h"

#include "core/kinds/appearance/texture.h"
#include "core/shading/textures/texture_layers.h"
#include "engine/registry/process.h"
#include "gui_input.h"
#include "material_editor_fixture.h"
#include "scratch_folder.h"

#include <FreeImage.h>
#include <fx.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A program folder with an icons folder, in which "Checker Texture" has a picture
// file of one colour when asked for.
struct IconFolder {
    explicit IconFolder(bool checkerPicture = true) {
        std::string pattern = scratch_root() + "/oxel-icons-XXXXXX";
        EXPECT_NE(::mkdtemp(&pattern[0]), nullptr);
        folder = pattern;
        EXPECT_EQ(std::system(("mkdir -p '" + folder + "/MaterialEditor/Icons'").c_str()), 0);
        if (checkerPicture) {
            FIBITMAP* picture = FreeImage_Allocate(32, 32, 24);
            RGBQUAD colour{40, 200, 20, 0};  // blue, green, red
            for (unsigned y = 0; y < 32; ++y)
                for (unsigned x = 0; x < 32; ++x) FreeImage_SetPixelColor(picture, x, y, &colour);
            EXPECT_TRUE(FreeImage_Save(FIF_JPEG, picture,
                                       (folder + "/MaterialEditor/Icons/Checker Texture.jpg").c_str(),
                                       JPEG_QUALITYSUPERB));
            FreeImage_Unload(picture);
        }
        saved = Oxel::GetApplicationDirectory();
        Oxel::SetApplicationDirectory(x::string(folder.c_str()));
    }
    ~IconFolder() {
        Oxel::SetApplicationDirectory(saved);
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    std::string folder;
    x::string saved;
};

std::vector<FX::FXColor> pixels_of(FX::FXImage* icon) {
    return std::vector<FX::FXColor>(icon->getData(), icon->getData() + icon->getWidth() * icon->getHeight());
}

bool flat(FX::FXIcon* icon) {
    const FX::FXColor* p = icon->getData();
    for (int i = 1; i < icon->getWidth() * icon->getHeight(); ++i)
        if (p[i] != p[0]) return false;
    return true;
}

bool near(FX::FXColor c, int r, int g, int b) {
    return std::abs(int(FXREDVAL(c)) - r) <= 6 && std::abs(int(FXGREENVAL(c)) - g) <= 6 &&
           std::abs(int(FXBLUEVAL(c)) - b) <= 6;
}

}  // namespace

// The eleven procedural modules in registration order and nothing else, each with a
// 96 x 96 icon: without picture files every module's default texture rendered, a
// picture of more than one colour for each (also the textures that show only with a
// view, a normal or a mesh); rendered once in a run, so a second opening and the
// chosen module's icon render nothing again; a picture file, where there is one,
// wins over the rendered icon. Ok without a selection accepts with nothing.
TEST(GuiProceduralSelection, ListsTheProceduralModulesWithIcons) {
    NEED_DISPLAY();
    MainWindowFixture f;
    InitLanguageTable(nullptr);
    std::vector<std::vector<FX::FXColor>> rendered;
    {
        IconFolder noPictures(false);
        const std::size_t before = ModuleIconRenders();
        dProceduralSelection d(f.window);
        d.create();
        EXPECT_LE(ModuleIconRenders() - before, 11u);
        EXPECT_EQ(std::string(d.getTitle().text()), "Procedural Selection");
        std::string names;
        for (int i = 0; i < d.iconList->getNumItems(); ++i)
            names += std::string(d.iconList->getItemText(i).text()) + "|";
        EXPECT_EQ(names,
                  "Checker Texture|Voronoi Texture|Ramp Texture|Normal Ramp Texture|Fresnel Ramp Texture|"
                  "Fresnel Conductor Texture|Wireframe Texture|Perlin Noise Texture|Windy Texture|Wood Texture|"
                  "Marble Texture|");
        for (int i = 0; i < d.iconList->getNumItems(); ++i) {
            SCOPED_TRACE(d.iconList->getItemText(i).text());
            FX::FXIcon* icon = d.iconList->getItemBigIcon(i);
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(icon->getWidth(), 96);
            EXPECT_EQ(icon->getHeight(), 96);
            EXPECT_FALSE(flat(icon));
            rendered.push_back(pixels_of(icon));
        }
        d.show(FX::PLACEMENT_SCREEN);
        settle();
        screenshot("procedural_selection");

        const std::size_t renders = ModuleIconRenders();
        dProceduralSelection again(f.window);
        EXPECT_EQ(ModuleIconRenders(), renders);
        ASSERT_EQ(again.iconList->getNumItems(), int(rendered.size()));
        for (int i = 0; i < again.iconList->getNumItems(); ++i)
            EXPECT_EQ(pixels_of(again.iconList->getItemBigIcon(i)), rendered[std::size_t(i)]) << i;
        // The chosen module's icon at a size not rendered before is rendered once.
        again.iconList->setCurrentItem(6);
        again.iconList->selectItem(6);
        again.handle(again.okButton, FXSEL(FX::SEL_COMMAND, dProceduralSelection::ID_OK), nullptr);
        FX::FXIcon small(application(), nullptr, 0, FX::IMAGE_OPAQUE | FX::IMAGE_KEEP, 24, 24);
        FX::FXIcon small_again(application(), nullptr, 0, FX::IMAGE_OPAQUE | FX::IMAGE_KEEP, 24, 24);
        EXPECT_TRUE(again.GetSelectionIcon(&small));
        EXPECT_EQ(ModuleIconRenders(), renders + 1);
        EXPECT_FALSE(flat(&small));
        EXPECT_TRUE(again.GetSelectionIcon(&small_again));
        EXPECT_EQ(ModuleIconRenders(), renders + 1);
        EXPECT_EQ(pixels_of(&small_again), pixels_of(&small));
    }
    IconFolder icons;
    const std::size_t renders = ModuleIconRenders();
    dProceduralSelection d(f.window);
    d.create();
    EXPECT_EQ(ModuleIconRenders(), renders);
    ASSERT_EQ(d.iconList->getNumItems(), int(rendered.size()));
    EXPECT_TRUE(near(d.iconList->getItemBigIcon(0)->getData()[48 * 96 + 48], 20, 200, 40));
    for (int i = 1; i < d.iconList->getNumItems(); ++i)
        EXPECT_EQ(pixels_of(d.iconList->getItemBigIcon(i)), rendered[std::size_t(i)]) << i;
    EXPECT_EQ(d.handle(d.okButton, FXSEL(FX::SEL_COMMAND, dProceduralSelection::ID_OK), nullptr), 1);
    EXPECT_TRUE(dProceduralSelection::GetSelection(d).empty());
    FX::FXIcon probe(application(), nullptr, 0, FX::IMAGE_OPAQUE | FX::IMAGE_KEEP, 16, 16);
    EXPECT_FALSE(d.GetSelectionIcon(&probe));
}

// Add Procedural on a channel: the picked module's default texture becomes a new
// layer of weight 1 with its icon; two picks from one dialog are independent.
TEST(GuiProceduralSelection, AddProceduralLayer) {
    NEED_DISPLAY();
    EditorFixture fx;
    IconFolder icons;
    Handle m = named_whitted("Red", 10.0f);
    ModelList models;
    models.push_back(model_with(m));
    dMaterialEditor& d = fx.open(models);
    LayerSection* s = nullptr;
    for (std::size_t i = 0; i < d.sections[0].size(); ++i)
        if (std::string(d.sections[0][i].name.c_str()).rfind("./Diffuse/", 0) == 0) s = &d.sections[0][i];
    ASSERT_NE(s, nullptr);
    {
        ModalSteps steps({[](FX::FXWindow* w) {
            auto* picker = dynamic_cast<dProceduralSelection*>(w);
            ASSERT_NE(picker, nullptr);
            picker->iconList->setCurrentItem(0);
            picker->iconList->selectItem(0);
            EXPECT_NE(dProceduralSelection::GetSelection(*picker).get(), nullptr);
            picker->handle(picker->okButton, FXSEL(FX::SEL_COMMAND, dProceduralSelection::ID_OK), nullptr);
            EXPECT_NE(dProceduralSelection::GetSelection(*picker).get(), dProceduralSelection::GetSelection(*picker).get());
        }});
        EXPECT_EQ(send(d, s->headerButton, FX::SEL_COMMAND, dMaterialEditor::ID_ADD_PROCEDURAL_LAYER), 1);
        EXPECT_EQ(steps.unexpected, 0);
    }
    s = nullptr;
    for (std::size_t i = 0; i < d.sections[0].size(); ++i)
        if (std::string(d.sections[0][i].name.c_str()).rfind("./Diffuse/", 0) == 0) s = &d.sections[0][i];
    ASSERT_TRUE(s && s->layers.size() == 1);
    EXPECT_EQ(s->layers[0].button->getSelector(), dMaterialEditor::ID_PROCEDURAL_LAYER);
    EXPECT_TRUE(near(s->layers[0].icon->getData()[8 * 16 + 8], 20, 200, 40));
    const auto* t = dynamic_cast<Oxel::Texture*>(d.workingMaterial->GetChild(1).get());
    ASSERT_NE(t, nullptr);
    float weight = 0;
    EXPECT_NE(Oxel::GetProceduralLayer(t->GetConstTexture(), 0, weight), nullptr);
    EXPECT_EQ(weight, 1.0f);
    EXPECT_TRUE(dMaterialEditor::PreviewRunning);
}
