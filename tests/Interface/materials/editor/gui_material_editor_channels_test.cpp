// The material editor's texture channels on a display: every texture link of the
// selected module is a section of layer buttons over a weighted texture; picks,
// deletes and clears change the working copy's channel (stopping the preview worker
// before they touch it), the rows follow, and the channel stays a weighted texture.
#include "Interface/materials/editor/material_editor.h"

#include "Interface/widgets/sheet_rows.h"
#include "core/kinds/appearance/texture.h"
#include "core/shading/textures/texture_layers.h"
#include "core/shading/textures/textures.h"
#include "gui_input.h"
#include "material_editor_fixture.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char* const diffuse = "./Diffuse/";

// A menu pane's buttons as it shows them: each one's tip, " (off)" when disabled.
std::string menu_buttons(FX::FXWindow* pane) {
    std::string seen;
    for (FX::FXWindow* c = pane->getFirst(); c; c = c->getNext()) {
        if (auto* b = dynamic_cast<FX::FXButton*>(c))
            seen += std::string(b->getTipText().text()) + (b->isEnabled() ? "" : " (off)") + "|";
        seen += menu_buttons(c);
    }
    return seen;
}

Handle constant_texture(float r, float g, float b) {
    Handle t = new_module("Constant Texture", Oxel::type_texture);
    EXPECT_TRUE(t->SetParameterByPath(x::string("Color"), x::any(x::rgb_triple{r, g, b}), nullptr));
    return t;
}

Handle weighted_of(std::initializer_list<Handle> layers) {
    Handle w = new_module("Weighted Texture", Oxel::type_texture);
    for (const Handle& layer : layers) EXPECT_TRUE(w->SetChild(x::string(), layer, Oxel::type_any));
    return w;
}

// A Whitted material whose diffuse channel links the texture (none when empty).
x::iconnector<Oxel::Model> whitted_with_diffuse(const Handle& texture) {
    Handle m = named_whitted("Red", 10.0f);
    if (!texture.empty()) EXPECT_TRUE(m->SetChild(x::string(diffuse), texture, Oxel::type_texture));
    return model_with(m);
}

// The section of the channel: its name is the channel's path and the linked
// module's name ("./Diffuse/Constant Texture").
LayerSection* section_named(dMaterialEditor& d, int page, const char* channel) {
    for (std::size_t i = 0; i < d.sections[page].size(); ++i)
        if (std::string(d.sections[page][i].name.c_str()).rfind(channel, 0) == 0) return &d.sections[page][i];
    return nullptr;
}

// The working copy's diffuse channel (a Whitted material's second) as it is linked
// now, and its template.
Handle linked_diffuse(dMaterialEditor& d) { return d.workingMaterial->GetChild(1); }
const x::texture* diffuse_template(dMaterialEditor& d) {
    const auto* t = dynamic_cast<const Oxel::Texture*>(linked_diffuse(d).get());
    return t ? t->GetConstTexture() : nullptr;
}

std::string layer_colour(const x::texture* t, unsigned i) {
    float c[3] = {0, 0, 0}, w = 0;
    if (!Oxel::GetLayerColourIntensity(t, i, c, w)) return "none";
    char text[64];
    std::snprintf(text, sizeof text, "%.3f %.3f %.3f x %.3f", c[0], c[1], c[2], w);
    return text;
}

std::uintptr_t word_of(FX::FXWindow* w) { return reinterpret_cast<std::uintptr_t>(w->getUserData()); }

// Answers the colour dialog with the colour.
ModalSteps::Step choose_colour(FX::FXColor colour) {
    return [colour](FX::FXWindow* w) {
        auto* dialog = dynamic_cast<FX::FXColorDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->setRGBA(colour);
        ModalSteps::end(w, true);
    };
}

// What the channel's template held each time a preview render ended: an edit that
// stops the worker before it writes leaves the render it stopped seeing the old state.
struct RenderWitness {
    explicit RenderWitness(EditorFixture& fx, dMaterialEditor& d) : tracer(*fx.tracer) {
        tracer.atEnd = [this, &d] {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(layer_colour(diffuse_template(d), 0) + " / " +
                           std::to_string(Oxel::GetLayerCount(diffuse_template(d))));
        };
    }
    ~RenderWitness() { tracer.atEnd = nullptr; }
    std::string last() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.empty() ? "<none>" : seen.back();
    }
    HoldingTracer& tracer;
    std::mutex mutex;
    std::vector<std::string> seen;
};

}  // namespace

