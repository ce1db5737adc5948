// "Scene Settings" on a display: the page an initial index opens, rows that show a
// value without changing it, colour rows, and Ok and Cancel run as a person ends the
// dialog.
#include "Interface/materials/bitmap_selection.h"
#include "Interface/widgets/icon_pixels.h"
#include "Interface/scene/scene_settings.h"
#include "Interface/widgets/sheet_rows.h"

#include "core/object/parameters.h"
#include "core/shading/textures/bitmap_texture.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "bitmap_pick.h"
#include "gui_input.h"
#include "recording_log.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A kernel whose active scene holds one "Pinhole Camera" with "Blades" 5000, beyond
// the 0 to 1000 a plain spinner shows.
struct CameraScene {
    CameraScene() {
        Oxel::InitializeApplicationKernel(kernel, x::string(""));
        kernel.SetLog(x::iconnector<x::Log>::owning(log = new RecordingLog));
        auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        const Oxel::Linker& linker = kernel.GetLinker();
        int index = linker.FindModule(x::string("Pinhole Camera"), Oxel::type_camera);
        if (index >= 0) scene->cameras.push_back(Oxel::Handle::owning(linker.NewObject(index)));
        if (scene->cameras.size() == 1) {
            scene->activeCamera = scene->cameras[0];
            scene->cameras[0]->SetParameter(x::string("Blades"), x::any(5000), nullptr);
        }
        kernel.AddScene(scene);
        kernel.SetActiveScene(scene);
    }
    Oxel::Scene& scene() { return *kernel.ActiveScene().get(); }
    int blades() {
        x::any value;
        return scene().cameras[0]->GetParameter(x::string("Blades"), value, nullptr) ? value.get_integer() : -1;
    }
    Oxel::Kernel kernel;
    RecordingLog* log = nullptr;
};

long run(dSceneSettings& dialog, FX::FXSelector end) {
    ModalSteps steps({[&](FX::FXWindow* w) { w->handle(w, FXSEL(FX::SEL_COMMAND, end), nullptr); }});
    const long result = long(dialog.execute(FX::PLACEMENT_OWNER));
    EXPECT_EQ(steps.unexpected, 0);
    return result;
}

}  // namespace

TEST(GuiSceneSettings, AnIntegerBeyondTheSpinnersRangeSurvivesOk) {
    NEED_DISPLAY();
    CameraScene s;
    ASSERT_EQ(s.scene().cameras.size(), 1u);
    ASSERT_EQ(s.blades(), 5000);
    FX::FXMainWindow owner(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner.create();
    const Oxel::Handle before = s.scene().cameras[0];
    {
        dSceneSettings dialog(&owner, s.kernel);
        dialog.create();
        EXPECT_EQ(dialog.tabBook->getCurrent(), dSceneSettings::page_lights);
        FX::FXSpinner* blades = nullptr;
        for (std::size_t i = 0; i < dialog.rows[dSceneSettings::page_cameras].size(); ++i)
            if (std::string(dialog.rows[dSceneSettings::page_cameras][i].path.c_str()) == "Blades")
                blades = dialog.rows[dSceneSettings::page_cameras][i].spinner;
        ASSERT_NE(blades, nullptr);
        EXPECT_EQ(blades->getValue(), 5000);
        EXPECT_EQ(run(dialog, dSceneSettings::ID_SETTINGS_OK), 1);
        EXPECT_EQ(dialog.cameraList->getNumItems(), 1);  // the modal run fills nothing twice
    }
    EXPECT_NE(s.scene().cameras[0].get(), before.get());  // the working copy went in
    EXPECT_EQ(s.blades(), 5000);
}

TEST(GuiSceneSettings, AnInitialCameraIndexOpensTheCamerasPageAndCancelKeepsTheScene) {
    NEED_DISPLAY();
    CameraScene s;
    ASSERT_EQ(s.scene().cameras.size(), 1u);
    FX::FXMainWindow owner(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner.create();
    const Oxel::Handle before = s.scene().cameras[0];
    {
        dSceneSettings dialog(&owner, s.kernel);
        dialog.copies.initialCamera = 0;
        dialog.create();
        EXPECT_EQ(dialog.tabBook->getCurrent(), dSceneSettings::page_cameras);
        EXPECT_EQ(dialog.cameraList->getNumItems(), 1);
        dialog.handle(&dialog, FXSEL(FX::SEL_COMMAND, dSceneSettings::ID_REMOVE_ALL_CAMERAS), nullptr);
        EXPECT_EQ(dialog.cameraList->getNumItems(), 0);
        EXPECT_EQ(dialog.rows[dSceneSettings::page_cameras].size(), 0u);
        EXPECT_EQ(run(dialog, dSceneSettings::ID_SETTINGS_CANCEL), 0);
    }
    ASSERT_EQ(s.scene().cameras.size(), 1u);
    EXPECT_EQ(s.scene().cameras[0].get(), before.get());
    EXPECT_EQ(s.scene().activeCamera.get(), before.get());
}

namespace {

// The row of the page whose parameter path is the text; null when none is.
SheetRowRecord* row_of(dSceneSettings& dialog, int page, const char* path) {
    for (std::size_t i = 0; i < dialog.rows[page].size(); ++i)
        if (std::string(dialog.rows[page][i].path.c_str()) == path) return &dialog.rows[page][i];
    return nullptr;
}

x::rgb_triple colour_of(const Oxel::Handle& object, const char* path) {
    x::any value;
    if (!object->GetParameterByPath(x::string(path), value, nullptr) || value.get_type() != x::value_type::rgb)
        return {-1, -1, -1};
    return value.get_rgb();
}

void expect_colour(const x::rgb_triple& c, float r, float g, float b) {
    EXPECT_NEAR(c.red, r, 1e-5f);
    EXPECT_NEAR(c.green, g, 1e-5f);
    EXPECT_NEAR(c.blue, b, 1e-5f);
}

// The swatch's pixel, as the colour's own icon fill gives it.
void expect_swatch(const SheetRowRecord& row, float r, float g, float b) {
    const FX::FXColor* data = row.button->getIcon()->getData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0] & 0xffffffu, ColorIconPixels(1, 1, r, g, b).at(0, 0) & 0xffffffu);
}

}  // namespace

