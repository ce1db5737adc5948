// The kernel around a render: filter stages, the filter hand-over, Render and
// PrepareRender, image saving through the handlers, colour hooks and the exchange
// of render settings.
#include "core/kinds/io/image_handler.h"
#include "engine/scene/globalsettings.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/rendersettings.h"
#include "engine/scene/scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Oxel::Handle;
using Oxel::Kernel;

// Gathers everything written to it in one string. The tests compare the whole text, so a warning
// that came twice would fail them just as a missing one would.
class RecordingLog : public x::Log {
public:
    Log& write(const char* text) override {
        text_ += text;
        return *this;
    }
    std::string text_;
};

using Events = std::vector<std::string>;

// A filter that notes its steps in a shared event list.
class StepFilter : public Oxel::Filter {
public:
    // The two flags only set what the steps return. Each step notes its event first, so a step
    // that fails still shows in the list.
    StepFilter(Events& events, const char* name, int stages, bool pre_ok = true, bool post_ok = true)
        : events_(events), name_(name), stages_(stages), pre_ok_(pre_ok), post_ok_(post_ok) {}
    x::string GetModuleName() const override { return x::string(name_); }
    // A bit mask: 1 asks for the pre-render step, 2 for the post-render step, 3 for both and 0 for
    // neither.
    int GetStages() const override { return stages_; }
    bool PreRender() override {
        events_.push_back(std::string(name_) + " pre");
        return pre_ok_;
    }
    // Keeps the address of the image, not a copy, so a test can check that the caller's own image
    // reached the filter.
    bool PostRender(x::float_image& image) override {
        events_.push_back(std::string(name_) + " post");
        seen_ = &image;
        return post_ok_;
    }
    bool IsPixelMapping() const override { return pixel_mapping_; }
    x::float_image* seen_ = nullptr;
    bool pixel_mapping_ = false;

private:
    Events& events_;
    // The pointer is kept, not the text, so the name must outlive the filter; the tests pass
    // string literals.
    const char* name_;
    int stages_;
    bool pre_ok_, post_ok_;
};

// A tracer that notes the filter it was given and its render.
class NotingTracer : public Oxel::RayTracer {
public:
    NotingTracer(Events& events, bool accepts = true, bool renders = true)
        : events_(events), accepts_(accepts), renders_(renders) {}
    x::string GetModuleName() const override { return x::string("Noting Tracer"); }
    // Notes only the address of the handle's block, which is enough to compare identities and is
    // null for an empty handle. The base is not called, and the bare address does not keep the
    // filter alive.
    bool SetFilter(const x::iconnector<Oxel::Filter>& filter) override {
        filter_block = filter.block();
        ++filters_given;
        return accepts_;
    }
    bool Render(x::float_image& image) override {
        events_.push_back("render");
        // Set whatever the result will be, so a test can tell from the image that the tracer ran,
        // even when the render as a whole reports failure.
        image.picture = true;
        return renders_;
    }
    x::connector_block* filter_block = nullptr;
    int filters_given = 0;

private:
    Events& events_;
    bool accepts_, renders_;
};

// Gives each test a fresh kernel with a recording log, a shared event list and an image. The
// helpers add filters and tracers that write to that list, so its order shows the order in which
// the kernel called them.
class KernelRender : public ::testing::Test {
protected:
    void SetUp() override {
        log = new RecordingLog;
        // The handle takes ownership; the bare pointer in the fixture is only for reading the text
        // and is good as long as the kernel keeps the log.
        kernel.GetLogHandle() = x::iconnector<x::Log>::owning(log);
    }
    // Called on a temporary tracer, so it can only clear a filter that is kept outside the single
    // object. It runs before the fixture's members go, while the event list that the filters refer
    // to still exists.
    void TearDown() override { Oxel::RayTracer().SetFilter(x::iconnector<Oxel::Filter>()); }
    // The list owns the filter and the returned pointer only observes it. Nothing is made active
    // here; a test that needs an active filter sets it itself.
    StepFilter* add_filter(const char* name, int stages, bool pre_ok = true, bool post_ok = true) {
        auto* f = new StepFilter(events, name, stages, pre_ok, post_ok);
        kernel.GetList(Kernel::filters).push_back(Handle::owning(f));
        return f;
    }
    // Only the first tracer added becomes active; later ones join the list and leave the active
    // one alone. Render therefore uses the first unless a test calls SetActive.
    NotingTracer* add_tracer(bool accepts = true, bool renders = true) {
        auto* t = new NotingTracer(events, accepts, renders);
        Handle h = Handle::owning(t);
        kernel.GetList(Kernel::ray_tracers).push_back(h);
        kernel.ActivateFirstIfNone(Kernel::ray_tracers);
        return t;
    }

