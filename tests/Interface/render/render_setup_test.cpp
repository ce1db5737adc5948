// Render > Setup without the toolkit, on the engine's own modules: the standard-module
// check, the render settings read from the ray tracers and estimators, written back
// by Ok (only what the user changed), the preset texts and the typed numbers.
#include "Interface/render/render_setup.h"
#include "render_setup_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using List = Oxel::Kernel::List;

// Puts modules into a kernel's lists, sets parameters on them, runs the check, read or apply
// functions, and compares the module lists, parameters and log afterwards. The reading tests go
// from parameters to a RenderSettingsValues. The applying tests take such a snapshot, change a
// copy, hand both to ApplyRenderSettings and look at the parameters or read them again. The
// snapshot matters because a setting counts as changed only where the copy differs from it. The
// preset and typed-number tests at the end call plain functions and use no kernel state.
class RenderSetup : public ::testing::Test, protected SetupKernel {
protected:
    // Gives module names in list order, so a comparison with an expected vector also checks where
    // a new module was inserted and that none was added twice.
    std::vector<std::string> modules(List list) {
        std::vector<std::string> names;
        for (const Oxel::Handle& h : kernel.GetList(list)) names.push_back(h->GetModuleName().c_str());
        return names;
    }
    // An empty handle, meaning that no module is active, becomes "(none)", so a failed comparison
    // prints something readable. The result string is built while the local handle is still in
    // scope.
    std::string active(List list) {
        const Oxel::Handle h = kernel.GetActive(list);
        return h.empty() ? "(none)" : h->GetModuleName().c_str();
    }
    // Starts from a fresh value object on every call, so nothing from an earlier read can carry
    // over. Both readers fill the same object: one takes the ray tracer side, the other the method
    // and its estimators.
    RenderSettingsValues read() {
        RenderSettingsValues v;
        ReadRayTracing(kernel, v);
        ReadGIMethod(kernel, v);
        return v;
    }
};

// --- the standard-module check ---

