// "Render Settings" on a display: the presets and enabled controls the widgets show,
// the gathering method that is not available, typed numbers refused or reset, Ok that
// writes nothing the user left alone, Cancel that writes nothing at all, and Render >
// Setup refused while a render runs, modules added by its check kept after Cancel;
// render settings saved from the window are a preset.
#include "Interface/render/camera_selection.h"
#include "Interface/render/render_settings.h"

#include "engine/scene/scene.h"
#include "gui_input.h"
#include "gui_main_window.h"
#include "render_setup_fixture.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

FX::FXSelector answer_ok(const std::string&) { return FX::FXMessageBox::ID_CLICKED_OK; }

// Runs the dialog modally and ends it as a person would, with Ok or Cancel.
long run(dRenderSettings& dialog, FX::FXSelector end) {
    ModalSteps steps({[&](FX::FXWindow* w) { w->handle(w, FXSEL(FX::SEL_COMMAND, end), nullptr); }});
    const long result = long(dialog.execute(FX::PLACEMENT_OWNER));
    EXPECT_EQ(steps.unexpected, 0);
    return result;
}

// Text typed into an editable combo: its text, and the changed message it sends.
void type_into(dRenderSettings& dialog, FX::FXComboBox* box, const char* text) {
    box->setText(text);
    dialog.handle(box, FXSEL(FX::SEL_CHANGED, box->getSelector()), (void*)box->getText().text());
}

void pick(FX::FXComboBox* box, int item) { box->setCurrentItem(item, TRUE); }

std::string text(FX::FXComboBox* box) { return box->getText().text(); }

struct Owner {
    Owner() : window(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200) { window.create(); }
    FX::FXMainWindow window;
};

}  // namespace

TEST(GuiRenderSettings, PresetsAndTheControlsOfEachMethod) {
    NEED_DISPLAY();
    SetupKernel s;
    s.set_list(Oxel::Kernel::irradiance_estimators, {s.make("Density Estimation")}, 0);
    s.set(s.irradiance(), "Samples per Light", x::any(750));
    s.set(s.irradiance(), "Direct Lighting", x::any(false));
    Owner owner;
    dRenderSettings dialog(&owner.window, s.kernel);
    dialog.create();
    EXPECT_EQ(dialog.giMethodCombo->getCurrentItem(), gi_photon_indirect);
    EXPECT_EQ(text(dialog.photonsCombo), "750 - Custom");
    EXPECT_EQ(dialog.photonsCombo->getNumItems(), 6);
    EXPECT_TRUE(dialog.photonsCombo->isEnabled());
    EXPECT_FALSE(dialog.gatheringRaysCombo->isEnabled());

    dialog.values.photonCount = 10000000;
    dialog.FillPhotonPresets();
    EXPECT_EQ(dialog.photonsCombo->getCurrentItem(), 5);
    EXPECT_EQ(text(dialog.photonsCombo), "10000000 - A Lot");

    pick(dialog.giMethodCombo, gi_final_gathering);
    EXPECT_TRUE(dialog.gatheringAccuracyCombo->isEnabled());
    EXPECT_TRUE(dialog.densityCountSpinner->isEnabled());
    EXPECT_EQ(dialog.causticsMethodCombo->getNumItems(), 3);
    dialog.values.gatheringAccuracy = 0.15004f;
    dialog.FillRealPresets();
    EXPECT_EQ(text(dialog.gatheringAccuracyCombo), "0.15 - Good");
    dialog.values.gatheringAccuracy = 0.1502f;
    dialog.FillRealPresets();
    EXPECT_EQ(text(dialog.gatheringAccuracyCombo), "0.150200 - Custom");
    EXPECT_EQ(dialog.gatheringAccuracyCombo->getNumItems(), 6);

    // Method None: the three editable combos are empty.
    pick(dialog.giMethodCombo, gi_none);
    for (FX::FXComboBox* box : {dialog.photonsCombo, dialog.gatheringRaysCombo, dialog.gatheringAccuracyCombo}) {
        EXPECT_EQ(box->getNumItems(), 0);
        EXPECT_EQ(text(box), "");
        EXPECT_FALSE(box->isEnabled());
    }
    EXPECT_EQ(dialog.causticsMethodCombo->getNumItems(), 2);
    // Interreflection: the photons combo says whether lights are sampled.
    pick(dialog.giMethodCombo, gi_interreflection);
    EXPECT_EQ(text(dialog.photonsCombo), "On");
    EXPECT_FALSE(dialog.photonsCombo->isEnabled());
    EXPECT_TRUE(dialog.gatheringRaysCombo->isEnabled());

    // The first AA method leaves no threshold to set.
    ASSERT_EQ(dialog.aaMethodCombo->getNumItems(), 4);
    EXPECT_TRUE(dialog.aaThresholdSpinner->isEnabled());
    pick(dialog.aaMethodCombo, 1);
    pick(dialog.aaMethodCombo, 0);
    EXPECT_FALSE(dialog.aaThresholdSpinner->isEnabled());
    pick(dialog.aaMethodCombo, 3);
    EXPECT_TRUE(dialog.aaThresholdSpinner->isEnabled());
}