// Every link becomes a section of the Basics page over a weighted texture: a lone
// texture its one layer (weight 1), no link an empty one; each layer a button of
// its kind with its shown weight (also its tip), and the widgets' words page + 256 x layer +
// 65536 x section.
TEST(GuiMaterialEditorChannels, SectionsShowTheChannelLayers) {
    NEED_DISPLAY();
    const struct {
        const char* name;
        std::function<Handle()> texture;
        FX::FXSelector button;  // of layer 0; 0 for no layer
        const char* text;
        const char* tip;
    } cases[] = {
        {"constant", [] { return constant_texture(0.5f, 0.25f, 0.0f); }, dMaterialEditor::ID_COLOR_LAYER, "0.500",
         "50%"},
        {"bright constant", [] { return constant_texture(2.0f, 1.0f, 0.0f); }, dMaterialEditor::ID_COLOR_LAYER,
         "2.000", "200%"},
        {"procedural", [] { return new_module("Checker Texture", Oxel::type_texture); },
         dMaterialEditor::ID_PROCEDURAL_LAYER, "1.000", "100%"},
        {"nested", [] { return weighted_of({weighted_of({constant_texture(1, 1, 1)})}); },
         dMaterialEditor::ID_COMPOSITE_LAYER, "1.000", "100%"},
        {"none", [] { return Handle(); }, 0, "", ""},
    };
    for (const bool small : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (small ? ", small icons" : ", large icons"));
            EditorFixture fx;
            // After the main window, which reads the option from its settings.
            dMaterialEditor::SmallPreviewIcons = small;
            const Handle texture = c.texture();
            ModelList models;
            models.push_back(whitted_with_diffuse(texture));
            dMaterialEditor& d = fx.open(models);
            LayerSection* s = section_named(d, 0, diffuse);
            ASSERT_NE(s, nullptr);
            const std::size_t index = std::size_t(s - &d.sections[0][0]);
            EXPECT_EQ(word_of(s->headerButton), 65536u * index);
            // Headed by the channel, whatever module it links.
            EXPECT_EQ(std::string(s->headerButton->getText().text()), "Diffuse");
            // The working copy's channel is a weighted texture now; the scene's is not touched.
            EXPECT_EQ(name_of(linked_diffuse(d)), "Weighted Texture");
            EXPECT_EQ(s->texture.block(), linked_diffuse(d).block());
            EXPECT_EQ(models[0]->material->GetChild(1).block(), texture.empty() ? nullptr : texture.block());
            if (!c.button) {
                EXPECT_EQ(s->layers.size(), 0u);
                continue;
            }
            ASSERT_EQ(s->layers.size(), 1u);
            const LayerRow& row = s->layers[0];
            ASSERT_TRUE(row.dial && row.text && row.button);
            EXPECT_EQ(row.button->getSelector(), c.button);
            EXPECT_EQ(std::string(row.text->getText().text()), c.text);
            EXPECT_EQ(std::string(row.button->getTipText().text()), c.tip);
            EXPECT_FALSE(row.dial->shown());
            EXPECT_FALSE(row.text->shown());
            EXPECT_EQ(word_of(row.button), 65536u * index);
            const bool nested = c.button == dMaterialEditor::ID_COMPOSITE_LAYER;
            EXPECT_EQ(row.icon == nullptr, nested);
            if (!nested) {
                EXPECT_EQ(row.icon->getWidth(), small ? 16 : 48);
                EXPECT_EQ(row.button->getWidth(), small ? 18 : 50);
            }
        }
    }
    dMaterialEditor::SmallPreviewIcons = true;
}