TEST_F(RenderSetup, StandardModuleCheck) {
    int asked = 0;
    SetupAnswer answer = SetupAnswer::yes;
    // Captures by reference: the test changes the answer between calls without building a new
    // callback, and the counter shows how often the question was put.
    const auto ask = [&] {
        ++asked;
        return answer;
    };
    // The standard tracer in the list, another active; the estimator active: no question.
    set_list(Oxel::Kernel::ray_tracers, {make("Mask Ray Tracer"), make("Standard Ray Tracer")}, 0);
    EXPECT_TRUE(CheckStandardModules(kernel, ask));
    EXPECT_EQ(asked, 0);
    // The check only needs the standard tracer to be present. It neither moves it to the front nor
    // makes it active in place of the mask tracer.
    EXPECT_EQ(modules(Oxel::Kernel::ray_tracers), (std::vector<std::string>{"Mask Ray Tracer", "Standard Ray Tracer"}));
    EXPECT_EQ(active(Oxel::Kernel::ray_tracers), "Mask Ray Tracer");

    // "Ambient Evaluation" active, Yes: the enhanced estimator appended and active.
    set_list(Oxel::Kernel::direct_light_estimators, {make("Ambient Evaluation")}, 0);
    EXPECT_TRUE(CheckStandardModules(kernel, ask));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(modules(Oxel::Kernel::direct_light_estimators),
              (std::vector<std::string>{"Ambient Evaluation", "Refraction Enhanced"}));
    EXPECT_EQ(active(Oxel::Kernel::direct_light_estimators), "Refraction Enhanced");
    // Only the missing kind is added. The tracer list already held its standard module, so it must
    // not receive a second one.
    EXPECT_EQ(modules(Oxel::Kernel::ray_tracers), (std::vector<std::string>{"Mask Ray Tracer", "Standard Ray Tracer"}));

    // Both missing: No opens the dialog, Cancel does not; neither changes anything.
    struct Case {
        SetupAnswer answer;
        bool opens;
    } cases[] = {{SetupAnswer::no, true}, {SetupAnswer::cancel, false}};
    // The lists are filled again for each answer, so both cases start with both standard modules
    // missing.
    for (const Case& c : cases) {
        set_list(Oxel::Kernel::ray_tracers, {make("Mask Ray Tracer")}, 0);
        set_list(Oxel::Kernel::direct_light_estimators, {make("Ambient Evaluation")}, 0);
        answer = c.answer;
        asked = 0;
        EXPECT_EQ(CheckStandardModules(kernel, ask), c.opens);
        // Two missing modules still lead to a single question, not one per module.
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(modules(Oxel::Kernel::ray_tracers), std::vector<std::string>{"Mask Ray Tracer"});
        EXPECT_EQ(modules(Oxel::Kernel::direct_light_estimators), std::vector<std::string>{"Ambient Evaluation"});
    }

    // Yes with an empty tracer list: the new standard tracer is first and active.
    answer = SetupAnswer::yes;
    // The index -1 stands for no active module, the only possible choice for an empty list.
    set_list(Oxel::Kernel::ray_tracers, {}, -1);
    EXPECT_TRUE(CheckStandardModules(kernel, ask));
    EXPECT_EQ(modules(Oxel::Kernel::ray_tracers), std::vector<std::string>{"Standard Ray Tracer"});
    EXPECT_EQ(active(Oxel::Kernel::ray_tracers), "Standard Ray Tracer");
    EXPECT_EQ(log->text, "");

    // A registry that makes neither: a warning each, and the dialog still opens.
    set_list(Oxel::Kernel::ray_tracers, {make("Mask Ray Tracer")}, 0);
    set_list(Oxel::Kernel::direct_light_estimators, {make("Ambient Evaluation")}, 0);
    // With an empty registry handle the check cannot create modules. The answer is still yes from
    // the step before, so it tries both kinds and logs one warning for each, the tracer first.
    kernel.GetLinkerHandle() = x::iconnector<Oxel::Linker>();
    EXPECT_TRUE(CheckStandardModules(kernel, ask));
    EXPECT_EQ(log->text,
              "Warning: Could not add module 'Standard Ray Tracer'\nWarning: Could not add module 'Refraction "
              "Enhanced'\n");
    // A failed creation leaves the list as it was, without an empty entry in it.
    EXPECT_EQ(modules(Oxel::Kernel::ray_tracers), std::vector<std::string>{"Mask Ray Tracer"});

    // Without an active scene: a warning, no question, no dialog.
    log->text.clear();
    // The two checks above have raised the counter, so it must go back to zero before the test can
    // show that no question is asked.
    asked = 0;
    kernel.SetActiveScene(x::iconnector<Oxel::Scene>());
    EXPECT_FALSE(CheckStandardModules(kernel, ask));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(log->text, "Warning: Active scene is null\n");
}

// --- reading ---

TEST_F(RenderSetup, BounceLimitsComeFromTheFirstTracerThatKnowsThem) {
    // Only the second tracer knows the bounce limits; the choices come from the
    // first tracer that has any.
    set_list(Oxel::Kernel::ray_tracers, {make("Mask Ray Tracer"), make("Standard Ray Tracer")}, 0);
    set(tracer(1), "Max Scatter Bounces", x::any(7));
    set(tracer(1), "Max Dirac Bounces", x::any(2));
    // One read mixes two sources: the limits 7 and 2 come from the second tracer, the antialiasing
    // choices from the first, even though the first is the active one.
    RenderSettingsValues v = read();
    EXPECT_EQ(v.scatterBounces, 7);
    EXPECT_EQ(v.diracBounces, 2);
    EXPECT_EQ(v.aaMethods.size(), 3u);  // the mask tracer's three, not the standard tracer's four

    // Neither limit known, "Max Ray Tracing Depth" 8: both show 8.
    set_list(Oxel::Kernel::ray_tracers, {make("Depth Ray Tracer")}, 0);
    set(tracer(), "Max Ray Tracing Depth", x::any(8));
    v = read();
    EXPECT_EQ(v.scatterBounces, 8);
    EXPECT_EQ(v.diracBounces, 8);

    // Limits that differ: the depth is not consulted.
    set_list(Oxel::Kernel::ray_tracers, {make("Standard Ray Tracer")}, 0);
    set(tracer(), "Max Scatter Bounces", x::any(3));
    set(tracer(), "Max Dirac Bounces", x::any(4));
    set(tracer(), "Max Ray Tracing Depth", x::any(8));
    v = read();
    EXPECT_EQ(v.scatterBounces, 3);
    EXPECT_EQ(v.diracBounces, 4);
}