TEST(GuiSceneSettings, AColourRowShowsRescalesAndPicksItsColour) {
    NEED_DISPLAY();
    CameraScene s;
    s.scene().EditGlobalSettings();
    ASSERT_TRUE(s.scene().globalSettings->SetParameter(x::string("Ambient Light"),
                                                       x::any(x::rgb_triple{2.0f, 1.0f, 0.5f}), nullptr));
    FX::FXMainWindow owner(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner.create();
    dSceneSettings dialog(&owner, s.kernel);
    dialog.create();
    SheetRowRecord* row = row_of(dialog, dSceneSettings::page_global, "Ambient Light");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->dial && row->textField && row->button);
    // The first row of its group: the group's rows are laid out in two columns.
    auto* grid = dynamic_cast<FX::FXMatrix*>(row->button->getParent()->getParent());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->getNumColumns(), 2);
    EXPECT_STREQ(row->textField->getText().text(), "2.000");
    EXPECT_EQ(row->dial->getValue(), 100);
    expect_swatch(*row, 2.0f, 1.0f, 0.5f);
    const Oxel::Handle working = dialog.copies.globalSettings;
    auto turn = [&](int position) {
        row->dial->setValue(position);
        return dialog.handle(row->dial, FXSEL(FX::SEL_CHANGED, dSceneSettings::ID_COLOR_DIAL), nullptr);
    };
    EXPECT_EQ(turn(40), 1);
    expect_colour(colour_of(working, "Ambient Light"), 0.4f, 0.2f, 0.1f);
    EXPECT_STREQ(row->textField->getText().text(), "0.400");
    expect_swatch(*row, 0.4f, 0.2f, 0.1f);
    EXPECT_EQ(turn(0), 1);
    expect_colour(colour_of(working, "Ambient Light"), 0, 0, 0);
    EXPECT_EQ(turn(25), 1);  // back from black, the row's hue comes back
    expect_colour(colour_of(working, "Ambient Light"), 0.25f, 0.125f, 0.0625f);
    // A text that is no number whole is not taken while typed, and Enter shows the
    // value in force again.
    auto typed = [&](const char* text, FX::FXuint type) {
        row->textField->setText(text);
        return dialog.handle(row->textField, FXSEL(type, dSceneSettings::ID_COLOR_TEXT), nullptr);
    };
    EXPECT_EQ(typed("1.5x", FX::SEL_CHANGED), 1);
    expect_colour(colour_of(working, "Ambient Light"), 0.25f, 0.125f, 0.0625f);
    EXPECT_EQ(typed("1.5x", FX::SEL_COMMAND), 1);
    EXPECT_STREQ(row->textField->getText().text(), "0.250");
    // Above 1 only by typing: the dial stays at its end.
    EXPECT_EQ(typed("1.5", FX::SEL_CHANGED), 1);
    expect_colour(colour_of(working, "Ambient Light"), 1.5f, 0.75f, 0.375f);
    EXPECT_EQ(row->dial->getValue(), 100);
    // The colour dialog starts at the colour and its pick replaces it whole.
    FX::FXColor start = 0;
    ModalSteps steps({[&](FX::FXWindow* w) {
        EXPECT_EQ(ModalSteps::title(w), "Select Color");
        auto* colours = dynamic_cast<FX::FXColorDialog*>(w);
        ASSERT_NE(colours, nullptr);
        start = colours->getRGBA();
        colours->setRGBA(FXRGBA(255, 128, 0, 255));
        ModalSteps::end(w, true);
    }});
    EXPECT_EQ(dialog.handle(row->button, FXSEL(FX::SEL_COMMAND, dSceneSettings::ID_COLOR_SWATCH), nullptr), 1);
    EXPECT_EQ(steps.unexpected, 0);
    EXPECT_EQ(start, FXRGBA(255, 191, 95, 255));  // (1.5, 0.75, 0.375) within 0 to 1
    expect_colour(colour_of(working, "Ambient Light"), 1.0f, 128 / 255.0f, 0.0f);
    EXPECT_STREQ(row->textField->getText().text(), "1.000");
    EXPECT_EQ(row->dial->getValue(), 100);
    expect_swatch(*row, 1.0f, 128 / 255.0f, 0.0f);
    // Every edit went to the working copy only.
    expect_colour(colour_of(s.scene().globalSettings, "Ambient Light"), 2.0f, 1.0f, 0.5f);
}