// A click on the header selects the section: it is highlighted and its texture is
// the tree's root (an additive layer) with one swatch child per colour layer.
TEST(GuiMaterialEditorChannels, HeaderShowsTheChannelAsATree) {
    NEED_DISPLAY();
    EditorFixture fx;
    ModelList models;
    models.push_back(whitted_with_diffuse(constant_texture(0.5f, 0.25f, 0.0f)));
    dMaterialEditor& d = fx.open(models);
    LayerSection* s = section_named(d, 0, diffuse);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(send(d, s->headerButton, FX::SEL_COMMAND, dMaterialEditor::ID_LAYER_SECTION), 1);
    EXPECT_EQ(s->headerButton->getBackColor(), FXRGB(60, 90, 50));
    EXPECT_EQ(d.currentSectionPage, 0);
    EXPECT_EQ(d.editedTexture.block(), s->texture.block());
    FX::FXTreeItem* root = d.textureTree->getFirstItem();
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->getOpenIcon(), nullptr);
    ASSERT_EQ(root->getNumChildren(), 1);
    EXPECT_NE(root->getFirst()->getOpenIcon(), nullptr);
    // The texture page shows the root's weights.
    EXPECT_EQ(d.rows[3].size(), 1u);
    // Another module in the material tree leaves texture editing.
    EXPECT_EQ(send(d, d.materialTree, FX::SEL_CHANGED, dMaterialEditor::ID_MATERIAL_TREE), 1);
    EXPECT_EQ(d.textureTree->getFirstItem(), nullptr);
    EXPECT_EQ(d.currentSectionIndex, -1);
}

// A colour layer's button: a colour replaces the layer's (weight 1), the row shows
// its largest channel; black removes the layer. The channel stays a weighted
// texture, the scene's material is untouched, and the render the edit stopped saw
// the channel as it was.
TEST(GuiMaterialEditorChannels, ColourPickReplacesAndBlackRemoves) {
    NEED_DISPLAY();
    EditorFixture fx;
    ModelList models;
    models.push_back(whitted_with_diffuse(constant_texture(0.5f, 0.25f, 0.0f)));
    const Handle sceneDiffuse = models[0]->material->GetChild(1);
    dMaterialEditor& d = fx.open(models);
    RenderWitness witness(fx, d);
    const std::string before = layer_colour(diffuse_template(d), 0) + " / 1";
    LayerSection* s = section_named(d, 0, diffuse);
    ASSERT_TRUE(s && s->layers.size() == 1);
    ASSERT_TRUE(dMaterialEditor::PreviewThread.Running());
    {
        ModalSteps steps({choose_colour(FXRGB(0, 255, 51))});
        EXPECT_EQ(send(d, s->layers[0].button, FX::SEL_COMMAND, dMaterialEditor::ID_COLOR_LAYER), 1);
        EXPECT_EQ(steps.unexpected, 0);
    }
    EXPECT_EQ(witness.last(), before);
    EXPECT_EQ(layer_colour(diffuse_template(d), 0), "0.000 1.000 0.200 x 1.000");
    EXPECT_EQ(name_of(linked_diffuse(d)), "Weighted Texture") << "a lone layer of weight 1 is kept wrapped";
    s = section_named(d, 0, diffuse);
    EXPECT_EQ(std::string(s->layers[0].text->getText().text()), "1.000");
    EXPECT_EQ(std::string(s->layers[0].button->getTipText().text()), "100%");
    EXPECT_EQ(d.editedTexture.block(), linked_diffuse(d).block());
    EXPECT_TRUE(dMaterialEditor::PreviewRunning);

    const std::string picked = layer_colour(diffuse_template(d), 0) + " / 1";
    {
        ModalSteps steps({choose_colour(FXRGB(0, 0, 0))});
        EXPECT_EQ(send(d, s->layers[0].button, FX::SEL_COMMAND, dMaterialEditor::ID_COLOR_LAYER), 1);
    }
    EXPECT_EQ(witness.last(), picked);
    EXPECT_EQ(Oxel::GetLayerCount(diffuse_template(d)), 0u);
    EXPECT_EQ(section_named(d, 0, diffuse)->layers.size(), 0u);
    EXPECT_EQ(name_of(linked_diffuse(d)), "Weighted Texture");
    // Cancelled: nothing changes, 0.
    {
        ModalSteps steps({[](FX::FXWindow* w) { ModalSteps::end(w, false); }});
        EXPECT_EQ(send(d, s->headerButton, FX::SEL_COMMAND, dMaterialEditor::ID_ADD_COLOR_LAYER), 0);
    }
    EXPECT_EQ(Oxel::GetLayerCount(diffuse_template(d)), 0u);
    // Add Color with black adds a black layer, which stays.
    {
        ModalSteps steps({choose_colour(FXRGB(0, 0, 0))});
        EXPECT_EQ(send(d, s->headerButton, FX::SEL_COMMAND, dMaterialEditor::ID_ADD_COLOR_LAYER), 1);
    }
    EXPECT_EQ(layer_colour(diffuse_template(d), 0), "0.000 0.000 0.000 x 1.000");
    EXPECT_EQ(section_named(d, 0, diffuse)->layers.size(), 1u);
    EXPECT_EQ(layer_colour(dynamic_cast<Oxel::Texture*>(sceneDiffuse.get())->GetConstTexture(), 0),
              "0.500 0.250 0.000 x 1.000");
}