// There is no stored method to read back. It is derived from the active irradiance estimator, that
// estimator's parameters and the diffuser settings of the tracer, so each case builds one such
// combination.
TEST_F(RenderSetup, TheMethodIsRecognisedFromTheModules) {
    // The same module stands for two methods, and its "Direct Lighting" flag alone decides which.
    const auto density = [this](bool direct) {
        Oxel::Handle e = make("Density Estimation");
        set(e, "Direct Lighting", x::any(direct));
        return e;
    };
    // The secondary estimator is given by name, as text. Whether one is named separates final
    // gathering from plain interreflection.
    const auto interreflection = [this](const char* secondary) {
        Oxel::Handle e = make("Diffuse Interreflection");
        e->SetParameter(x::string("Secondary Estimator"), x::any(secondary), nullptr);
        return e;
    };
    struct Case {
        const char* what;
        Oxel::Handle estimator;
        int method;
    } cases[] = {
        {"none", Oxel::Handle(), gi_none},
        {"density, direct lighting", density(true), gi_photon_direct},
        {"density", density(false), gi_photon_indirect},
        {"gathering density", Oxel::Handle::owning(new CCardGathering), gi_final_gathering_gpu},
        {"interreflection", interreflection(""), gi_interreflection},
        {"interreflection with a secondary", interreflection("Photons"), gi_final_gathering},
        {"photon mapping", make("Photon Mapping"), gi_none},
    };
    for (const Case& c : cases) {
        // For the case without an estimator the list still gets the empty handle, but the index -1
        // leaves nothing active. The other cases activate their only entry.
        set_list(Oxel::Kernel::irradiance_estimators, {c.estimator}, c.estimator.empty() ? -1 : 0);
        // An active estimator that matches none of the known patterns, such as "Photon Mapping",
        // reads as no method, the same as having no estimator.
        EXPECT_EQ(read().giMethod, c.method) << c.what;
    }
    // The gathering density with hardware rendering off is the software method.
    set_list(Oxel::Kernel::irradiance_estimators, {Oxel::Handle::owning(new CCardGathering)}, 0);
    set(irradiance(), "./Final Gathering/Hardware Rendering", x::any(false));
    EXPECT_EQ(read().giMethod, gi_final_gathering);

    // Tracing diffusers is path tracing only with at least one diffuse sample.
    set_list(Oxel::Kernel::irradiance_estimators, {density(true)}, 0);
    set(tracer(), "./Sampling Criteria/Trace Diffusers", x::any(true));
    set(tracer(), "./Sampling Criteria/Diffuse Samples", x::any(0));
    // The diffuser flag is on but the sample count is 0, so the active density estimator still
    // decides the method.
    EXPECT_EQ(read().giMethod, gi_photon_direct);
    set(tracer(), "./Sampling Criteria/Diffuse Samples", x::any(4));
    // With 4 samples the tracer settings win over the estimator, although the density estimator is
    // still active with direct lighting on.
    EXPECT_EQ(read().giMethod, gi_path_tracing);
}

TEST_F(RenderSetup, ShootingAndGatheringValuesOfTheMethodsEstimators) {
    Oxel::Handle gathering = make("Diffuse Interreflection"), photons = make("Density Estimation");
    // The link between the two estimators goes through this name, not through the module name
    // "Density Estimation", so it has to match the text stored below as the secondary estimator.
    photons->SetName(x::string("Photons"));
    set_list(Oxel::Kernel::irradiance_estimators, {gathering, photons}, 0);
    gathering->SetParameter(x::string("Secondary Estimator"), x::any("Photons"), nullptr);
    set(gathering, "Final Gathering Rays", x::any(900));
    set(gathering, "Accuracy", x::any(0.1502f));
    set(gathering, "Max Recursion Depth", x::any(3));
    set(gathering, "./Tracing Criteria/Trace Reflections", x::any(false));
    set(photons, "Samples per Light", x::any(750));
    set(photons, "Max Photon Tracing Depth", x::any(7));
    set(photons, "./Final Gathering/Caustics", x::any(true));
    set(direct(), "PseudoCaustics", x::any(true));
    RenderSettingsValues v = read();
    // The values below are only meaningful for this method, so the test stops here if the link by
    // name was not recognised.
    ASSERT_EQ(v.giMethod, gi_final_gathering);
    EXPECT_EQ(v.gatheringRays, 900u);
    EXPECT_FLOAT_EQ(v.gatheringAccuracy, 0.1502f);
    EXPECT_EQ(v.gatheringDepth, 3);
    EXPECT_FALSE(v.reflections);
    EXPECT_EQ(v.photonCount, 750u);
    EXPECT_EQ(v.shootingDepth, 7);
    // Both kinds of caustics are switched on here. The photon estimator's flag gives 2 and hides
    // the direct light estimator's, which would give 1.
    EXPECT_EQ(v.causticsMethod, 2);  // the photon map's caustics before the pseudo ones

    // A secondary estimator that is not in the list: shooting defaults, and the
    // caustics from the direct light estimator.
    gathering->SetParameter(x::string("Secondary Estimator"), x::any("Elsewhere"), nullptr);
    v = read();
    // The method depends on a secondary estimator being named, not on finding it. The name
    // "Elsewhere" matches nothing in the list, yet this is still final gathering.
    EXPECT_EQ(v.giMethod, gi_final_gathering);
    EXPECT_EQ(v.photonCount, 10000u);
    EXPECT_EQ(v.shootingDepth, 5);
    // The photon estimator is out of reach now, so its caustics flag no longer counts, and the
    // pseudo caustics set earlier show through as 1.
    EXPECT_EQ(v.causticsMethod, 1);
}