    // Members are destroyed in reverse order, so the event list goes before the kernel and the
    // modules it holds. The destructors of the test filters and tracers must therefore not write
    // events.
    Kernel kernel;
    RecordingLog* log = nullptr;
    Events events;
    x::float_image image;
};

// The first Render puts a plain tracer in the active place, so the second finds one and has
// nothing to warn about. The list of tracers stays empty throughout.
TEST_F(KernelRender, WithoutRayTracerWarnsOnceAndKeepsThePlainTracer) {
    EXPECT_FALSE(kernel.Render(image));  // the plain tracer renders nothing
    EXPECT_EQ(log->text_, "Warning: Active ray tracer is null\n");
    Handle active = kernel.GetActive(Kernel::ray_tracers);
    ASSERT_FALSE(active.empty());
    EXPECT_EQ(active->GetModuleType(), 3);
    EXPECT_STREQ(active->GetModuleName().c_str(), "");
    EXPECT_EQ(kernel.GetList(Kernel::ray_tracers).size(), 0u);  // not in the list

    EXPECT_FALSE(kernel.Render(image));
    // The same text as after the first render: a second warning would have doubled the line.
    EXPECT_EQ(log->text_, "Warning: Active ray tracer is null\n");
    EXPECT_EQ(kernel.GetActive(Kernel::ray_tracers), active);
}

// Each row gives a filter's mask with the events expected from PrepareRender alone and then from a
// full Render. With mask 3 "F pre" stands in both, since Render runs the pre-render step again
// even after PrepareRender.
TEST_F(KernelRender, StageMasksChooseTheSteps) {
    struct Row {
        int mask;
        Events prepare, render;
    } rows[] = {
        {2, {}, {"render", "F post"}},
        {3, {"F pre"}, {"F pre", "render", "F post"}},
        {0, {}, {"render"}},
        {1, {"F pre"}, {"F pre", "render"}},
    };
    for (const Row& row : rows) {
        // A kernel of its own for each row, so that the filter of the row before does not add its
        // steps.
        Kernel k;
        events.clear();
        k.GetList(Kernel::filters).push_back(Handle::owning(new StepFilter(events, "F", row.mask)));
        k.GetList(Kernel::ray_tracers).push_back(Handle::owning(new NotingTracer(events)));
        k.ActivateFirstIfNone(Kernel::ray_tracers);
        EXPECT_TRUE(k.PrepareRender()) << "mask " << row.mask;
        EXPECT_EQ(events, row.prepare) << "mask " << row.mask;
        events.clear();
        EXPECT_TRUE(k.Render(image)) << "mask " << row.mask;
        EXPECT_EQ(events, row.render) << "mask " << row.mask;
    }
}

// Passing false leaves out only the post-render step of a filter that reports pixel mapping; its
// pre-render step still runs, so "Map pre" is in both lists. "B" has mask 2 and so never shows a
// pre-render step.
TEST_F(KernelRender, WithoutPixelMappingOnlyTheColourMappersLeaveThePictureAlone) {
    add_filter("A", 3);
    add_filter("Map", 3)->pixel_mapping_ = true;
    add_filter("B", 2);
    add_tracer();
    EXPECT_TRUE(kernel.Render(image, false));
    EXPECT_EQ(events, (Events{"A pre", "Map pre", "render", "A post", "B post"}));
    events.clear();
    EXPECT_TRUE(kernel.Render(image));
    EXPECT_EQ(events, (Events{"A pre", "Map pre", "render", "A post", "Map post", "B post"}));
}