// Deleting layer 1 of three moves row 2 down, with its widgets' words; a delete
// through that button then removes the right layer. The weight dial rescales its
// colour layer, written only after the worker has stopped.
TEST(GuiMaterialEditorChannels, DeleteRenumbersTheRowsAndDialsRescale) {
    NEED_DISPLAY();
    EditorFixture fx;
    ModelList models;
    models.push_back(whitted_with_diffuse(weighted_of(
        {constant_texture(0.5f, 0.25f, 0.0f), constant_texture(0, 0, 1), constant_texture(0, 1, 0)})));
    dMaterialEditor& d = fx.open(models);
    RenderWitness witness(fx, d);
    LayerSection* s = section_named(d, 0, diffuse);
    ASSERT_TRUE(s && s->layers.size() == 3);
    const std::size_t index = std::size_t(s - &d.sections[0][0]);
    FX::FXButton* third = s->layers[2].button;
    EXPECT_EQ(word_of(third), 256u * 2 + 65536u * index);

    ASSERT_TRUE(dMaterialEditor::PreviewThread.Running());
    EXPECT_EQ(send(d, s->layers[1].button, FX::SEL_COMMAND, dMaterialEditor::ID_DELETE_LAYER), 1);
    EXPECT_EQ(witness.last().substr(witness.last().size() - 1), "3");
    s = section_named(d, 0, diffuse);
    ASSERT_EQ(s->layers.size(), 2u);
    EXPECT_EQ(s->layers[1].button, third);
    EXPECT_EQ(word_of(third), 256u * 1 + 65536u * index);
    EXPECT_EQ(layer_colour(diffuse_template(d), 1), "0.000 1.000 0.000 x 1.000");

    EXPECT_EQ(send(d, third, FX::SEL_COMMAND, dMaterialEditor::ID_DELETE_LAYER), 1);
    ASSERT_EQ(Oxel::GetLayerCount(diffuse_template(d)), 1u);
    EXPECT_EQ(layer_colour(diffuse_template(d), 0), "0.500 0.250 0.000 x 1.000");

    // The hidden dial of the colour layer: turning writes after the stop, the release
    // restarts the preview.
    s = section_named(d, 0, diffuse);
    d.RestartPreview(0);
    ASSERT_TRUE(dMaterialEditor::PreviewThread.Running());
    s->layers[0].dial->setValue(80);
    EXPECT_EQ(send(d, s->layers[0].dial, FX::SEL_CHANGED, dMaterialEditor::ID_COLOR_LAYER_WEIGHT), 1);
    EXPECT_EQ(witness.last(), "0.500 0.250 0.000 x 1.000 / 1");
    EXPECT_EQ(layer_colour(diffuse_template(d), 0), "0.800 0.400 0.000 x 1.000");
    EXPECT_EQ(std::string(s->layers[0].text->getText().text()), "0.800");
    EXPECT_FALSE(dMaterialEditor::PreviewRunning);
    EXPECT_EQ(send(d, s->layers[0].dial, FX::SEL_COMMAND, dMaterialEditor::ID_COLOR_LAYER_WEIGHT), 1);
    EXPECT_TRUE(dMaterialEditor::PreviewRunning);
    // A word naming a section the page does not have: nothing.
    s->layers[0].dial->setUserData(reinterpret_cast<void*>(std::uintptr_t(65536u * 40)));
    EXPECT_EQ(send(d, s->layers[0].dial, FX::SEL_CHANGED, dMaterialEditor::ID_COLOR_LAYER_WEIGHT), 0);
}

