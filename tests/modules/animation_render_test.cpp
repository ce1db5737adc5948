// Animations rendered frame by frame on this machine: a path of two pinhole cameras
// through the glass and mirror scene, each frame saved under its number. The first
// frame is the first node's picture, the last frame is seen from the last node, and
// a stop ends the sequence at once with only whole frames written.
#include "core/kinds/render/camera.h"
#include "core/kinds/render/ray_tracer.h"
#include "engine/registry/process.h"
#include "engine/render/animation_frames.h"
#include "glass_mirror_scene.h"
#include "holding_material.h"
#include "module_engine.h"
#include "scratch_folder.h"
#include "time_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using Oxel::Handle;
using Oxel::Kernel;
namespace fs = std::filesystem;

struct Folder {
    Folder() : path(new_scratch_folder("oxel-frames")) {}
    ~Folder() { fs::remove_all(path); }
    std::string operator/(const char* name) const { return path + "/" + name; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string path;
};

std::string bytes_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct AnimationRender : ::testing::Test {
    testing_modules::Engine engine;
    testing_modules::TextLog* text = new testing_modules::TextLog;
    Handle first, last, path;
    Folder folder;
    std::atomic<bool> keep{true}, rendering{false};
    std::atomic<unsigned> frame{0}, frameCount{0};

    void SetUp() override {
        Oxel::SetRenderPriority(0);
        engine.kernel.SetLog(x::iconnector<x::Log>::owning(text));
        engine.kernel.GetList(Kernel::image_handlers).push_back(engine.make("Free Image Support", Oxel::type_image_handler));
    }

    // The scene with its pinhole camera as the first node and a second one moved
    // and turned, Linear, 5 frames per second over 1 second: 6 frames.
    void build(const char* resolution) {
        ASSERT_TRUE(glass_mirror_scene::Build(engine, resolution, true, false, nullptr));
        Oxel::Scene& scene = *engine.kernel.GetActiveSceneHandle()->get();
        first = scene.activeCamera;
        last = first->Clone();
        x::transform moved = x::transform::from_euler_angles(-0.1f, 0.15f, 0.05f);
        moved.origin = x::vec3(0.6f, -0.3f, 0.8f);
        static_cast<Oxel::Camera&>(*last).SetFrame(moved);
        path = engine.make("Animation Camera", Oxel::type_camera);
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(path->SetChild("", first, Oxel::type_any));
        ASSERT_TRUE(path->SetChild("", last, Oxel::type_any));
        ASSERT_TRUE(path->SetParameter("Interpolation", x::any("Linear"), nullptr));
        ASSERT_TRUE(path->SetParameter("Rate", x::any(5), nullptr));
        ASSERT_TRUE(path->SetParameter("Duration", x::any(1.0f), nullptr));
        scene.cameras.push_back(first);
        scene.cameras.push_back(path);
        scene.activeCamera = path;
    }

    Oxel::AnimationJob job() {
        Oxel::AnimationJob j;
        j.output = (folder / "frames.png").c_str();
        j.keepRendering = &keep;
        j.rendering = &rendering;
        j.frame = &frame;
        j.frameCount = &frameCount;
        return j;
    }
    std::vector<std::string> frame_files(std::initializer_list<unsigned> frames) {
        std::vector<std::string> names;
        for (unsigned f : frames) {
            char name[32];
            std::snprintf(name, sizeof name, "frames_%04u.png", f);
            names.push_back(name);
        }
        return names;
    }
};

TEST_F(AnimationRender, EveryFrameIsWrittenFromTheFirstNodeToTheLast) {
    build("32x24");
    Oxel::AnimationResult result = Oxel::RenderAnimation(engine.kernel, Oxel::RenderImage, job());
    EXPECT_TRUE(result.rendered);
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(result.written, 6u);
    EXPECT_EQ(folder.entries(), frame_files({0, 1, 2, 3, 4, 5}));  // and no frames.png
    EXPECT_NE(text->text.find("Starting batch/animation rendering of 6 frames in total (5 f/sec)\n"),
              std::string::npos)
        << text->text;
    EXPECT_NE(text->text.find("Finished in 0 seconds!\n"), std::string::npos);
    EXPECT_EQ(frameCount.load(), 6u);
    EXPECT_EQ(frame.load(), 5u);
    EXPECT_FALSE(rendering.load());
    // The last frame is seen from the last node.
    const x::transform& seen = static_cast<Oxel::Camera&>(*path).GetFrameConst();
    const x::transform& node = static_cast<Oxel::Camera&>(*last).GetFrameConst();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(seen.axis(i).x, node.axis(i).x, 1e-5f);
        EXPECT_NEAR(seen.axis(i).y, node.axis(i).y, 1e-5f);
        EXPECT_NEAR(seen.axis(i).z, node.axis(i).z, 1e-5f);
    }
    EXPECT_NEAR(seen.origin.x, 0.6f, 1e-5f);
    EXPECT_NEAR(seen.origin.y, -0.3f, 1e-5f);
    EXPECT_NEAR(seen.origin.z, 0.8f, 1e-5f);
    // The camera moved between frames.
    EXPECT_NE(bytes_of(folder / "frames_0000.png"), bytes_of(folder / "frames_0005.png"));