// --- applying ---

TEST_F(RenderSetup, BouncesAndFuzzyTracingWriteTheTracers) {
    // The same snapshot serves all cases below, so each one is a change from 5 and 5, whatever the
    // case before has written to the tracer.
    const RenderSettingsValues opened = read();
    ASSERT_EQ(opened.scatterBounces, 5);
    ASSERT_EQ(opened.diracBounces, 5);
    // The depth is derived from the two limits. Equal limits give that same number, so 3 and 3
    // give 3. Different limits give their sum plus one: 3 and 5 give 9, 0 and 7 give 8.
    struct Case {
        int scatter, dirac, depth;
    } cases[] = {{3, 5, 9}, {3, 3, 3}, {0, 7, 8}};
    for (const Case& c : cases) {
        RenderSettingsValues v = opened;
        v.scatterBounces = c.scatter, v.diracBounces = c.dirac;
        ApplyRenderSettings(kernel, v, opened);
        EXPECT_EQ(get(tracer(), "Max Ray Tracing Depth").get_integer(), c.depth) << c.scatter << " " << c.dirac;
        EXPECT_EQ(get(tracer(), "Max Scatter Bounces").get_integer(), c.scatter);
        EXPECT_EQ(get(tracer(), "Max Dirac Bounces").get_integer(), c.dirac);
    }
    // Level 0 means no samples. Above it the diffuse count is 4 to the power of level minus one
    // and the specular count 2 to the same power: level 4 gives 64 and 8, level 8 gives 16384 and
    // 128.
    struct Level {
        int level, diffuse, specular;
    } levels[] = {{4, 64, 8}, {0, 0, 0}, {8, 16384, 128}, {1, 1, 1}};
    for (const Level& l : levels) {
        RenderSettingsValues v = opened;
        v.fuzzyTracing = l.level;
        ApplyRenderSettings(kernel, v, opened);
        EXPECT_EQ(get(tracer(), "./Sampling Criteria/Diffuse Samples").get_integer(), l.diffuse) << l.level;
        EXPECT_EQ(get(tracer(), "./Sampling Criteria/Specular Samples").get_integer(), l.specular) << l.level;
    }
    // Every tracer of the list is written.
    set_list(Oxel::Kernel::ray_tracers, {make("Standard Ray Tracer"), make("Standard Ray Tracer")}, 1);
    RenderSettingsValues v = read();
    const RenderSettingsValues before = v;
    // The setting is a number, but the tracer stores the text of the choice, which is what the
    // loop below compares. The first tracer is not active here and must be written as well.
    v.aaMethod = 2;
    ApplyRenderSettings(kernel, v, before);
    for (std::size_t i : {0u, 1u}) EXPECT_EQ(get(tracer(i), "Antialiasing").get_string(), "Iterative Pass 3x3");
}