// "A" fails before the render, so "B pre" is missing although B's mask is 3. The tracer and both
// post-render steps run all the same, yet the failure is remembered and Render returns false.
TEST_F(KernelRender, AFailingPreRenderStepStopsPreparationButNotTheRender) {
    StepFilter* first = add_filter("A", 3, false);
    add_filter("B", 3);
    NotingTracer* tracer = add_tracer();

    EXPECT_FALSE(kernel.PrepareRender());
    EXPECT_EQ(events, (Events{"A pre"}));
    EXPECT_EQ(tracer->filters_given, 1);  // the filter is still handed over
    EXPECT_EQ(tracer->filter_block, kernel.GetList(Kernel::filters)[0].block());

    events.clear();
    // The tracer and both post-render steps return true here, so the false can only come from A's
    // pre-render step.
    EXPECT_FALSE(kernel.Render(image));
    EXPECT_EQ(events, (Events{"A pre", "render", "A post", "B post"}));
    EXPECT_EQ(first->seen_, &image);
    EXPECT_TRUE(image.picture);
}

// The tracer succeeds and "A" then fails, so "B post" never comes and the result is false.
TEST_F(KernelRender, AFailingPostRenderStepEndsTheRender) {
    add_filter("A", 2, true, false);
    add_filter("B", 2);
    add_tracer();
    EXPECT_FALSE(kernel.Render(image));
    EXPECT_EQ(events, (Events{"render", "A post"}));
}

TEST_F(KernelRender, TheTracersResultDecides) {
    add_tracer(true, false);
    EXPECT_FALSE(kernel.Render(image));
    // An empty log tells this failure from the one for a missing tracer, which warns.
    EXPECT_EQ(log->text_, "");
}

// The refusing tracer comes first on purpose: the one behind it must still be given the filter,
// while the answer as a whole becomes false.
TEST_F(KernelRender, FilterHandOverUsesTheFirstFilterAndAsksEveryTracer) {
    NotingTracer* refusing = add_tracer(false);
    NotingTracer* taking = add_tracer();
    // No filter: an empty handle, and the answer is whether all accepted.
    EXPECT_FALSE(kernel.PrepareRender());
    EXPECT_EQ(refusing->filters_given, 1);
    EXPECT_EQ(taking->filters_given, 1);
    EXPECT_EQ(taking->filter_block, nullptr);

    add_filter("A", 2);
    add_filter("B", 2);
    kernel.SetActive(Kernel::filters, kernel.GetList(Kernel::filters)[1]);  // the active one is not used
    EXPECT_FALSE(kernel.PassFilterToRayTracers());
    EXPECT_EQ(taking->filter_block, kernel.GetList(Kernel::filters)[0].block());

    // An empty tracer slot receives a plain tracer first.
    kernel.GetList(Kernel::ray_tracers).push_back(Handle());
    // The result is not checked, as the refusing tracer makes it false in any case; what matters
    // is the slot it fills, at index 2 behind the two tracers added above.
    kernel.PassFilterToRayTracers();
    Handle& filled = kernel.GetList(Kernel::ray_tracers)[2];
    ASSERT_FALSE(filled.empty());
    EXPECT_EQ(filled->GetModuleType(), 3);
}