    // Frame 0 is the picture of the first node's camera, to the pixel.
    ASSERT_TRUE(path->SetParameter("Frame Selection", x::any("0"), nullptr));
    x::float_image animated, still;
    ASSERT_TRUE(Oxel::RenderAnimation(engine.kernel, animated, job()).rendered);
    engine.kernel.GetActiveSceneHandle()->get()->activeCamera = first;
    ASSERT_TRUE(engine.kernel.Render(still));
    ASSERT_EQ(animated.columns(), 32u);
    ASSERT_EQ(still.columns(), 32u);
    ASSERT_EQ(still.rows(), animated.rows());
    for (std::uint32_t y = 0; y < still.rows(); ++y)
        for (std::uint32_t x = 0; x < still.columns(); ++x) {
            ASSERT_EQ(animated.at(x, y).r, still.at(x, y).r) << x << "," << y;
            ASSERT_EQ(animated.at(x, y).g, still.at(x, y).g) << x << "," << y;
            ASSERT_EQ(animated.at(x, y).b, still.at(x, y).b) << x << "," << y;
        }
    ASSERT_TRUE(engine.kernel.SaveImage((folder / "still.png").c_str(), still, nullptr, 0));
    EXPECT_EQ(bytes_of(folder / "frames_0000.png"), bytes_of(folder / "still.png"));
}

TEST_F(AnimationRender, SelectedFramesOnlyAndWhatCannotBeRendered) {
    build("16x12");
    ASSERT_TRUE(path->SetParameter("Frame Selection", x::any("4-2"), nullptr));
    // The frames written are the frames the animation shell is told of: 3 of 6.
    const Oxel::AnimationResult selected = Oxel::RenderAnimation(engine.kernel, Oxel::RenderImage, job());
    EXPECT_TRUE(selected.saved);
    EXPECT_EQ(selected.written, 3u);
    EXPECT_EQ(frameCount.load(), 6u);
    EXPECT_EQ(folder.entries(), frame_files({2, 3, 4}));
    EXPECT_NE(text->text.find("of 3 frames in total"), std::string::npos);

    // A folder that does not exist: the first frame fails and ends the sequence.
    Oxel::AnimationJob nowhere = job();
    nowhere.output = (folder / "missing/frames.png").c_str();
    Oxel::AnimationResult result = Oxel::RenderAnimation(engine.kernel, Oxel::RenderImage, nowhere);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.written, 0u);
    EXPECT_EQ(frame.load(), 2u);
    EXPECT_NE(text->text.find("Error: The frame can not be written to \"" + folder.path + "/missing/frames_0002.png\"\n"),
              std::string::npos)
        << text->text;

    // Without a file name to number from, or without an animated camera, nothing
    // is rendered.
    struct Case {
        const char* name;
        bool animated;
        const char* output;
        const char* message;
    } cases[] = {
        {"no output name", true, "", "Error: No file name to number the animation frames from\n"},
        {"pinhole camera", false, nullptr, "Error: The active camera renders no animation\n"},
    };
    ASSERT_TRUE(path->SetParameter("Frame Selection", x::any(""), nullptr));
    for (const Case& c : cases) {
        text->text.clear();
        Oxel::AnimationJob j = job();
        if (c.output) j.output = c.output;
        engine.kernel.GetActiveSceneHandle()->get()->activeCamera = c.animated ? path : first;
        Oxel::AnimationResult r = Oxel::RenderAnimation(engine.kernel, Oxel::RenderImage, j);
        EXPECT_FALSE(r.rendered) << c.name;
        EXPECT_NE(text->text.find(c.message), std::string::npos) << c.name << ": " << text->text;
    }
    // A selection past the sequence's end renders nothing.
    engine.kernel.GetActiveSceneHandle()->get()->activeCamera = path;
    ASSERT_TRUE(path->SetParameter("Frame Selection", x::any("40"), nullptr));
    std::vector<std::string> before = folder.entries();
    EXPECT_TRUE(Oxel::RenderAnimation(engine.kernel, Oxel::RenderImage, job()).saved);
    EXPECT_EQ(folder.entries(), before);
}

TEST_F(AnimationRender, AStopDuringAFrameEndsAtOnceWithWholeFramesOnly) {
    build("160x120");
    ASSERT_TRUE(engine.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1));
    ASSERT_STREQ(engine.kernel.GetActive(Kernel::ray_tracers)->GetModuleName().c_str(), "Threaded Ray Tracer");
    // A floor that holds the worker shading it in frame 3 until the test lets it go:
    // the frame is surely being traced when the stop comes (this thread, which
    // renders the animation and pre-evaluates the materials, never holds).
    auto* floor = new HoldingMaterial;
    floor->brdf.holds = [&] { return frame.load() == 3; };
    Oxel::Scene& scene = *engine.kernel.GetActiveSceneHandle()->get();
    ASSERT_FALSE(scene.models.empty());
    static_cast<Oxel::Model&>(*scene.models[0]).material = Handle::owning(floor);
    bool stopped_in_frame = false;
    std::thread stopper([&] {
        // A worker is in frame 3, held: the frame cannot end before the stop.
        stopped_in_frame = testing_time::wait_until([&] { return floor->brdf.held.load(); });
        // As the application stops: the flag first, then the tracer, read in place.
        keep.store(false);
        engine.kernel.GetActiveRayTracerHandle()->get()->ExecuteCommandByPath(x::string("Stop Tracing"), nullptr);
        floor->brdf.released = true;
    });
    Oxel::AnimationResult result = Oxel::RenderAnimation(engine.kernel, Oxel::RenderImage, job());
    stopper.join();
    EXPECT_TRUE(stopped_in_frame);
    EXPECT_TRUE(result.rendered);
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(result.written, 3u);
    EXPECT_EQ(frame.load(), 3u);
    EXPECT_FALSE(rendering.load());
    // Frames 0 to 2, whole, and nothing else: no frame 3, no half-written file.
    EXPECT_EQ(folder.entries(), frame_files({0, 1, 2}));
    for (unsigned f : {0u, 1u, 2u}) {
        char name[32];
        std::snprintf(name, sizeof name, "frames_%04u.png", f);
        EXPECT_GT(fs::file_size(folder / name), 1000u) << name;
    }
}

}  // namespace