TEST(GuiRenderSettings, TheCardGatheringMethodIsNotAvailableAsTheDialogOpens) {
    NEED_DISPLAY();
    SetupKernel s;
    s.set_list(Oxel::Kernel::irradiance_estimators, {Oxel::Handle::owning(new CCardGathering)}, 0);
    Owner owner;
    dRenderSettings dialog(&owner.window, s.kernel);
    {
        BoxAnswerer boxes(answer_ok);
        dialog.create();
        EXPECT_EQ(boxes.seen, std::vector<std::string>{
                                  "Not available|Sorry, the GPU gathering version is currently unavailable."});
    }
    EXPECT_EQ(dialog.giMethodCombo->getCurrentItem(), gi_final_gathering_gpu);
    // It behaves as the software method.
    EXPECT_TRUE(dialog.gatheringRaysCombo->isEnabled());
    EXPECT_TRUE(dialog.densityCountSpinner->isEnabled());
}

TEST(GuiRenderSettings, TypedNumbersOkAndCancel) {
    NEED_DISPLAY();
    SetupKernel s;
    s.set_list(Oxel::Kernel::irradiance_estimators, {s.make("Diffuse Interreflection")}, 0);
    const Oxel::Handle gathering = s.irradiance();
    // Values no widget shows: a sample count of no level, bounce limits beyond the
    // spinners, a soft-shadow value of no choice.
    s.set(s.tracer(), "./Sampling Criteria/Diffuse Samples", x::any(100));
    s.set(s.tracer(), "Max Scatter Bounces", x::any(300));
    s.set(s.tracer(), "Max Dirac Bounces", x::any(2));
    s.set(s.tracer(), "Max Ray Tracing Depth", x::any(40));
    s.set(s.direct(), "Antialiasing", x::any(37.0f));
    Owner owner;
    {
        dRenderSettings dialog(&owner.window, s.kernel);
        dialog.create();
        EXPECT_EQ(text(dialog.fuzzyTracingCombo), "Custom");
        EXPECT_EQ(dialog.fuzzyTracingCombo->getCurrentItem(), 0);
        EXPECT_EQ(dialog.scatterBouncesSpinner->getValue(), 100);
        EXPECT_EQ(run(dialog, dRenderSettings::ID_OK), 1);
    }
    EXPECT_EQ(s.get(s.tracer(), "./Sampling Criteria/Diffuse Samples").get_integer(), 100);
    EXPECT_EQ(s.get(s.tracer(), "Max Scatter Bounces").get_integer(), 300);
    EXPECT_EQ(s.get(s.tracer(), "Max Ray Tracing Depth").get_integer(), 40);
    EXPECT_EQ(s.get(s.direct(), "Antialiasing").to_text(),
              x::any(37.0f).to_text());

    // Typed rays: a number is kept as typed, letters give 100, a negative or too
    // large count is refused and the field shows the count kept.
    {
        dRenderSettings dialog(&owner.window, s.kernel);
        dialog.create();
        FX::FXComboBox* rays = dialog.gatheringRaysCombo;
        type_into(dialog, rays, "350");
        EXPECT_EQ(dialog.values.gatheringRays, 350u);
        EXPECT_EQ(text(rays), "350");
        for (const char* refused : {"-5", "1e12", "65537"}) {
            type_into(dialog, rays, refused);
            EXPECT_EQ(dialog.values.gatheringRays, 350u) << refused;
            EXPECT_EQ(text(rays), "350 - Custom") << refused;
        }
        type_into(dialog, rays, "abc");
        EXPECT_EQ(dialog.values.gatheringRays, 100u);
        EXPECT_EQ(text(rays), "100 - Custom");
        type_into(dialog, dialog.gatheringAccuracyCombo, "0.1");
        for (const char* refused : {"nan", "-0.5", "1e12"}) {
            type_into(dialog, dialog.gatheringAccuracyCombo, refused);
            EXPECT_EQ(text(dialog.gatheringAccuracyCombo), "0.1 - Very Good") << refused;
        }
        // Typed but not yet taken: Ok takes it.
        rays->setText("500 - Many");
        EXPECT_EQ(run(dialog, dRenderSettings::ID_OK), 1);
    }
    EXPECT_EQ(s.get(gathering, "Final Gathering Rays").get_integer(), 500);
    EXPECT_EQ(s.get(s.tracer(), "./Sampling Criteria/Diffuse Samples").get_integer(), 100);

    // Photons typed beyond what the estimator takes are refused.
    {
        dRenderSettings dialog(&owner.window, s.kernel);
        dialog.create();
        pick(dialog.giMethodCombo, gi_photon_indirect);
        type_into(dialog, dialog.photonsCombo, "4000000000");
        EXPECT_EQ(dialog.values.photonCount, 10000u);
        EXPECT_EQ(text(dialog.photonsCombo), "10000 - Moderate");
        // Cancel writes nothing of all this.
        pick(dialog.fuzzyTracingCombo, 4);
        dialog.scatterBouncesSpinner->setValue(3);
        EXPECT_EQ(run(dialog, FX::FXDialogBox::ID_CANCEL), 0);
    }
    EXPECT_EQ(s.irradiance().block(), gathering.block());
    EXPECT_EQ(s.get(s.tracer(), "./Sampling Criteria/Diffuse Samples").get_integer(), 100);
    EXPECT_EQ(s.get(s.tracer(), "Max Scatter Bounces").get_integer(), 300);

    // Picks that Ok writes.
    {
        dRenderSettings dialog(&owner.window, s.kernel);
        dialog.create();
        pick(dialog.fuzzyTracingCombo, 4);
        dialog.diracBouncesSpinner->setValue(5);
        dialog.scatterBouncesSpinner->setValue(3);
        EXPECT_EQ(run(dialog, dRenderSettings::ID_OK), 1);
    }
    EXPECT_EQ(s.get(s.tracer(), "./Sampling Criteria/Diffuse Samples").get_integer(), 64);
    EXPECT_EQ(s.get(s.tracer(), "./Sampling Criteria/Specular Samples").get_integer(), 8);
    EXPECT_EQ(s.get(s.tracer(), "Max Ray Tracing Depth").get_integer(), 9);
    EXPECT_EQ(s.log->text, "");
}