// The fog's own "Scatter" row given 0.1 and Ok: the scene's new medium scatters 0.1.
TEST(GuiSceneSettings, TheFogsScatterRowGivesTheSceneAFog) {
    NEED_DISPLAY();
    CameraScene s;
    s.scene().EditGlobalSettings();
    FX::FXMainWindow owner(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner.create();
    dSceneSettings dialog(&owner, s.kernel);
    dialog.create();
    SheetRowRecord* row = row_of(dialog, dSceneSettings::page_global, "./Simple Fog Interior/Scatter");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->textField->getText().text(), "0.000");
    row->textField->setText("0.1");
    EXPECT_EQ(dialog.handle(row->textField, FXSEL(FX::SEL_CHANGED, dSceneSettings::ID_COLOR_TEXT), nullptr), 1);
    EXPECT_EQ(run(dialog, dSceneSettings::ID_SETTINGS_OK), 1);
    const Oxel::Handle& medium = static_cast<Oxel::GlobalSettings*>(s.scene().globalSettings.get())->globalMedium;
    ASSERT_FALSE(medium.empty());
    EXPECT_STREQ(medium->GetModuleName().c_str(), "Simple Fog Interior");
    expect_colour(colour_of(medium, "Scatter"), 0.1f, 0.1f, 0.1f);
}