// "A" has only the post-render bit and "B" only the pre-render bit, so stages 1 and 2 pick one
// filter each. Stage 3 differs from a full render: "B" runs its post-render step though its mask
// lacks that bit.
TEST_F(KernelRender, ApplyFiltersByStage) {
    add_filter("A", 2);
    add_filter("B", 1);
    EXPECT_TRUE(kernel.ApplyFilters(image, 1));
    EXPECT_EQ(events, (Events{"B pre"}));
    events.clear();
    EXPECT_TRUE(kernel.ApplyFilters(image, 2));
    EXPECT_EQ(events, (Events{"A post"}));
    events.clear();
    // Stage 3 runs the post-render step of every filter with either bit.
    EXPECT_TRUE(kernel.ApplyFilters(image, 3));
    EXPECT_EQ(events, (Events{"A post", "B post"}));

    events.clear();
    x::array<Handle> list;
    // Its pre-render step fails but its post-render step does not, so stage 2 passes over the
    // whole list while stage 1 stops here, before "D".
    list.push_back(Handle::owning(new StepFilter(events, "C", 3, false)));
    list.push_back(Handle());  // the default filter: a post-render step that changes nothing
    list.push_back(Handle::owning(new StepFilter(events, "D", 3)));
    EXPECT_TRUE(Oxel::ApplyFilterList(image, list, 2));
    EXPECT_EQ(events, (Events{"C post", "D post"}));
    EXPECT_FALSE(Oxel::ApplyFilterList(image, list, 1));
    // The events were not cleared between the two calls, so the two post-render steps of the first
    // still stand in front.
    EXPECT_EQ(events, (Events{"C post", "D post", "C pre"}));
}

// Notes what it is asked to save; accepts files with its own extension.
class Saver : public Oxel::ImageHandler {
public:
    explicit Saver(const char* extension) : extension_(extension) {}
    // Counts the request and notes its arguments before deciding, so a refusal is counted too.
    bool SaveImage(const x::string& file, const x::float_image&, Oxel::PixelCallback callback,
                   std::int32_t reduction, bool final) override {
        ++asked;
        seen_callback = callback;
        seen_reduction = reduction;
        seen_final = final;
        // The extension is looked for anywhere in the name, not just at its end.
        return std::string(file.c_str()).find(extension_) != std::string::npos;
    }
    bool SaveBitmap(const x::string& file, const x::image<x::rgb8>&) override {
        ++asked;
        return std::string(file.c_str()).find(extension_) != std::string::npos;
    }
    // One count for both kinds of request, SaveImage and SaveBitmap.
    int asked = 0;
    Oxel::PixelCallback seen_callback = nullptr;
    // Starts at a value no test passes, so a request that never arrived cannot look like a real
    // one.
    int seen_reduction = -1;
    bool seen_final = false;

private:
    const char* extension_;
};

// Saver never calls it; the test only compares its address to see that the callback is passed on.
x::shading_color identity(const x::shading_color& c) { return c; }

TEST_F(KernelRender, SaveImageAsksTheHandlersInOrder) {
    x::string file("out.png");
    EXPECT_FALSE(kernel.SaveImage(file, image, nullptr, 1));  // no handler

    x::array<Handle>& handlers = kernel.GetList(Kernel::image_handlers);
    auto* hdr = new Saver(".hdr");
    auto* png = new Saver(".png");
    auto* late = new Saver(".png");
    handlers.push_back(Handle());
    handlers.push_back(Handle::owning(hdr));
    handlers.push_back(Handle::owning(png));
    handlers.push_back(Handle::owning(late));
    EXPECT_TRUE(kernel.SaveImage(file, image, identity, 2));
    ASSERT_FALSE(handlers[0].empty());  // filled with a default handler, which refused
    EXPECT_STREQ(handlers[0]->GetName().c_str(), "Null Image Handler");
    EXPECT_EQ(hdr->asked, 1);
    EXPECT_EQ(png->asked, 1);
    EXPECT_EQ(late->asked, 0);  // the first that accepts wins
    EXPECT_EQ(png->seen_callback, &identity);
    EXPECT_EQ(png->seen_reduction, 2);
    // The test gives no such argument; the kernel itself passes true to the handler.
    EXPECT_TRUE(png->seen_final);

    x::image<x::rgb8> bitmap;
    EXPECT_TRUE(kernel.SaveBitmap(x::string("b.hdr"), bitmap));
    EXPECT_FALSE(kernel.SaveBitmap(x::string("b.jpg"), bitmap));
    // Only "b.jpg" got this far: "b.hdr" was taken by the handler in front, while "b.jpg" was
    // refused by all of them in turn.
    EXPECT_EQ(late->asked, 1);
}