// The header's menu offers Add Color, Add Bitmap, Add Procedural and Clear, Clear
// disabled on a channel without layers; Clear empties the channel and its rows.
TEST(GuiMaterialEditorChannels, HeaderMenuAndClear) {
    NEED_DISPLAY();
    EditorFixture fx;
    ModelList models;
    models.push_back(whitted_with_diffuse(Handle()));
    dMaterialEditor& d = fx.open(models);
    LayerSection* s = section_named(d, 0, diffuse);
    ASSERT_NE(s, nullptr);
    const auto menu_state = [&] {
        std::string seen;
        ModalSteps steps({[&](FX::FXWindow* pane) {
            seen = menu_buttons(pane);
            ModalSteps::end(pane, false);
        }});
        EXPECT_EQ(send(d, s->headerButton, FX::SEL_RIGHTBUTTONPRESS, dMaterialEditor::ID_LAYER_SECTION), 1);
        return seen;
    };
    EXPECT_EQ(menu_state(), "Add Color|Add Bitmap|Add Procedural|Clear (off)|");
    for (FX::FXColor c : {FXRGB(255, 0, 0), FXRGB(0, 0, 255)}) {
        ModalSteps steps({choose_colour(c)});
        EXPECT_EQ(send(d, s->headerButton, FX::SEL_COMMAND, dMaterialEditor::ID_ADD_COLOR_LAYER), 1);
    }
    s = section_named(d, 0, diffuse);
    ASSERT_EQ(s->layers.size(), 2u);
    EXPECT_EQ(layer_colour(diffuse_template(d), 1), "0.000 0.000 1.000 x 1.000");
    EXPECT_EQ(menu_state(), "Add Color|Add Bitmap|Add Procedural|Clear|");
    EXPECT_EQ(send(d, s->headerButton, FX::SEL_COMMAND, dMaterialEditor::ID_CLEAR_LAYERS), 1);
    EXPECT_EQ(Oxel::GetLayerCount(diffuse_template(d)), 0u);
    EXPECT_EQ(section_named(d, 0, diffuse)->layers.size(), 0u);
    EXPECT_EQ(name_of(linked_diffuse(d)), "Weighted Texture");
    EXPECT_TRUE(dMaterialEditor::PreviewRunning);
}

namespace {

// The tree's menu as it shows for the current item: each button's tip, " (off)"
// when disabled.
std::string tree_menu(dMaterialEditor& d) {
    // Away from the tree: the menu is the current item's.
    gui_input::point_at(d.textureTree, -100, -100);
    std::string seen;
    ModalSteps steps({[&](FX::FXWindow* pane) {
        seen = menu_buttons(pane);
        ModalSteps::end(pane, false);
    }});
    EXPECT_EQ(send(d, d.textureTree, FX::SEL_RIGHTBUTTONPRESS, dMaterialEditor::ID_TEXTURE_TREE), 1);
    return seen;
}

int children_of(FX::FXTreeItem* item) { return item ? item->getNumChildren() : -1; }

}  // namespace