// A File row's browse button opens the file dialog in the folder of the row's text,
// offering its extension, and the process's current directory stays where it was.
TEST(GuiSceneSettings, AFileRowBrowsesFromItsFolderAndKeepsTheCurrentDirectory) {
    NEED_DISPLAY();
    CameraScene s;
    const Oxel::Linker& linker = s.kernel.GetLinker();
    const int ies = linker.FindModule(x::string("IES Light"), Oxel::type_emittance);
    ASSERT_GE(ies, 0);
    s.scene().lights.push_back(Oxel::Handle::owning(new Oxel::Light(
        Oxel::Handle::owning(linker.NewObject(ies)), x::transform(), x::shading_color(0, 0, 0), true, false, false,
        1.0f, false, true, true, 4.0f, 0.2f)));
    const std::string folder = ::testing::TempDir() + "file_row_" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    const std::string before = here;
    FX::FXMainWindow owner(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner.create();
    {
        dSceneSettings dialog(&owner, s.kernel);
        dialog.create();
        SheetRowRecord* row = nullptr;
        for (std::size_t i = 0; i < dialog.rows[dSceneSettings::page_lights].size() && !row; ++i)
            if (RowLabelFromPath(dialog.rows[dSceneSettings::page_lights][i].path) == x::string("Filename"))
                row = &dialog.rows[dSceneSettings::page_lights][i];
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(row->textField && row->button);
        struct Seen {
            std::string title, directory, patterns, current;
        } seen;
        auto browse = [&](const std::string& text, const std::string& choose) {
            row->textField->setText(text.c_str());
            ModalSteps steps({[&](FX::FXWindow* w) {
                auto* files = dynamic_cast<FX::FXFileDialog*>(w);
                ASSERT_NE(files, nullptr);
                std::string directory = files->getDirectory().text();
                if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
                // Not even while the dialog is open: other threads resolve names against it.
                char open_in[4096];
                seen = {ModalSteps::title(w), directory, files->getPatternList().text(),
                        getcwd(open_in, sizeof open_in) ? open_in : ""};
                files->setFilename(choose.c_str());
                ModalSteps::end(w, true);
            }});
            const long handled =
                dialog.handle(row->button, FXSEL(FX::SEL_COMMAND, dSceneSettings::ID_BROWSE_FILE), nullptr);
            EXPECT_EQ(steps.unexpected, 0);
            return handled;
        };
        EXPECT_EQ(browse(folder + "/sky.hdr", folder + "/lamp.ies"), 1);
        EXPECT_EQ(seen.title, row->path.c_str());
        EXPECT_EQ(seen.directory, folder);
        EXPECT_EQ(seen.patterns, "HDR Files (*.hdr)\nAll Files (*)");
        EXPECT_EQ(std::string(row->textField->getText().text()), folder + "/lamp.ies");
        EXPECT_EQ(seen.current, before);
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        EXPECT_EQ(std::string(here), before);
        // No folder and no extension: the current directory and every file.
        EXPECT_EQ(browse("sky", folder + "/other.ies"), 1);
        EXPECT_EQ(seen.directory, before);
        EXPECT_EQ(seen.patterns.find("(*."), std::string::npos) << seen.patterns;
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        EXPECT_EQ(std::string(here), before);
        // A right press applies the typed name, whether or not the light can read it.
        row->textField->setText("typed.ies");
        EXPECT_EQ(dialog.handle(row->button, FXSEL(FX::SEL_RIGHTBUTTONPRESS, dSceneSettings::ID_BROWSE_FILE),
                                nullptr),
                  1);
    }
    ::rmdir(folder.c_str());
}

namespace {

// An object whose "Map" is a bitmap texture handed out as a counted handle, whose
// "Frame Data" is a bare pointer that says nothing of what it points at, and whose
// "Placement" is a transform, with a colour and a real after them.
class TextureHolder : public Oxel::Declared<TextureHolder, Oxel::Object> {
public:
    static const Oxel::ParameterTable<TextureHolder>& Parameters() {
        static const Oxel::ParameterTable<TextureHolder> table = {
            Oxel::param<TextureHolder>(
                "Map", x::value_type::pointer, "The picture",
                [](TextureHolder& h, x::any& v) { v = x::any::handle(h.map); }, nullptr),
            Oxel::param<TextureHolder>(
                "Frame Data", x::value_type::pointer, "",
                [](TextureHolder& h, x::any& v) { v = x::any::pointer(&h.frame_data); }, nullptr),
            Oxel::value("Placement", &TextureHolder::placement, ""),
            Oxel::value("Tint", &TextureHolder::tint, ""),
            Oxel::value("Gain", &TextureHolder::gain, ""),
        };
        return table;
    }
    static const Oxel::GroupTable<TextureHolder>& Groups() {
        static const Oxel::GroupTable<TextureHolder> groups = {
            Oxel::ParameterGroup("Maps",
                                 {{Oxel::row_value, x::string("Map")}, {Oxel::row_value, x::string("Frame Data")}}),
            Oxel::ParameterGroup("Look", {{Oxel::row_value, x::string("Placement")},
                                          {Oxel::row_value, x::string("Tint")},
                                          {Oxel::row_value, x::string("Gain")}}),
        };
        return groups;
    }
    x::iconnector<x::BitmapTexture> map = x::iconnector<x::BitmapTexture>::owning(new x::BitmapTexture);
    int frame_data = 0;
    x::transform placement;
    x::shading_color tint{0.5f, 0.5f, 0.5f};
    float gain = 1;
};

}  // namespace

TEST(GuiSceneSettings, ATextureRowTakesTheChosenBitmapsImages) {
    NEED_DISPLAY();
    CameraScene s;
    // A red bitmap in the scene's list, kept by a holder of its own so that no purge
    // drops it.
    const Oxel::BitmapInfo red = RedBitmap();
    s.scene().bitmaps.push_back(red);
    auto* holder = new TextureHolder;
    const Oxel::Handle object = Oxel::Handle::owning(holder);
    FX::FXMainWindow owner(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner.create();
    dSceneSettings dialog(&owner, s.kernel);
    dialog.create();
    dialog.BuildParameterSheet(object, dSceneSettings::page_global, true, true);
    // The bare pointer and the transform get no row.
    ASSERT_EQ(dialog.rows[dSceneSettings::page_global].size(), 3u);
    SheetRowRecord& row = dialog.rows[dSceneSettings::page_global][0];
    EXPECT_STREQ(row.path.c_str(), "Map");
    ASSERT_NE(row.button, nullptr);
    EXPECT_STREQ(row.button->getTipText().text(), "The picture");
    auto swatch = [&] { return row.button->getIcon()->getData()[0] & 0xffffffu; };
    EXPECT_EQ(swatch(), 0u);  // no images: black
    for (bool first : {true, false}) {
        ModalSteps steps({[&](FX::FXWindow* w) {
            EXPECT_EQ(ModalSteps::title(w), "Bitmap Selection");
            PickBitmap(w, first);
        }});
        EXPECT_EQ(dialog.handle(row.button, FXSEL(FX::SEL_COMMAND, dSceneSettings::ID_TEXTURE), nullptr), 1);
        EXPECT_EQ(steps.unexpected, 0);
        if (first) {
            // The entry's images, shared, and the swatch shows them.
            EXPECT_EQ(holder->map->color.get(), red.color.get());
            EXPECT_TRUE(holder->map->alpha.empty());
            EXPECT_EQ(swatch(), PackIconPixel(220, 20, 10) & 0xffffffu);
        } else {
            // Accepted with nothing chosen: the texture is left without images.
            EXPECT_FALSE(holder->map->has_images());
            EXPECT_EQ(swatch(), 0u);
        }
    }
}

// Rows of one group share a grid; a colour that comes after a row that made the grid
// goes into it (three columns), and a rebuild leaves only the new sheet's records.
TEST(GuiSceneSettings, TheSheetKeepsOneGridPerRunAndOnlyTheLastSheetsRecords) {
    NEED_DISPLAY();
    CameraScene s;
    const Oxel::Handle object = Oxel::Handle::owning(new TextureHolder);
    FX::FXMainWindow owner(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner.create();
    dSceneSettings dialog(&owner, s.kernel);
    dialog.create();
    for (int build = 0; build < 2; ++build) {
        dialog.BuildParameterSheet(object, dSceneSettings::page_global, true, true);
        const x::array<SheetRowRecord>& rows = dialog.rows[dSceneSettings::page_global];
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_STREQ(rows[0].path.c_str(), "Map");
        EXPECT_STREQ(rows[1].path.c_str(), "Tint");
        EXPECT_STREQ(rows[2].path.c_str(), "Gain");
        // The transform made the "Look" grid and got no editor: three columns.
        auto* tint = dynamic_cast<FX::FXMatrix*>(rows[1].button->getParent()->getParent());
        auto* gain = dynamic_cast<FX::FXMatrix*>(rows[2].dial->getParent()->getParent()->getParent());
        ASSERT_NE(tint, nullptr);
        EXPECT_EQ(tint, gain);
        EXPECT_EQ(tint->getNumColumns(), 3);
        // The rows' widgets find their records from 0 on.
        EXPECT_EQ(RowIndexOf(unsigned(reinterpret_cast<std::uintptr_t>(rows[2].dial->getUserData()))), 2u);
    }
}