// Writes nothing but keeps the bitmap it was given.
class BitmapKeeper : public Oxel::ImageHandler {
public:
    // Only the bitmap step is overridden, so SaveImage is the base's: it converts the float image
    // and hands the result to this method.
    bool SaveBitmap(const x::string&, const x::image<x::rgb8>& image) override {
        kept = image;
        return true;
    }
    x::image<x::rgb8> kept;
};

// Each value is divided by the image's weight, scaled by 255, rounded and clamped. With weight 2,
// red 1.0 gives floor(127.5 + 0.5) = 128, red 2.0 gives 255 and green -1.0 is held at 0.
TEST_F(KernelRender, SavingARenderedImageConvertsItThroughTheBase) {
    auto* keeper = new BitmapKeeper;
    kernel.GetList(Kernel::image_handlers).push_back(Handle::owning(keeper));
    x::float_image rendered;
    // One row of two columns; at() takes the column first, so at(1, 0) is the second pixel.
    rendered.resize(1, 2);
    rendered.at(0, 0) = {1.0f, 0.5f, 0.0f};
    rendered.at(1, 0) = {2.0f, -1.0f, 0.25f};
    rendered.weight = 2.0;
    // The handler would accept anything, so the refusal comes from the picture flag, which is
    // still false.
    EXPECT_FALSE(kernel.SaveImage(x::string("a.png"), rendered, nullptr, 1));  // no picture yet
    rendered.picture = true;
    ASSERT_TRUE(kernel.SaveImage(x::string("a.png"), rendered, nullptr, 1));
    ASSERT_EQ(keeper->kept.columns(), 2u);
    EXPECT_EQ(keeper->kept.at(0, 0).r, 128);
    EXPECT_EQ(keeper->kept.at(0, 0).g, 64);  // floor(63.75 + 0.5)
    EXPECT_EQ(keeper->kept.at(1, 0).r, 255);
    EXPECT_EQ(keeper->kept.at(1, 0).g, 0);
    EXPECT_EQ(keeper->kept.at(1, 0).b, 32);  // floor(31.875 + 0.5)
}

// A material and an emittance class whose hook setters note their arguments.
struct HookCall {
    int calls = 0;
    Oxel::ColorHookCallback callback = nullptr;
    float value = 0;
    // Starts as true because the kernel is expected to pass false: an untouched record would fail
    // the check.
    bool square = true;
};
// Global because the instances are made through the registry and the test never holds a pointer to
// them.
HookCall material_calls, emittance_calls;

struct HookedMaterial : Oxel::Material {
    x::string GetModuleName() const override { return x::string("Hooked Material"); }
    bool SetColorHook(Oxel::ColorHookCallback callback, float value, bool square) override {
        material_calls = {material_calls.calls + 1, callback, value, square};
        // Passes the call on, so the base can keep the hook as well as the record above.
        return Oxel::Material::SetColorHook(callback, value, square);
    }
};
struct HookedEmittance : Oxel::Emittance {
    x::string GetModuleName() const override { return x::string("Hooked Emittance"); }
    bool SetColorHook(Oxel::ColorHookCallback callback, float value, bool square) override {
        emittance_calls = {emittance_calls.calls + 1, callback, value, square};
        // Does not call the base, so the hook that the test later reads from Emittance itself
        // cannot have been set through this class.
        return false;
    }
};
// Registered as a material but is none: it must not be asked.
struct Impostor : Oxel::Object {
    // Claims the material type without deriving from Material, so the type number alone is not
    // enough to treat an object as one.
    int GetModuleType() const override { return Oxel::type_material; }
};

// Gives each class a plain function that fits the create field of a module record; the caller
// takes over the new object.
template <class T>
Oxel::Object* make() {
    return new T;
}

Oxel::ModuleRecord record(Oxel::CreateFunction create, Oxel::TextFunction name, int type) {
    Oxel::ModuleRecord r;
    r.create = create;
    r.name = name;
    r.type = type;
    return r;
}

void square_root_hook(x::shading_color*) {}