TEST(GuiRenderSettings, SetupRefusedWhileARenderRuns) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    open_direct_box(w);
    if (HasFatalFailure()) return;
    {
        // The render's set-up waits for the values the scene's readers hold: while
        // a reader of its own thread holds them, the render thread runs and has not
        // ended (held on this thread, the lock would be taken before the toolkit's
        // own mutex inside each box's loop, the other way round from everywhere else).
        const SceneValuesHold hold;
        {
            BoxAnswerer boxes(answer_ok);
            ASSERT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENDER_NOW), nullptr), 1);
            EXPECT_TRUE(boxes.seen.empty());
        }
        // Refused while it runs, saying why once; the same for Insert.
        long result = -1;
        EXPECT_EQ(refusal_of(&w, dMainFrame::ID_RENDER_SETTINGS, result),
                  "Warning|Render > Setup has to wait: a render is running (Render > Stop ends it).|OK");
        EXPECT_EQ(result, 0);
        EXPECT_EQ(refusal_of(&w, dMainFrame::ID_INSERT_OMNI_LIGHT, result),
                  "Warning|Insert has to wait: a render is running (Render > Stop ends it).|OK");
        EXPECT_EQ(result, 0);
    }
    w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_STOP_RENDER), nullptr);
    EXPECT_TRUE(pump_until([] { return !renderStarted; })) << "the render did not end";
    // Idle again, the dialog opens (and Cancel closes it).
    ModalSteps steps({[](FX::FXWindow* d) {
        EXPECT_STREQ(static_cast<FX::FXTopWindow*>(d)->getTitle().text(), "Render Settings");
        d->handle(d, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_CANCEL), nullptr);
    }});
    EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENDER_SETTINGS), nullptr), 0);
    EXPECT_EQ(steps.unexpected, 0);
    EXPECT_EQ(steps.seen, std::vector<std::string>{"Render Settings"});
}