// The tree's menu: adds for layer textures only, Paste off on leaves and with an
// empty clipboard, Delete off on the root. Copy takes a deep copy: pasting an
// additive layer of two colours into another layer gives it one child of two
// children, twice when pasted twice; pasting it into itself or its own layer is
// refused. Delete removes a layer. Every edit reaches the channel and its rows.
TEST(GuiMaterialEditorChannels, TreeMenuCopyPasteDelete) {
    NEED_DISPLAY();
    EditorFixture fx;
    ModelList models;
    models.push_back(whitted_with_diffuse(
        weighted_of({weighted_of({constant_texture(1, 0, 0), constant_texture(0, 1, 0)}), weighted_of({})})));
    dMaterialEditor& d = fx.open(models);
    LayerSection* s = section_named(d, 0, diffuse);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(send(d, s->headerButton, FX::SEL_COMMAND, dMaterialEditor::ID_LAYER_SECTION), 1);
    FX::FXTreeItem* root = d.textureTree->getFirstItem();
    ASSERT_EQ(children_of(root), 2);
    FX::FXTreeItem* pair = root->getFirst();
    ASSERT_EQ(children_of(pair), 2);
    const std::string adds = "Add Color|Add Bitmap|Add Procedural|Add Additive Layer|Add Mask Layer|Add Synthesis Layer|";
    d.textureTree->setCurrentItem(root, false);
    EXPECT_EQ(tree_menu(d), adds + "Copy Texture|Paste Texture (off)|Delete Texture (off)|");
    d.textureTree->setCurrentItem(pair->getFirst(), false);
    EXPECT_EQ(tree_menu(d), "Copy Texture|Paste Texture (off)|Delete Texture|");

    d.textureTree->setCurrentItem(d.textureTree->getFirstItem()->getFirst(), false);
    EXPECT_EQ(send(d, d.textureTree, FX::SEL_COMMAND, dMaterialEditor::ID_COPY_TEXTURE), 1);
    // Into itself, and into one of its own layers: refused.
    EXPECT_EQ(send(d, d.textureTree, FX::SEL_COMMAND, dMaterialEditor::ID_PASTE_TEXTURE), 0);
    EXPECT_EQ(children_of(d.textureTree->getFirstItem()->getFirst()), 2);
    d.textureTree->setCurrentItem(d.textureTree->getFirstItem()->getFirst()->getFirst(), false);
    EXPECT_EQ(send(d, d.textureTree, FX::SEL_COMMAND, dMaterialEditor::ID_PASTE_TEXTURE), 0);
    // Into the empty additive layer, twice.
    for (int n = 1; n <= 2; ++n) {
        FX::FXTreeItem* empty = d.textureTree->getFirstItem()->getFirst()->getNext();
        ASSERT_NE(empty, nullptr);
        d.textureTree->setCurrentItem(empty, false);
        ASSERT_TRUE(dMaterialEditor::PreviewThread.Running());
        EXPECT_EQ(send(d, d.textureTree, FX::SEL_COMMAND, dMaterialEditor::ID_PASTE_TEXTURE), 1);
        empty = d.textureTree->getFirstItem()->getFirst()->getNext();
        ASSERT_EQ(children_of(empty), n);
        EXPECT_EQ(children_of(empty->getLast()), 2);
        EXPECT_TRUE(dMaterialEditor::PreviewRunning);
    }
    // The channel holds what the tree shows, and the copies are the channel's own.
    const x::texture* t = diffuse_template(d);
    ASSERT_EQ(Oxel::GetLayerCount(t), 2u);
    EXPECT_EQ(d.editedTexture.block(), linked_diffuse(d).block());

    // Delete the first layer: the channel and the section's rows lose it.
    d.textureTree->setCurrentItem(d.textureTree->getFirstItem()->getFirst(), false);
    EXPECT_EQ(send(d, d.textureTree, FX::SEL_COMMAND, dMaterialEditor::ID_DELETE_TEXTURE), 1);
    EXPECT_EQ(children_of(d.textureTree->getFirstItem()), 1);
    EXPECT_EQ(Oxel::GetLayerCount(diffuse_template(d)), 1u);
    s = section_named(d, 0, diffuse);
    ASSERT_EQ(s->layers.size(), 1u);
    EXPECT_EQ(s->layers[0].button->getSelector(), dMaterialEditor::ID_COMPOSITE_LAYER);
    // The root is never deleted.
    d.textureTree->setCurrentItem(d.textureTree->getFirstItem(), false);
    EXPECT_EQ(send(d, d.textureTree, FX::SEL_COMMAND, dMaterialEditor::ID_DELETE_TEXTURE), 0);
    // Add Mask Layer on the root: a combined layer, shown as a nested row.
    EXPECT_EQ(send(d, d.textureTree, FX::SEL_COMMAND, dMaterialEditor::ID_ADD_MASK_LAYER), 1);
    EXPECT_EQ(Oxel::GetLayerType(diffuse_template(d), 1), Oxel::layer_combined);
    EXPECT_EQ(section_named(d, 0, diffuse)->layers.size(), 2u);
    EXPECT_EQ(name_of(linked_diffuse(d)), "Weighted Texture");
}