TEST_F(KernelRender, ColorHooksReachEveryMaterialAndEmittanceClass) {
    auto linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    linker->RegisterModule(record(make<HookedMaterial>, [] { return "Hooked Material"; }, 16));
    linker->RegisterModule(record(make<Impostor>, [] { return "Impostor"; }, 16));
    linker->RegisterModule(record(make<HookedEmittance>, [] { return "Hooked Emittance"; }, 18));
    // A record without a create function: the kernel must pass over it rather than call it.
    linker->RegisterModule(record(nullptr, [] { return "Uncreatable"; }, 18));
    Kernel k(linker, x::iconnector<x::Log>());
    // The records are global, so they are cleared for the counts below to start at zero even if
    // the test is run again in the same process.
    material_calls = emittance_calls = HookCall();

    k.SetColorHooks(square_root_hook, 2.2f);
    EXPECT_EQ(material_calls.calls, 1);
    EXPECT_EQ(material_calls.callback, &square_root_hook);
    EXPECT_FLOAT_EQ(material_calls.value, 2.2f);
    EXPECT_FALSE(material_calls.square);
    EXPECT_EQ(emittance_calls.calls, 1);
    EXPECT_FLOAT_EQ(emittance_calls.value, 2.2f);
    // The engine's own class-wide hooks.
    EXPECT_EQ(Oxel::Material::color_hook().callback, &square_root_hook);
    EXPECT_EQ(Oxel::Emittance::color_hook().callback, &square_root_hook);
    EXPECT_FLOAT_EQ(Oxel::Emittance::color_hook().value, 2.2f);
    EXPECT_FALSE(Oxel::Emittance::color_hook().square);

    // A null callback takes the hook away again. The hooks belong to the classes and not to this
    // kernel, so without this they would stay set for later tests.
    k.SetColorHooks(nullptr, 1.0f);
    EXPECT_EQ(Oxel::Material::color_hook().callback, nullptr);
    EXPECT_EQ(material_calls.calls, 2);

    // A kernel without a registry receives a plain one.
    Kernel bare;
    bare.SetColorHooks(nullptr, 1.0f);
    EXPECT_FALSE(bare.GetLinkerHandle().empty());
}

TEST_F(KernelRender, RenderSettingsRoundTrip) {
    add_tracer();
    add_tracer();
    add_filter("A", 2);
    // add_tracer made the first one active; choosing the second shows that the active tracer
    // itself is carried over and not simply the first of the list.
    kernel.SetActive(Kernel::ray_tracers, kernel.GetList(Kernel::ray_tracers)[1]);
    kernel.GetList(Kernel::environments).push_back(Handle::owning(new Oxel::Environment));
    kernel.ActivateFirstIfNone(Kernel::environments);

    x::iconnector<Oxel::RenderSettings> snapshot = kernel.GetRenderSettings();
    ASSERT_FALSE(snapshot.empty());
    EXPECT_EQ(snapshot->rayTracers.size(), 2u);
    EXPECT_EQ(snapshot->rayTracers[0], kernel.GetList(Kernel::ray_tracers)[0]);  // shared, not cloned
    EXPECT_EQ(snapshot->activeRayTracer, kernel.GetActive(Kernel::ray_tracers));
    EXPECT_EQ(snapshot->filters.size(), 1u);
    EXPECT_EQ(snapshot->environments.size(), 1u);
    EXPECT_EQ(snapshot->activeEnvironment, kernel.GetActive(Kernel::environments));
    EXPECT_TRUE(snapshot->globalSettings.empty());  // no active scene
    EXPECT_EQ(snapshot->linker, kernel.GetLinkerHandle());

    // Change the kernel, then adopt the snapshot: as before. Without an active scene
    // the lists are adopted all the same, then the warning comes.
    Handle before = kernel.GetActive(Kernel::ray_tracers);
    // The snapshot shares the modules through its own handles, so they live on when the kernel's
    // lists are emptied.
    kernel.GetList(Kernel::ray_tracers) = x::array<Handle>();
    kernel.GetList(Kernel::filters) = x::array<Handle>();
    kernel.SetActive(Kernel::ray_tracers, Handle());
    EXPECT_TRUE(kernel.SetRenderSettings(*snapshot).empty());
    EXPECT_EQ(log->text_, "Warning: Active scene is null\n");
    EXPECT_EQ(kernel.GetList(Kernel::ray_tracers).size(), 2u);
    EXPECT_EQ(kernel.GetList(Kernel::filters).size(), 1u);
    EXPECT_EQ(kernel.GetActive(Kernel::ray_tracers), before);
}

