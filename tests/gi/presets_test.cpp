// The shipped render-settings presets ("Draft", "Final" of Interface/render/RenderSettings/)
// and the example scenes' own settings render the light of the Cornell box and of the
// three examples: region means against the bidirectional tracer's of the same scene
// at the same size (tests/scenes/regions.tsv, made by bench/region_means with the
// command written in its head). A region is measured over the pixels wholly inside
// it (yardstick::Inside), so that the reference's jittered samples and the standard
// tracer's central rays see the same surfaces.
#include "gi/yardstick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// The source tree: OXEL_TEST_DATA is tests/data, cut as text.
std::string SourceFolder() {
    std::string folder = OXEL_TEST_DATA;
    folder.erase(folder.find_last_of('/'));
    return folder.erase(folder.find_last_of('/'));
}

struct Reference {
    std::string size;
    double mean = 0, error = 0;
};

// The rows of regions.tsv of one scene by region name.
std::map<std::string, Reference> References(const std::string& scene) {
    std::map<std::string, Reference> out;
    for (const auto& r : yardstick::ReadTable("regions.tsv"))
        if (r.size() >= 5 && r[0] == scene) out[r[1]] = {r[2], std::stod(r[3]), std::stod(r[4])};
    return out;
}

struct Case {
    const char* name;
    const char* scene;     // "cornell" or an example's name
    const char* settings;  // a preset's file stem; empty: the scene's own settings
    double relative;       // allowed relative difference ...
    double errors;         // ... plus this many standard errors of the difference
    // Seeds, each rendered on one thread in a process of its own. Outside the
    // textured scene's spot a region's light is the rare gathering ray that finds the
    // small lit patch: its means over seeds are skewed, four of them reading up to 11 %
    // low where sixteen read 4 %, with a standard error that four seeds understate.
    int seeds = 4;
};

class Presets : public ::testing::TestWithParam<Case> {};

TEST_P(Presets, RegionsReadTheBidirectionalReference) {
    const Case& c = GetParam();
    const std::string root = SourceFolder();
    const std::string scene = std::string(c.scene) == "cornell" ? "cornell" : root + "/examples/" + c.scene + ".qzx";
    const std::vector<yardstick::Patch> regions = yardstick::Patches(c.scene);
    const std::map<std::string, Reference> reference = References(c.scene);
    ASSERT_FALSE(regions.empty());
    ASSERT_EQ(reference.size(), regions.size()) << "regions.tsv holds every region of " << c.scene;
    const std::string size = reference.begin()->second.size;
    const std::string preset = *c.settings ? root + "/Interface/render/RenderSettings/" + c.settings + ".xml" : "";

    std::vector<std::vector<double>> results;
    const int seeds = c.seeds;
    ASSERT_TRUE(yardstick::InChildren(seeds, regions.size(), results, [&](int s, std::vector<double>& out) {
        yardstick::Stage stage(scene, 0);
        if (!stage.Loaded() || !stage.Camera()->SetParameter(x::string("Resolution"), x::any(size.c_str()), nullptr))
            return false;
        if (!preset.empty() && !stage.kernel.LoadRenderSettings(x::string(preset.c_str()), nullptr)) return false;
        // Seeds far apart for the tracer's copies and the photons.
        for (Oxel::Kernel::List list : {Oxel::Kernel::ray_tracers, Oxel::Kernel::irradiance_estimators})
            for (Oxel::Handle& h : stage.kernel.GetList(list))
                if (!h.empty()) h->SetParameter(x::string("Random Seed"), x::any(5489 + 100 * (s + 1)), nullptr);
        x::float_image image;
        if (!stage.kernel.ConfigureThreadedRayTracer(1, false, 0, x::string(), -1) || !stage.kernel.Render(image))
            return false;
        image.normalize();
        for (const yardstick::Patch& p : regions)
            out.push_back(yardstick::PatchMean(image, yardstick::Inside(p.rect, image.columns(), image.rows())).luminance());
        return true;
    }));
    for (std::size_t i = 0; i < regions.size(); ++i) {
        double sum = 0, squares = 0;
        for (const auto& r : results) sum += r[i];
        const double mean = sum / seeds;
        for (const auto& r : results) squares += (r[i] - mean) * (r[i] - mean);
        const double error = std::sqrt(squares / (seeds - 1) / seeds);
        const Reference& ref = reference.at(regions[i].name);
        const double bound = c.relative * ref.mean + c.errors * std::hypot(error, ref.error);
        EXPECT_NEAR(mean, ref.mean, bound) << c.name << ": " << regions[i].name;
        if (std::getenv("YARDSTICK_LOG"))
            std::printf("%-18s %-28s %9.5f +- %.5f  reference %9.5f +- %.5f  %+.1f%%\n", c.name,
                        regions[i].name.c_str(), mean, error, ref.mean, ref.error, 100 * (mean / ref.mean - 1));
    }
}

// Each within a part of the reference and three standard errors of the difference:
// "Final" 3 %, "Draft" 10 %, the examples' own settings 5 %.
const Case cases[] = {
    {"FinalCornell", "cornell", "Final", 0.03, 3},       {"FinalBox", "box", "Final", 0.03, 3},
    {"FinalOutdoor", "outdoor", "Final", 0.03, 3},       {"FinalTextured", "textured", "Final", 0.03, 3, 16},
    {"DraftCornell", "cornell", "Draft", 0.10, 3},       {"DraftBox", "box", "Draft", 0.10, 3},
    {"DraftOutdoor", "outdoor", "Draft", 0.10, 3},       {"DraftTextured", "textured", "Draft", 0.10, 3, 16},
    {"OwnBox", "box", "", 0.05, 3},                      {"OwnOutdoor", "outdoor", "", 0.05, 3},
    {"OwnTextured", "textured", "", 0.05, 3, 16},
};

INSTANTIATE_TEST_SUITE_P(Table, Presets, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