TEST_F(RenderSetup, EachMethodSwitchesTheEstimatorsAndOnlyDirectAndIndirectPhotonsDisableTheDirectLight) {
    // The estimator is the module expected to be active afterwards. Path tracing has none to
    // compare, because it is recognised from the tracer settings.
    struct Case {
        int method;
        bool enabled;
        const char* estimator;
    } cases[] = {
        {gi_photon_indirect, true, "Density Estimation"},     {gi_photon_direct, false, "Density Estimation"},
        {gi_final_gathering, true, "Diffuse Interreflection"}, {gi_final_gathering_gpu, true, "Density Estimation"},
        {gi_interreflection, true, "Diffuse Interreflection"}, {gi_path_tracing, true, nullptr},
    };
    for (const Case& c : cases) {
        // Each method starts from the fixture's initial state, where no method is recognised.
        // Otherwise the estimators made for one case would still be in the list for the next.
        reset();
        set(direct(), "Enabled", x::any(c.method == gi_photon_direct));  // the other way round
        const RenderSettingsValues opened = read();
        ASSERT_EQ(opened.giMethod, gi_none);
        RenderSettingsValues v = opened;
        v.giMethod = c.method;
        ApplyRenderSettings(kernel, v, opened);
        // The flag was set to the opposite of the expected value before applying, so this passes
        // only if the flag was really written.
        EXPECT_EQ(get(direct(), "Enabled").get_bool(), c.enabled) << c.method;
        if (c.estimator) {
            EXPECT_EQ(active(Oxel::Kernel::irradiance_estimators), c.estimator) << c.method;
        }
        // The engine's density estimation does not gather: that method reads back as
        // photon mapping.
        if (c.method != gi_final_gathering_gpu) {
            EXPECT_EQ(read().giMethod, c.method);
        }
    }
    // Relies on path tracing being the last case, with no reset since: these tracer flags are the
    // ones its Ok has written.
    EXPECT_TRUE(get(tracer(), "./Sampling Criteria/Trace Diffusers").get_bool());
    EXPECT_TRUE(get(tracer(), "./Sampling Criteria/Trace Translucencies").get_bool());

    // From direct and indirect photon mapping to none: no active estimator, the
    // direct light enabled again.
    reset();
    Oxel::Handle photons = make("Density Estimation");
    set(photons, "Direct Lighting", x::any(true));
    set_list(Oxel::Kernel::irradiance_estimators, {photons}, 0);
    set(direct(), "Enabled", x::any(false));
    const RenderSettingsValues opened = read();
    ASSERT_EQ(opened.giMethod, gi_photon_direct);
    RenderSettingsValues v = opened;
    v.giMethod = gi_none;
    ApplyRenderSettings(kernel, v, opened);
    // Switching to none only takes away the active estimator. The module stays in the list, as the
    // last line of this test checks.
    EXPECT_TRUE(irradiance().empty());
    EXPECT_TRUE(get(direct(), "Enabled").get_bool());
    EXPECT_EQ(modules(Oxel::Kernel::irradiance_estimators), std::vector<std::string>{"Density Estimation"});
}

TEST_F(RenderSetup, SoftwareGatheringMakesItsPhotonEstimatorOnceAndWritesIt) {
    // No irradiance estimator has been set up, so the first Ok has to create both the gathering
    // module and the photon module that it refers to.
    RenderSettingsValues opened = read();
    RenderSettingsValues v = opened;
    v.giMethod = gi_final_gathering;
    v.photonCount = 2000;
    v.causticsMethod = 2;
    ApplyRenderSettings(kernel, v, opened);
    EXPECT_EQ(modules(Oxel::Kernel::irradiance_estimators),
              (std::vector<std::string>{"Diffuse Interreflection", "Density Estimation"}));
    EXPECT_EQ(active(Oxel::Kernel::irradiance_estimators), "Diffuse Interreflection");
    // This handle is kept across the second Ok. The later check for 500 therefore shows that the
    // same module was written again, not a replacement.
    const Oxel::Handle photons = kernel.GetList(Oxel::Kernel::irradiance_estimators)[1];
    // The two modules are tied together by the photon module's own name. The next read and the
    // next Ok find the photon settings through this text.
    EXPECT_EQ(get(irradiance(), "Secondary Estimator").get_string(), photons->GetName());
    EXPECT_EQ(get(photons, "Samples per Light").get_integer(), 2000);
    EXPECT_TRUE(get(photons, "Direct Lighting").get_bool());
    EXPECT_TRUE(get(photons, "./Final Gathering/Caustics").get_bool());
    // Caustics method 2 is written in two places: on in the photon estimator, off in the direct
    // light estimator.
    EXPECT_FALSE(get(direct(), "PseudoCaustics").get_bool());

    // A second Ok finds it by name and adds nothing.
    opened = read();
    ASSERT_EQ(opened.giMethod, gi_final_gathering);
    EXPECT_EQ(opened.photonCount, 2000u);
    v = opened;
    v.photonCount = 500;
    v.gatheringRays = 80;
    ApplyRenderSettings(kernel, v, opened);
    // Still two modules. The photon count goes to the secondary estimator and the ray count to the
    // active one, each without creating anything.
    EXPECT_EQ(kernel.GetList(Oxel::Kernel::irradiance_estimators).size(), 2u);
    EXPECT_EQ(get(photons, "Samples per Light").get_integer(), 500);
    EXPECT_EQ(get(irradiance(), "Final Gathering Rays").get_integer(), 80);

    // Interreflection alone: the secondary estimator is forgotten, the method read again.
    opened = read();
    v = opened;
    v.giMethod = gi_interreflection;
    ApplyRenderSettings(kernel, v, opened);
    EXPECT_EQ(get(irradiance(), "Secondary Estimator").get_string(), "");
    EXPECT_EQ(read().giMethod, gi_interreflection);
}