TEST_F(KernelRender, RenderSettingsAndTheActiveScenesGlobalSettings) {
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    kernel.AddScene(scene);
    x::iconnector<Oxel::RenderSettings> snapshot = kernel.GetRenderSettings();
    ASSERT_FALSE(snapshot->globalSettings.empty());
    EXPECT_EQ(snapshot->globalSettings->GetModuleType(), 25);
    EXPECT_TRUE(scene->globalSettings.empty());  // a default object, not the scene's

    x::iconnector<Oxel::GlobalSettings> globals = kernel.SetRenderSettings(*snapshot);
    ASSERT_FALSE(globals.empty());
    EXPECT_EQ(globals.block(), scene->globalSettings.block());  // created in the scene
    // The scene has an object of its own; it does not share the snapshot's.
    EXPECT_NE(globals.block(), snapshot->globalSettings.block());
}

// Reads "scene.xml" as a scene and "fast.xml" as render settings with one tracer.
class SettingsReader : public Oxel::Modeller {
public:
    bool CanLoad(const x::string&) override { return true; }
    // CanLoad accepts every file, so this number decides what is tried. "bad.xml" gives the same
    // one as "fast.xml" and fails only in Load.
    int PeekType(const x::string& file) override { return file == "fast.xml" || file == "bad.xml" ? 26 : 11; }
    bool Load(const x::string& file, const Handle& target) override {
        ++loads;
        if (file == "bad.xml") return false;
        // The target comes as a general handle, so its real class is checked before it is filled;
        // any other target is refused.
        auto* settings = dynamic_cast<Oxel::RenderSettings*>(target.get());
        if (!settings) return false;
        settings->rayTracers.push_back(Handle::owning(new Oxel::RayTracer));
        settings->activeRayTracer = settings->rayTracers[0];
        return true;
    }
    int loads = 0;
};

TEST_F(KernelRender, LoadRenderSettingsThroughTheFirstModellerThatReadsThem) {
    add_tracer();
    x::array<Handle>& modellers = kernel.GetList(Kernel::modellers);
    modellers.push_back(Handle());  // filled with a default modeller, which refuses
    auto* reader = new SettingsReader;
    modellers.push_back(Handle::owning(reader));
    Handle old_tracer = kernel.GetList(Kernel::ray_tracers)[0];

    // Starts at a value that is neither -1 nor a valid position here, so the checks show that a
    // failed load really writes -1.
    int index = 7;
    // Refused by its type, whereas "bad.xml" below passes that check and fails while loading.
    // Neither may touch the kernel's tracers.
    EXPECT_FALSE(kernel.LoadRenderSettings(x::string("scene.xml"), &index));
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(kernel.LoadRenderSettings(x::string("bad.xml"), &index));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(kernel.GetList(Kernel::ray_tracers)[0], old_tracer);  // unchanged
    EXPECT_FALSE(modellers[0].empty());

    EXPECT_TRUE(kernel.LoadRenderSettings(x::string("fast.xml"), &index));
    // The position of the modeller that read the file; the default one filled into slot 0 counts,
    // so the reader is at 1.
    EXPECT_EQ(index, 1);
    ASSERT_EQ(kernel.GetList(Kernel::ray_tracers).size(), 1u);
    EXPECT_NE(kernel.GetList(Kernel::ray_tracers)[0], old_tracer);
    EXPECT_EQ(kernel.GetActive(Kernel::ray_tracers), kernel.GetList(Kernel::ray_tracers)[0]);
    // The index is optional: null is accepted when the caller does not need it.
    EXPECT_TRUE(kernel.LoadRenderSettings(x::string("fast.xml"), nullptr));
}

}  // namespace