// The standard-module check's Yes adds the estimator; Cancel in the dialog then
// writes nothing, and what was added stays.
TEST(GuiRenderSettings, CancelAfterTheCheckKeepsTheAddedModulesAndWritesNothingElse) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    show_scene(&w, sphere_scene());
    const Oxel::Handle tracer = new_module("Standard Ray Tracer", Oxel::type_ray_tracer);
    const Oxel::Handle ambient = new_module("Ambient Evaluation", Oxel::type_direct_light_estimator);
    ASSERT_TRUE(tracer->SetParameter(x::string("Max Scatter Bounces"), x::any(300), nullptr));
    GlobalKernel.GetList(Oxel::Kernel::ray_tracers) = x::array<Oxel::Handle>();
    GlobalKernel.GetList(Oxel::Kernel::ray_tracers).push_back(tracer);
    GlobalKernel.SetActive(Oxel::Kernel::ray_tracers, tracer);
    GlobalKernel.GetList(Oxel::Kernel::direct_light_estimators) = x::array<Oxel::Handle>();
    GlobalKernel.GetList(Oxel::Kernel::direct_light_estimators).push_back(ambient);
    GlobalKernel.SetActive(Oxel::Kernel::direct_light_estimators, ambient);
    {
        BoxAnswerer boxes([](const std::string& title) {
            return title == "Add Missing Modules?" ? FX::FXSelector(FX::FXMessageBox::ID_CLICKED_YES)
                                                  : FX::FXSelector(FX::FXDialogBox::ID_CANCEL);
        });
        EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENDER_SETTINGS), nullptr), 0);
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[0].rfind("Add Missing Modules?|The render setup is specifically designed", 0), 0u);
        EXPECT_EQ(boxes.seen[1].rfind("Render Settings|", 0), 0u);
    }
    const x::array<Oxel::Handle>& estimators = GlobalKernel.GetList(Oxel::Kernel::direct_light_estimators);
    ASSERT_EQ(estimators.size(), 2u);
    EXPECT_EQ(estimators[0].block(), ambient.block());
    EXPECT_EQ(GlobalKernel.GetActive(Oxel::Kernel::direct_light_estimators)->GetModuleName(), "Refraction Enhanced");
    EXPECT_EQ(GlobalKernel.GetList(Oxel::Kernel::ray_tracers).size(), 1u);
    x::any bounces;
    ASSERT_TRUE(tracer->GetParameter(x::string("Max Scatter Bounces"), bounces, nullptr));
    EXPECT_EQ(bounces.get_integer(), 300);
}

TEST(GuiRenderSettings, RenderSettingsSavedFromTheWindowAreAPreset) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    ASSERT_TRUE(w.StartLoading((std::string(OXEL_EXAMPLES) + "/box.qzx").c_str(), false, false));
    wait_for_load();
    const std::string folder = ::testing::TempDir() + "program_" + std::to_string(::getpid());
    const std::string settings = folder + "/RenderSettings/";
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + settings + "' && cp '" + OXEL_EXAMPLES +
                           "/../Interface/render/RenderSettings/'*.xml '" + settings + "'")
                              .c_str()),
              0);
    // The render settings of the box, then the box's scene beside them.
    ASSERT_EQ(w.SaveSceneAs((settings + "Night").c_str(), 2), 1);
    ASSERT_EQ(w.SaveSceneAs((settings + "Box scene").c_str(), 0), 1);
    std::vector<std::string> names;
    const x::array<SettingsPreset> presets = dCameraSelection::ScanSettingsPresets(GlobalKernel, x::string(folder.c_str()));
    for (const SettingsPreset& p : presets) names.push_back(p.name.c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"## Custom Settings ##", "Draft", "Final", "Night"}));
    ASSERT_EQ(presets.size(), 4u);
    EXPECT_EQ(std::string(presets[3].path.c_str()), settings + "Night.qzx");

    // It loads as a preset: the box's own settings again after the draft's.
    const x::array<SettingsPreset> saved = settingsPresets;
    settingsPresets = presets;
    bool ok = false;
    SettingsPreset loaded;
    lastPresetIndex = 1;
    dCameraSelection::LoadSettingsPreset(GlobalKernel, ok, loaded, false);
    ASSERT_TRUE(ok);
    // The gathering rays of the active final gathering (0 without one).
    const auto gathering = [] {
        const Oxel::Handle active = GlobalKernel.GetActive(Oxel::Kernel::irradiance_estimators);
        if (active.empty() || active->GetModuleName() != "Diffuse Interreflection") return 0;
        x::any rays;
        active->GetParameter(x::string("Final Gathering Rays"), rays, nullptr);
        return rays.get_integer();
    };
    EXPECT_EQ(gathering(), 64) << "the draft gathers with 64 rays";
    lastPresetIndex = 3;
    dCameraSelection::LoadSettingsPreset(GlobalKernel, ok, loaded, false);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(loaded.name.c_str()), "Night");
    EXPECT_EQ(gathering(), 100) << "the box's settings gather with 100 rays";
    settingsPresets = saved;
    lastPresetIndex = 0;
    std::system(("rm -rf '" + folder + "'").c_str());
}