TEST_F(RenderSetup, OkWritesNothingTheUserLeftAlone) {
    // Values the widgets cannot show: a sample count of no level, bounce limits and
    // a threshold beyond the spinners, a soft-shadow value of no choice.
    set(tracer(), "./Sampling Criteria/Diffuse Samples", x::any(100));
    set(tracer(), "Max Scatter Bounces", x::any(300));
    set(tracer(), "Max Dirac Bounces", x::any(2));
    set(tracer(), "Max Ray Tracing Depth", x::any(40));
    set(tracer(), "Antialiasing Threshold", x::any(2.5f));
    set(direct(), "Antialiasing", x::any(37.0f));
    Oxel::Handle photons = make("Density Estimation");
    set(photons, "Samples per Light", x::any(123456789));
    set_list(Oxel::Kernel::irradiance_estimators, {photons}, 0);
    // Reading fits the values to the widgets: 300 scatter bounces show as 100, and 100 diffuse
    // samples match no level, since level 4 stands for 64 and the next for 256. The level becomes
    // -1 and the custom flag is set.
    const RenderSettingsValues opened = read();
    EXPECT_EQ(opened.fuzzyTracing, -1);
    EXPECT_TRUE(opened.fuzzyCustom);
    EXPECT_EQ(opened.scatterBounces, 100);
    EXPECT_EQ(opened.softShadow, -1);
    // Both arguments are the same snapshot, so no setting differs and nothing may be written.
    // Writing the displayed values back would turn the 300 scatter bounces into 100.
    ApplyRenderSettings(kernel, opened, opened);
    EXPECT_EQ(get(tracer(), "./Sampling Criteria/Diffuse Samples").get_integer(), 100);
    EXPECT_EQ(get(tracer(), "Max Scatter Bounces").get_integer(), 300);
    // The depth is derived from the bounce limits only when these change. Deriving it here from
    // the displayed 100 and 2 would replace 40 by 103.
    EXPECT_EQ(get(tracer(), "Max Ray Tracing Depth").get_integer(), 40);
    EXPECT_FLOAT_EQ(get(tracer(), "Antialiasing Threshold").get_real(), 2.5f);
    EXPECT_EQ(get(photons, "Samples per Light").get_integer(), 123456789);
    EXPECT_EQ(get(direct(), "Antialiasing").to_text(), x::any(37.0f).to_text());
    EXPECT_EQ(log->text, "");
}

// --- presets and typed numbers ---