// In texture mode the editor edits the texture it is given (the caller's clone):
// the edited texture is the one of the last commit; the caller's own is not changed.
TEST(GuiMaterialEditorChannels, TextureModeEditsTheGivenTexture) {
    NEED_DISPLAY();
    MainWindowFixture f;
    InitLanguageTable(nullptr);
    const Handle given = weighted_of({constant_texture(0.5f, 0.5f, 0.5f)});
    dMaterialEditor d(f.window, nullptr, dMaterialEditor::texture_mode);
    d.create();
    d.SetTexture(x::iconnector_cast<Oxel::Texture>(given->Clone()));
    ASSERT_EQ(children_of(d.textureTree->getFirstItem()), 1);
    {
        ModalSteps steps({choose_colour(FXRGB(0, 0, 255))});
        EXPECT_EQ(send(d, d.textureTree, FX::SEL_COMMAND, dMaterialEditor::ID_ADD_COLOR_TEXTURE), 1);
    }
    EXPECT_EQ(children_of(d.textureTree->getFirstItem()), 2);
    EXPECT_NE(d.editedTexture.block(), given.block());
    EXPECT_EQ(layer_colour(d.editedTexture->GetConstTexture(), 1), "0.000 0.000 1.000 x 1.000");
    EXPECT_EQ(Oxel::GetLayerCount(dynamic_cast<Oxel::Texture*>(given.get())->GetConstTexture()), 1u);
    EXPECT_FALSE(dMaterialEditor::PreviewRunning) << "texture mode has no material preview";
}

// A section given a detail panel: the first toggle shows it with the parameters of
// the channel's bitmap layer (84) or procedural layer (85), the next hides it.
TEST(GuiMaterialEditorChannels, DetailPanelsShowTheLayersParameters) {
    NEED_DISPLAY();
    EditorFixture fx;
    ModelList models;
    models.push_back(whitted_with_diffuse(weighted_of(
        {new_module("Bitmap Texture", Oxel::type_texture), new_module("Checker Texture", Oxel::type_texture)})));
    dMaterialEditor& d = fx.open(models);
    LayerSection* s = section_named(d, 0, diffuse);
    ASSERT_NE(s, nullptr);
    const std::size_t index = std::size_t(s - &d.sections[0][0]);
    auto* panel = new FX::FXVerticalFrame(d.pageContent[0]);
    panel->create();
    panel->hide();
    s->subPanel = panel;
    FX::FXButton word(d.pageContent[0], "");
    word.setUserData(reinterpret_cast<void*>(std::uintptr_t(65536u * index)));
    const struct {
        FX::FXSelector id;
        const char* module;
    } cases[] = {{dMaterialEditor::ID_TOGGLE_SECTION, "Bitmap Texture"},
                 {dMaterialEditor::ID_TOGGLE_PROCEDURAL_SECTION, "Checker Texture"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        const std::size_t before = d.rows[0].size();
        send(d, &word, FX::SEL_COMMAND, c.id);
        EXPECT_TRUE(panel->shown());
        ASSERT_GT(d.rows[0].size(), before);
        EXPECT_EQ(name_of(d.rows[0].back().object), c.module);
        EXPECT_NE(panel->getFirst(), nullptr);
        send(d, &word, FX::SEL_COMMAND, c.id);
        EXPECT_FALSE(panel->shown());
    }
    // A section without a panel: nothing.
    s = &d.sections[0][index];
    s->subPanel = nullptr;
    EXPECT_EQ(send(d, &word, FX::SEL_COMMAND, dMaterialEditor::ID_TOGGLE_SECTION), 0);
}

// Every channel of a Whitted material is headed by its own name, not by the module
// linked to it: five "Null Texture" rows would look alike.
TEST(GuiMaterialEditorChannels, ChannelsAreHeadedByTheirNames) {
    NEED_DISPLAY();
    EditorFixture fx;
    dMaterialEditor& d = fx.open_on_whitted();
    std::vector<std::string> headers;
    for (int page = 0; page < dMaterialEditor::page_count; ++page)
        for (const LayerSection& s : d.sections[page])
            if (s.headerButton) headers.push_back(s.headerButton->getText().text());
    screenshot("whitted-channels");
    ASSERT_GE(headers.size(), 9u);
    headers.resize(9);  // the material's; the model's own channels follow
    EXPECT_EQ(headers, (std::vector<std::string>{"Ambient", "Diffuse", "Specular", "Shininess Map", "Reflection",
                                                 "Translucent", "Transmitted", "T. Shininess Map", "Refraction"}));
}