TEST_F(RenderSetup, PresetTexts) {
    PresetItems p = PhotonPresets(gi_photon_indirect, 750, true);
    EXPECT_EQ(p.items.size(), 6u);
    // A value that matches no preset gives the index -1 and a text of its own, while the list of
    // presets keeps its six entries.
    EXPECT_EQ(p.current, -1);
    EXPECT_EQ(p.text, "750 - Custom");
    p = PhotonPresets(gi_path_tracing, 10000000, true);
    ASSERT_EQ(p.current, 5);
    EXPECT_EQ(p.items[5], "10000000 - A Lot");
    // The match allows a small tolerance. 0.15004 is 0.00004 away from 0.15 and still selects that
    // preset, while 0.1502 further down is 0.0002 away and counts as custom.
    p = AccuracyPresets(gi_final_gathering, 0.15004f);
    ASSERT_EQ(p.current, 2);
    EXPECT_EQ(p.items[2], "0.15 - Good");
    p = AccuracyPresets(gi_final_gathering, 0.1502f);
    EXPECT_EQ(p.current, -1);
    // A custom accuracy is printed with six decimals, so a small difference from a preset stays
    // visible.
    EXPECT_EQ(p.text, "0.150200 - Custom");
    EXPECT_EQ(AccuracyPresets(gi_interreflection, 0.00005f).current, 5);
    p = RayPresets(gi_interreflection, 500);
    ASSERT_EQ(p.current, 2);
    EXPECT_EQ(p.items[2], "500 - Many");
    // For interreflection the photon list shrinks to two entries. The count of 750 plays no part
    // in the choice, and false as the last argument selects "Off".
    p = PhotonPresets(gi_interreflection, 750, false);
    EXPECT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.items[p.current], "Off");
    // Method None uses none of them.
    EXPECT_TRUE(PhotonPresets(gi_none, 750, true).items.empty());
    EXPECT_TRUE(RayPresets(gi_none, 200).items.empty());
    EXPECT_TRUE(AccuracyPresets(gi_none, 0.25f).items.empty());
}

TEST_F(RenderSetup, TypedNumbers) {
    // The value starts at 7 and the default is 100, so the result shows what happened: a taken
    // text stores its number, a reset stores 100, and unset or refused leaves the 7. A number at
    // the start is enough, so a preset's own text such as "500 - Many" reads as 500.
    struct Case {
        const char* text;
        std::uint32_t most;
        TypedNumber result;
        std::uint32_t value;
    } cases[] = {
        {"350", max_gathering_rays, TypedNumber::taken, 350},
        {"500 - Many", max_gathering_rays, TypedNumber::taken, 500},
        {"  80abc", max_gathering_rays, TypedNumber::taken, 80},
        {"abc", max_gathering_rays, TypedNumber::reset, 100},
        {"", max_gathering_rays, TypedNumber::unset, 7},
        {"-5", max_gathering_rays, TypedNumber::refused, 7},
        {"1e12", max_gathering_rays, TypedNumber::refused, 7},
        {"65537", max_gathering_rays, TypedNumber::refused, 7},
        {"65536", max_gathering_rays, TypedNumber::taken, 65536},
        {"nan", max_photon_count, TypedNumber::refused, 7},
        {"inf", max_photon_count, TypedNumber::refused, 7},
        {"4000000000", max_photon_count, TypedNumber::refused, 7},
        {"2147483647", max_photon_count, TypedNumber::taken, 2147483647u},
    };
    for (const Case& c : cases) {
        // Set anew for each case, so that a 7 afterwards proves the function left the value alone.
        std::uint32_t value = 7;
        // The upper limit itself is allowed: 65536 is taken and 65537 refused. Exponents are
        // understood too, since "1e12" is refused as too large and not read as 1. 4000000000 would
        // fit the unsigned type but lies above the photon limit.
        EXPECT_EQ(ReadTypedCount(c.text, c.most, 100, value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // Accuracy follows the same rules with a start value of 0.5 and a default of 0.25. Zero is
    // valid, so "0.0 - Perfect" is taken, while negative, huge and non-numeric values such as
    // "nan" are refused and leave 0.5.
    struct Real {
        const char* text;
        TypedNumber result;
        float value;
    } reals[] = {{"0.1502", TypedNumber::taken, 0.1502f}, {"0.0 - Perfect", TypedNumber::taken, 0.0f},
                 {"x", TypedNumber::reset, 0.25f},         {"-0.1", TypedNumber::refused, 0.5f},
                 {"1e12", TypedNumber::refused, 0.5f},     {"nan", TypedNumber::refused, 0.5f}};
    for (const Real& r : reals) {
        float value = 0.5f;
        EXPECT_EQ(ReadTypedAccuracy(r.text, value), r.result) << r.text;
        EXPECT_FLOAT_EQ(value, r.value) << r.text;
    }
}

}  // namespace
