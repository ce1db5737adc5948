// "Threaded Ray Tracer" and the kernel's threaded set-up, driven over stand-in base
// tracers whose pixels tell which tiles and passes reached them.
#include "core/kinds/render/camera.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/material.h"
#include "core/shading/light/material.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/process.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "engine/system/platform.h"
#include "modules/ray-tracers/threaded_ray_tracer.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Oxel::Handle;
using Oxel::Kernel;
using Oxel::TileDispenser;

using TextLog = testing_modules::LockedTextLog;

// What the stand-in tracers saw, shared by a tracer and its clones.
struct Calls {
    // Guards the plain fields while workers run. The tests set the targets before Render and read
    // the results after it without this lock, so they count on Render having ended its workers
    // before it returns.
    std::mutex mutex;
    std::vector<TileDispenser::Tile> regions;
    std::vector<double> weights_seen;  // the image weight at each whole-image worker's turn
    int neighbours_missing = 0;        // pass-1 tiles that found a neighbour's pass 0 undone
    std::atomic<int> initialised{0};
    Oxel::RayTracer* stop_target = nullptr;  // told "Stop Tracing" by the first region
    bool stop_returned = false;                // the first region's stop has come back
    int tiles_begun_after_stop = 0;            // tiles (not the last pass) begun after that
    Oxel::RayTracer* progress_target = nullptr;  // asked for its progress by the first region
    std::string progress_text;
    // Starts outside the range 0 to 1, so a test that checks for at least 0 also fails if no
    // region ever asked for the progress.
    float progress_value = -1;
};

// Pass 0 adds 1 to red, pass 1 adds 1 to green and checks that pass 0 has reached the
// ring around its tile, the last pass writes red + green into blue. Whole-image workers
// add (index + 1) to every pixel and 1 to the weight.
class StandIn : public Oxel::RayTracer {
public:
    // A tracer made without a Calls gets one of its own, so calls_ is never null and the methods
    // use it unchecked.
    StandIn(const char* name, int passes, std::shared_ptr<Calls> calls = std::make_shared<Calls>())
        : passes_(passes), calls_(std::move(calls)) {
        SetName(x::string(name));
    }
    x::string GetModuleName() const override { return x::string("Stand-in Tracer"); }
    // The copy takes the shared pointer and not the record behind it, so whatever a clone does is
    // counted in the same Calls as its original.
    Handle Clone() const override { return Handle::owning(new StandIn(*this)); }
    int GetPassCount() const override { return passes_; }
    bool InitializeThread(int index, int) override {
        index_ = index;
        ++calls_->initialised;
        return true;
    }
    // Accepts the two stop commands but changes nothing, so when a render does end early it is the
    // threaded tracer's doing and not that of its base tracers.
    bool ExecuteCommand(const x::string& command, Oxel::ObjectStack*) override {
        return command == "Stop Tracing" || command == "Stop Tracing Next Pass";
    }
    // Pixels are written without a lock, which holds only while tiles handed out at the same time
    // do not overlap. A tile rendered twice or skipped shows in the sums: with three passes a
    // pixel must end as red 1, green 1, blue 2.
    bool RenderRegion(x::float_image& image, int x0, int y0, int x1, int y1, int pass) override {
        {
            std::lock_guard<std::mutex> hold(calls_->mutex);
            // Counted on entry, before any pixel work. The last pass is left out because it runs
            // even after a stop and would otherwise add one to the count.
            if (calls_->stop_returned && pass != passes_ - 1) ++calls_->tiles_begun_after_stop;
        }
        bool hole = false;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                x::rgbf& p = image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                if (pass == 0) p.r += 1;
                if (pass == 1) p.g += 1;
                if (pass == passes_ - 1) p.b = p.r + p.g;
            }
        // The ring is clipped at the image edges. Pass 1 writes only green, so red can be read
        // across tile borders provided pass 0 has ended there. A red of 2 counts as a hole too, so
        // a repeated tile is also caught.
        if (pass == 1)
            for (int y = std::max(y0 - 1, 0); y < std::min<int>(y1 + 1, static_cast<int>(image.rows())); ++y)
                for (int x = std::max(x0 - 1, 0); x < std::min<int>(x1 + 1, static_cast<int>(image.columns())); ++x)
                    if (image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)).r != 1) hole = true;
        Oxel::RayTracer* stop = nullptr;
        Oxel::RayTracer* asked = nullptr;
        {
            std::lock_guard<std::mutex> hold(calls_->mutex);
            TileDispenser::Tile t;
            t.x0 = static_cast<std::uint32_t>(x0), t.y0 = static_cast<std::uint32_t>(y0);
            t.x1 = static_cast<std::uint32_t>(x1), t.y1 = static_cast<std::uint32_t>(y1);
            t.pass = static_cast<std::uint32_t>(pass);
            calls_->regions.push_back(t);
            if (hole) ++calls_->neighbours_missing;
            // Swapping with null under the lock lets exactly one region take each target. The
            // calls on them wait until the lock is released: the code after each call locks the
            // same mutex again, which a thread already holding it must not do.
            std::swap(stop, calls_->stop_target);
            std::swap(asked, calls_->progress_target);
        }
        if (stop) {
            stop->ExecuteCommand(x::string("Stop Tracing"), nullptr);
            std::lock_guard<std::mutex> hold(calls_->mutex);
            // Set only after ExecuteCommand has returned. Tiles that other threads begin while the
            // stop is still under way are therefore not counted as late.
            calls_->stop_returned = true;
        }
        if (asked) {
            x::string text;
            float value = asked->GetProgress(&text);
            std::lock_guard<std::mutex> hold(calls_->mutex);
            calls_->progress_text = text.c_str();
            calls_->progress_value = value;
        }
        return true;
    }
    // Holds the image lock for the whole turn, so workers add one after another and each finds the
    // weight left by the one before. The Calls lock is taken inside it, and nowhere here are the
    // two taken in the other order.
    bool RenderThread(x::float_image& image, std::mutex& image_mutex) override {
        std::lock_guard<std::mutex> lock(image_mutex);
        {
            std::lock_guard<std::mutex> hold(calls_->mutex);
            calls_->weights_seen.push_back(image.weight);
        }
        // Workers 0, 1 and 2 add 1, 2 and 3, so the sum of 6 tells that each index took part once.
        // A worker never given an index keeps -1 and adds 0.
        for (std::uint32_t y = 0; y < image.rows(); ++y)
            for (std::uint32_t x = 0; x < image.columns(); ++x) image.at(x, y).r += static_cast<float>(index_ + 1);
        image.weight += 1;
        return true;
    }

private:
    int passes_;
    int index_ = -1;
    std::shared_ptr<Calls> calls_;
};

// Gives the render an image size through its two getters, which is what the tests need from a
// camera.
class SizedCamera : public Oxel::Camera {
public:
    SizedCamera(int w, int h) : w_(w), h_(h) {}
    int GetWidth() const override { return w_; }
    int GetHeight() const override { return h_; }

private:
    int w_, h_;
};

struct Threaded : ::testing::Test {
    x::iconnector<Oxel::Linker> linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    // The kernel's connector takes ownership, so the fixture must not delete this. The raw pointer
    // is kept to read the text and is good for as long as the kernel lives. It has to be declared
    // before the kernel, whose initialiser uses it.
    TextLog* log = new TextLog;
    Kernel kernel{linker, x::iconnector<x::Log>::owning(log)};

    void SetUp() override {
        // Registration is given the default log and not the fixture's, so nothing it may write
        // gets into the text that some tests compare as a whole.
        Oxel::RegisterBuiltinModules(*linker, *x::default_instance<x::Log>::get());
        linker->SetKernel(&kernel);
        Oxel::SetRenderPriority(0);
    }
    // The kernel is declared after the linker and so is destroyed first. Without this the linker
    // would be left with a pointer to a dead kernel.
    void TearDown() override { linker->SetKernel(nullptr); }

    // The module is looked up by its registered name, as a program would do it, and the result is
    // an empty Handle if the linker does not know that name.
    Handle make_threaded() {
        int i = linker->FindModule(x::string("Threaded Ray Tracer"), Oxel::type_ray_tracer);
        return i < 0 ? Handle() : Handle::owning(linker->NewObject(i));
    }
    void add_tracer(Kernel& k, Oxel::RayTracer* tracer) { k.GetList(Kernel::ray_tracers).push_back(Handle::owning(tracer)); }
    void set_camera(int w, int h) {
        Oxel::Scene* scene = kernel.GetActiveSceneHandle()->get_or_create();
        scene->activeCamera = Handle::owning(new SizedCamera(w, h));
    }
    // A threaded tracer over the named tracers of the kernel's list.
    Handle threaded_over(std::initializer_list<const char*> names) {
        Handle t = make_threaded();
        int i = 0;
        for (const char* n : names)
            t->SetParameter(x::string(("Thread #" + std::to_string(i++)).c_str()), x::any(n), nullptr);
        return t;
    }
    static std::string text_of(Oxel::Object& o, const char* name) {
        x::any v;
        return o.GetParameter(x::string(name), v, nullptr) ? std::string(v.get_string().c_str()) : "<none>";
    }
    // Returns -99 for a parameter that cannot be read, a value none of the expected thread counts
    // can equal.
    static int int_of(Oxel::Object& o, const char* name) {
        x::any v;
        return o.GetParameter(x::string(name), v, nullptr) ? v.get_integer() : -99;
    }
    std::vector<std::string> tracer_names() {
        std::vector<std::string> names;
        for (const Handle& h : kernel.GetList(Kernel::ray_tracers)) names.push_back(h->GetName().c_str());
        return names;
    }
};

// --- tiles ---

TEST(TileDispenser, HundredByFiftyInThreePassesGivesFiftySixTilesCoveringEachPassOnce) {
    std::atomic<bool> running{true};
    TileDispenser d(16, 16, 100, 50, 2, running);
    // Partial tiles count as whole ones: 100 / 16 is 6.25 and gives 7 columns, 50 / 16 is 3.125
    // and gives 4 rows, so a pass has 7 * 4 = 28 tiles.
    EXPECT_EQ(d.TilesPerRow(), 7u);
    EXPECT_EQ(d.TilesPerColumn(), 4u);
    EXPECT_EQ(d.TilesPerPass(), 28u);
    std::vector<int> cover(2 * 100 * 50, 0);
    TileDispenser::Tile t;
    // Without a phase callback the tiles come row by row, pass after pass. For n = 30, i is 2 and
    // the pass is 1, so the tile starts at (32, 0). Tile 27 starts at (96, 48) and is cut to 4 by
    // 2 pixels.
    for (std::uint32_t n = 0; n < 56; ++n) {
        ASSERT_TRUE(d.Next(t)) << n;
        std::uint32_t i = n % 28;
        EXPECT_EQ(t.pass, n / 28);
        EXPECT_EQ(t.x0, (i % 7) * 16);
        EXPECT_EQ(t.y0, (i / 7) * 16);
        EXPECT_EQ(t.x1 - t.x0, i % 7 == 6 ? 4u : 16u) << n;  // the right-most column
        EXPECT_EQ(t.y1 - t.y0, i / 7 == 3 ? 2u : 16u) << n;  // the bottom row
        for (std::uint32_t y = t.y0; y < t.y1; ++y)
            for (std::uint32_t x = t.x0; x < t.x1; ++x) ++cover[(t.pass * 50 + y) * 100 + x];
        d.Done();
    }
    // Asked twice, because several workers each run into the end and every one of them must be
    // told that nothing is left.
    EXPECT_FALSE(d.Next(t));
    EXPECT_FALSE(d.Next(t));
    EXPECT_EQ(d.Progress(), 1.0f);
    for (int c : cover) ASSERT_EQ(c, 1);
}

// Phases: each pass's tiles in the four phases of non-touching tiles, a phase handed
// out only once the one before has ended, and its end reported before that.
TEST(TileDispenser, PhasedPassesEndEachPhaseBeforeTheNextIsHandedOut) {
    std::atomic<bool> running{true};
    std::mutex lock;
    std::vector<std::uint32_t> ends;  // tiles done when each phase ended
    std::uint32_t done = 0;
    TileDispenser d(16, 16, 100, 50, 2, running, [&] {
        // The callback shares this lock with the workers, so it sees a settled count. That count
        // is exact because no tile of the next phase is out yet.
        std::lock_guard<std::mutex> hold(lock);
        ends.push_back(done);
    });
    struct Handed {
        TileDispenser::Tile tile;
        std::size_t ends_seen;
    };
    std::vector<Handed> handed;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            TileDispenser::Tile t;
            while (d.Next(t)) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    // The number of ended phases cannot change between Next and this line: the
                    // tile just taken keeps its own phase open until its Done.
                    handed.push_back({t, ends.size()});
                }
                {
                    std::lock_guard<std::mutex> hold(lock);
                    // Counted before Done, so the tile that closes a phase is included when the
                    // end is reported. The lock is released first, because the callback takes it
                    // too and could run inside that call.
                    ++done;
                }
                d.Done();
            }
        });
    for (std::thread& w : workers) w.join();
    ASSERT_EQ(handed.size(), 56u);
    // 7 x 4 tiles a pass: phases of 8, 6, 8 and 6 tiles.
    EXPECT_EQ(ends, (std::vector<std::uint32_t>{8, 14, 22, 28, 36, 42, 50, 56}));
    std::vector<int> cover(2 * 28, 0);
    for (const Handed& h : handed) {
        const std::uint32_t column = h.tile.x0 / 16, row = h.tile.y0 / 16;
        // Odd column adds 1, odd row adds 2, and each pass adds 4. The tile at (48, 16) in pass 1
        // is column 3, row 1, so its phase is 4 + 1 + 2 = 7. Two tiles that touch, even at a
        // corner, never share a phase.
        const std::size_t phase = h.tile.pass * 4 + (column % 2) + 2 * (row % 2);
        EXPECT_EQ(h.ends_seen, phase) << column << "," << row << " of pass " << h.tile.pass;
        ++cover[h.tile.pass * 28 + row * 7 + column];
    }
    for (int c : cover) EXPECT_EQ(c, 1);
}

// The first pass has no times of its own before it: a phase after the first goes by
// the mean time of each tile's neighbours done so far, the longest first.
TEST(TileDispenser, NeighbourTimesOrderAPhaseLongestFirst) {
    // 4 x 3 tiles, numbered row by row.
    struct Case {
        std::vector<std::pair<std::uint32_t, double>> done;  // tiles timed, and their seconds
        std::vector<std::uint32_t> phase, expected;
    };
    const std::vector<std::pair<std::uint32_t, double>> first_phase = {{0, 1.0}, {2, 5.0}, {8, 2.0}, {10, 0.5}};
    const Case cases[] = {
        // Tile 3 sees 5, tile 1 the mean of 1 and 5, tile 9 of 2 and 0.5, tile 11 0.5.
        {first_phase, {1, 3, 9, 11}, {3, 1, 9, 11}},
        {first_phase, {11, 9, 3, 1}, {3, 1, 9, 11}},
        // Tile 4 sees 1 and 2, tile 6 5 and 0.5.
        {first_phase, {4, 6}, {6, 4}},
        // Equal means keep their order; a tile without a timed neighbour goes last.
        {{{0, 1.0}, {2, 1.0}}, {11, 7, 5, 4}, {7, 5, 4, 11}},
    };
    for (const Case& c : cases) {
        // 99 is longer than any real time used here, so an untimed entry taken into a mean would
        // move its tile forward. In the last case tile 11 would jump from last place to first.
        std::vector<double> seconds(12, 99.0);  // the untimed tiles' entries must not count
        std::vector<char> timed(12, 0);
        for (const auto& [tile, s] : c.done) seconds[tile] = s, timed[tile] = 1;
        // The ordering works in place and the cases are const, so it is given a copy. In the last
        // case tile 7 touches timed tile 2 only at a corner, which shows that diagonal neighbours
        // count.
        std::vector<std::uint32_t> order = c.phase;
        Oxel::OrderByNeighbourTimes(order.data(), order.data() + order.size(), seconds, timed, 4, 3);
        EXPECT_EQ(order, c.expected);
    }
}

TEST(TileDispenser, NoTilesWhenStoppedOrEmpty) {
    std::atomic<bool> running{false};
    TileDispenser::Tile t;
    EXPECT_FALSE(TileDispenser(16, 16, 100, 50, 2, running).Next(t));
    // The flag is raised so that the next two refusals can come only from the zero width and from
    // the zero pass count.
    running = true;
    EXPECT_FALSE(TileDispenser(16, 16, 0, 50, 2, running).Next(t));
    EXPECT_FALSE(TileDispenser(16, 16, 100, 50, 0, running).Next(t));
}

// With three passes, passes 0 and 1 go out as tiles to four workers. The last pass is a single
// call over the full image after they are done.
TEST_F(Threaded, TiledRenderCoversEveryPixelOncePerPassThenRendersTheLastPassWhole) {
    set_camera(100, 50);
    auto calls = std::make_shared<Calls>();
    for (const char* n : {"a", "b", "c", "d"}) add_tracer(kernel, new StandIn(n, 3, calls));
    Handle t = threaded_over({"a", "b", "c", "d"});
    x::float_image image;
    ASSERT_TRUE(static_cast<Oxel::RayTracer*>(t.get())->Render(image));
    ASSERT_EQ(image.columns(), 100u);
    ASSERT_EQ(image.rows(), 50u);
    for (std::uint32_t y = 0; y < 50; ++y)
        for (std::uint32_t x = 0; x < 100; ++x) {
            const x::rgbf& p = image.at(x, y);
            ASSERT_EQ(p.r, 1.0f) << x << "," << y;
            ASSERT_EQ(p.g, 1.0f) << x << "," << y;
            ASSERT_EQ(p.b, 2.0f) << x << "," << y;
        }
    // Two tiled passes of 28 tiles and one whole-image call make 57. Had the last pass been tiled
    // as well, the pixels would look the same but this count would not.
    ASSERT_EQ(calls->regions.size(), 57u);
    const TileDispenser::Tile& last = calls->regions.back();
    EXPECT_EQ(last.pass, 2u);
    EXPECT_EQ(last.x1 - last.x0, 100u);
    EXPECT_EQ(last.y1 - last.y0, 50u);
    EXPECT_EQ(calls->neighbours_missing, 0);
    // One initialisation for each of the four workers: the closing whole-image pass does not set
    // up a tracer again.
    EXPECT_EQ(calls->initialised, 4);
    EXPECT_FALSE(static_cast<Oxel::RayTracer*>(t.get())->IsInitialized());
}

TEST_F(Threaded, ProgressWhileTilesRenderNamesTheRunningThreads) {
    set_camera(100, 50);
    auto calls = std::make_shared<Calls>();
    for (const char* n : {"a", "b"}) add_tracer(kernel, new StandIn(n, 3, calls));
    Handle t = threaded_over({"a", "b"});
    // Set before Render, when no worker is running yet. The first region then asks from inside a
    // worker, so the answer must come while the tiles are still in progress.
    calls->progress_target = static_cast<Oxel::RayTracer*>(t.get());
    x::float_image image;
    ASSERT_TRUE(static_cast<Oxel::RayTracer*>(t.get())->Render(image));
    EXPECT_EQ(calls->progress_text, " (Threads:2)");
    // Only the range is checked, since how many tiles are done at that moment depends on the
    // scheduler.
    EXPECT_GE(calls->progress_value, 0.0f);
    EXPECT_LE(calls->progress_value, 1.0f);
    x::string after;
    // Once the render is over, progress falls back to 0 and no thread text is written.
    EXPECT_EQ(t->GetProgress(&after), 0.0f);
    EXPECT_TRUE(after.empty());
}

TEST_F(Threaded, StopTracingEndsTheTilesAndTheLastPassStillRuns) {
    set_camera(100, 50);
    auto calls = std::make_shared<Calls>();
    for (const char* n : {"a", "b"}) add_tracer(kernel, new StandIn(n, 3, calls));
    Handle t = threaded_over({"a", "b"});
    calls->stop_target = static_cast<Oxel::RayTracer*>(t.get());
    x::float_image image;
    // A stopped render still counts as a success.
    ASSERT_TRUE(static_cast<Oxel::RayTracer*>(t.get())->Render(image));
    // Once the stop is back, the other thread begins at most the one tile it had already
    // taken; no tile of the second pass runs, since the stopping tile ends only after the
    // stop. How many first-pass tiles the other thread finished meanwhile depends on the
    // scheduler, so it is not counted.
    ASSERT_GE(calls->regions.size(), 2u);
    EXPECT_LE(calls->tiles_begun_after_stop, 1);
    // Everything but the final entry must be a first-pass tile. Writing i + 1 < size rather than
    // size - 1 avoids wrapping round on an empty list.
    for (std::size_t i = 0; i + 1 < calls->regions.size(); ++i) EXPECT_EQ(calls->regions[i].pass, 0u) << i;
    EXPECT_EQ(calls->regions.back().pass, 2u);
    EXPECT_EQ(calls->regions.back().x1, 100u);
}

// A pass count of 1 leaves nothing to tile before the last pass, so each worker runs RenderThread
// over the whole image instead.
TEST_F(Threaded, WholeImageWorkersAddIntoOneImageFromWeightZeroAndAreAveraged) {
    set_camera(8, 4);
    auto calls = std::make_shared<Calls>();
    for (const char* n : {"a", "b", "c"}) add_tracer(kernel, new StandIn(n, 1, calls));
    Handle t = threaded_over({"a", "b", "c"});
    x::float_image image;
    ASSERT_TRUE(static_cast<Oxel::RayTracer*>(t.get())->Render(image));
    ASSERT_EQ(calls->weights_seen.size(), 3u);
    std::sort(calls->weights_seen.begin(), calls->weights_seen.end());
    // A first weight of 0 shows that the image was reset before the workers began, and 1 and 2
    // that all three added into the same image and not into copies.
    EXPECT_EQ(calls->weights_seen, (std::vector<double>{0, 1, 2}));
    // The sum is divided by the three workers' total weight, and the weight is then set back to 1.
    // Each red value becomes 6 / 3 = 2.
    EXPECT_EQ(image.weight, 1.0);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) EXPECT_FLOAT_EQ(image.at(x, y).r, (1 + 2 + 3) / 3.0f);
}

// An empty thread list is a success that does no work: the image is neither resized nor cleared.
TEST_F(Threaded, NoThreadNamesLeavesTheImageAlone) {
    Handle t = make_threaded();
    x::float_image image;
    image.resize(2, 3);
    image.at(1, 1) = x::rgbf{5, 5, 5};
    EXPECT_TRUE(static_cast<Oxel::RayTracer*>(t.get())->Render(image));
    EXPECT_EQ(image.at(1, 1).r, 5.0f);
}

TEST_F(Threaded, BaseTracerWithoutPassesFailsTheRender) {
    set_camera(4, 4);
    // Zero passes is how a tracer says that its work cannot be split. The camera has a valid size,
    // so the failure comes from that alone.
    add_tracer(kernel, new StandIn("single", 0));
    Handle t = threaded_over({"single"});
    x::float_image image;
    EXPECT_FALSE(static_cast<Oxel::RayTracer*>(t.get())->Render(image));
    EXPECT_NE(log->text.find("Error: Base ray tracer module single does not support multi threading.\n"),
              std::string::npos)
        << log->text;
    // A failed start must not leave the tracer in its running state, in which Fill would be
    // refused.
    EXPECT_FALSE(static_cast<Oxel::RayTracer*>(t.get())->IsInitialized());
}

// --- parameters and commands ---

TEST_F(Threaded, FillTakesTracersWithPassesInListOrderUpToTheLimit) {
    for (auto [name, passes] : {std::pair{"zero", 0}, {"b", 3}, {"c", 2}, {"d", 1}, {"e", 4}})
        add_tracer(kernel, new StandIn(name, passes));
    Handle t = make_threaded();
    // The stack carries the kernel whose tracer list Fill reads, so the command needs it while the
    // stop command manages with null.
    Oxel::ObjectStack stack(&kernel);
    struct Case {
        const char* command;
        bool result;
        int threads;
        const char* first;
    };
    // "zero" is passed over for having no passes, so "Fill 2" takes b and c. The result is true
    // only when at least two threads come out, yet "Fill 1" and "Fill 0" still replace the list. A
    // limit that is not a number means no limit. The last case must leave four threads, as the
    // checks below rely on them.
    for (const Case& c : {Case{"Fill 2", true, 2, "b"}, Case{"Fill", true, 4, "b"}, Case{"Fill 1", false, 1, "b"},
                          Case{"Fill 0", false, 0, "<none>"}, Case{"Fill x", true, 4, "b"}}) {
        EXPECT_EQ(t->ExecuteCommand(x::string(c.command), &stack), c.result) << c.command;
        EXPECT_EQ(int_of(*t, "Threads"), c.threads) << c.command;
        EXPECT_EQ(text_of(*t, "Thread #0"), c.first) << c.command;
    }
    EXPECT_EQ(text_of(*t, "Thread #3"), "e");
    // While running: refused, and nothing changes.
    auto* tracer = static_cast<Oxel::RayTracer*>(t.get());
    // Puts the threaded tracer into its running state without a render, so that the commands can
    // be tried at leisure.
    ASSERT_TRUE(tracer->InitializeThread(0, 0));
    EXPECT_EQ(t->GetCommandNames(nullptr).size(), 2u);
    EXPECT_FALSE(t->ExecuteCommand(x::string("Fill 1"), &stack));
    EXPECT_EQ(int_of(*t, "Threads"), 4);
    EXPECT_TRUE(t->ExecuteCommand(x::string("Stop Tracing"), nullptr));
    // The first stop already ended the run, so the second finds nothing to stop and reports false.
    EXPECT_FALSE(t->ExecuteCommand(x::string("Stop Tracing"), nullptr));
    EXPECT_TRUE(tracer->Finish());
    // Finish pairs with one initialisation. A second call fails and writes the warning checked
    // next.
    EXPECT_FALSE(tracer->Finish());
    EXPECT_NE(log->text.find("Warning: Threaded ray tracer not properly initialized.\n"), std::string::npos);
}

TEST_F(Threaded, ThreadNamesHostAndNetworkModeParameters) {
    Handle t = make_threaded();
    EXPECT_TRUE(t->SetParameter(x::string("Thread #0"), x::any("a"), nullptr));
    // Setting a slot past the end grows the list to reach it. Slots 1 and 2 are filled with empty
    // names and count as threads.
    EXPECT_TRUE(t->SetParameter(x::string("Thread #3"), x::any("d"), nullptr));
    EXPECT_EQ(int_of(*t, "Threads"), 4);
    EXPECT_EQ(text_of(*t, "Thread #1"), "");
    Oxel::StringList names = t->GetParameterNames(nullptr);
    // Four thread slots come first, followed by four fixed parameters, so the places of the fixed
    // ones shift with the number of threads.
    ASSERT_EQ(names.size(), 8u);
    EXPECT_STREQ(names[3].c_str(), "Thread #3");
    EXPECT_STREQ(names[4].c_str(), "Network Mode");
    EXPECT_STREQ(names[6].c_str(), "Host");
    // Listening stays on loopback unless an address is given.
    EXPECT_STREQ(names[7].c_str(), "Listening Address");
    EXPECT_EQ(text_of(*t, "Listening Address"), "");
    // An empty name removes the slot and moves the later ones down: a, empty, empty, d becomes
    // empty, empty, d, which leaves three threads with d at #2.
    EXPECT_TRUE(t->SetParameter(x::string("Thread #0"), x::any(""), nullptr));
    EXPECT_EQ(int_of(*t, "Threads"), 3);
    EXPECT_EQ(text_of(*t, "Thread #2"), "d");
    EXPECT_FALSE(t->SetParameter(x::string("Thread #0"), x::any(5), nullptr));
    // A huge slot number is refused, as growing the list to reach it would take billions of
    // entries.
    EXPECT_FALSE(t->SetParameter(x::string("Thread #4000000000"), x::any("x"), nullptr));
    // The count can be read but not set: it follows from the slots.
    EXPECT_FALSE(t->SetParameter(x::string("Threads"), x::any(9), nullptr));
    EXPECT_EQ(int_of(*t, "Threads"), 3);

    struct HostCase {
        const char* set;
        bool accepted;
        const char* reads;
    };
    // The cases run in order on one object, so a refused value must leave the one before:
    // "farm:port" has no number after the colon and the host still reads "farm".
    for (const HostCase& c : {HostCase{"render.example:7000", true, "render.example:7000"},
                              HostCase{"farm", true, "farm"}, HostCase{"farm:port", false, "farm"},
                              HostCase{"", true, ""}}) {
        EXPECT_EQ(t->SetParameter(x::string("Host"), x::any(c.set), nullptr), c.accepted) << c.set;
        EXPECT_EQ(text_of(*t, "Host"), c.reads) << c.set;
    }
    EXPECT_EQ(text_of(*t, "Network Mode"), "None");
    EXPECT_TRUE(t->SetParameter(x::string("Network Mode"), x::any("Client+Server"), nullptr));
    // Refused because it matches no choice exactly, and the mode set just before stays in place.
    EXPECT_FALSE(t->SetParameter(x::string("Network Mode"), x::any("client"), nullptr));
    EXPECT_EQ(text_of(*t, "Network Mode"), "Client+Server");
    EXPECT_EQ(t->GetParameterChoices(x::string("Network Mode"), nullptr).size(), 4u);
}

TEST(ElapsedTime, WritesOnlyTheUnitsThatMatter) {
    struct Case {
        std::uint32_t seconds;
        const char* text;
    };
    // Units show from the largest that is not zero, and all smaller ones follow even at zero. 3725
    // seconds is 3600 + 2 * 60 + 5. The cases sit on both sides of each change of unit.
    for (const Case& c : {Case{0, "Finished in 0 seconds!\n"}, Case{59, "Finished in 59 seconds!\n"},
                          Case{60, "Finished in 1 minutes and 0 seconds!\n"},
                          Case{3599, "Finished in 59 minutes and 59 seconds!\n"},
                          Case{3600, "Finished in 1 hours, 0 minutes and 0 seconds!\n"},
                          Case{3725, "Finished in 1 hours, 2 minutes and 5 seconds!\n"},
                          Case{86399, "Finished in 23 hours, 59 minutes and 59 seconds!\n"},
                          Case{86400, "Finished in 1 days, 0 hours, 0 minutes and 0 seconds!\n"}}) {
        TextLog log;
        Oxel::LogElapsedTime(log, c.seconds);
        EXPECT_EQ(log.text, c.text) << c.seconds;
    }
}

// --- pre-evaluation ---

struct CountingBrdf : x::material {
    // Mutable because evaluate is const, and atomic so that counting stays correct whichever
    // threads call it.
    mutable std::atomic<int> evaluations{0};
    std::uint32_t evaluate(const x::vec3&, x::ShadingRecord&, const x::vec3&, x::shading_color&,
                           std::uint32_t) const override {
        ++evaluations;
        return 0;
    }
};
struct CountingMaterial : Oxel::Material {
    CountingBrdf brdf;
    // Points into the material itself, so the result is good only as long as the material lives.
    const x::material* GetBrdf() const override { return &brdf; }
};

TEST_F(Threaded, PreEvaluationVisitsEachModelOnceEvenInACycle) {
    set_camera(2, 2);
    add_tracer(kernel, new StandIn("a", 3));
    add_tracer(kernel, new StandIn("b", 3));
    int sphere = linker->FindModule(x::string("Sphere"), Oxel::type_surface);
    ASSERT_GE(sphere, 0);
    auto* material = new CountingMaterial;
    Handle shared_material = Handle::owning(material);
    Handle a = Handle::owning(new Oxel::Model), b = Handle::owning(new Oxel::Model);
    for (Handle* m : {&a, &b}) {
        auto* model = static_cast<Oxel::Model*>(m->get());
        model->surface = Handle::owning(linker->NewObject(sphere));
        // Both models use one material. The count therefore shows whether visits are remembered by
        // model, as wanted, or by material.
        model->material = shared_material;
    }
    auto* model_a = static_cast<Oxel::Model*>(a.get());
    model_a->subModels.push_back(a);  // a cycle
    // b can now be reached through a and also straight from the environment, so a walk that kept
    // no record would visit it twice.
    model_a->subModels.push_back(b);
    auto environment = x::iconnector<Oxel::Environment>::owning(new Oxel::Environment);
    environment->models.push_back(a);
    environment->models.push_back(b);
    kernel.SetActiveEnvironment(environment);

    Handle t = threaded_over({"a", "b"});
    x::float_image image;
    EXPECT_TRUE(static_cast<Oxel::RayTracer*>(t.get())->Render(image));
    EXPECT_EQ(material->brdf.evaluations, 4);  // two directions, two models
    // Drops the Handle that model a holds on itself, which would otherwise keep it alive for good.
    // The checks since the cycle was made are EXPECT and not ASSERT, so this line is reached even
    // when one fails.
    model_a->subModels = x::array<Handle>();
}

// --- the kernel's set-up ---

TEST_F(Threaded, SetupWithZeroThreadsMakesOneCopyPerProcessorAndTheThreadedTracerActive) {
    add_tracer(kernel, new StandIn("base", 3));
    kernel.SetActive(Kernel::ray_tracers, kernel.GetList(Kernel::ray_tracers)[0]);
    const int n = GetProcessorCount();
    if (n < 2) GTEST_SKIP() << "one processor: the set-up keeps the base tracer";
    // A count of 0 asks for one thread per processor, and the false after it leaves the networking
    // settings as they are, as the logged line confirms.
    ASSERT_TRUE(kernel.ConfigureThreadedRayTracer(0, false, 0, x::string(), -1));
    std::vector<std::string> expected;
    // The base tracer does not stay under its old name. With four processors the list is "#0" to
    // "#3" and then the threaded tracer.
    for (int i = 0; i < n; ++i) expected.push_back("#" + std::to_string(i));
    expected.push_back("Threaded Ray Tracer");
    EXPECT_EQ(tracer_names(), expected);
    Handle active = kernel.GetActive(Kernel::ray_tracers);
    EXPECT_STREQ(active->GetModuleName().c_str(), "Threaded Ray Tracer");
    EXPECT_EQ(int_of(*active, "Threads"), n);
    EXPECT_NE(log->text.find("Using " + std::to_string(n) + " worker threads of Stand-in Tracer - networking "
                                 "unchanged\n"),
                  std::string::npos)
            << log->text;

    // Again with the same count: "#0" alone becomes active, the list stays.
    ASSERT_TRUE(kernel.ConfigureThreadedRayTracer(n, false, 0, x::string(), -1));
    EXPECT_STREQ(kernel.GetActive(Kernel::ray_tracers)->GetName().c_str(), "#0");
    EXPECT_EQ(tracer_names(), expected);
}

TEST_F(Threaded, SetupOfAnUnsplittableTracerWarnsAndLeavesItAlone) {
    add_tracer(kernel, new StandIn("plain", 0));
    kernel.SetActive(Kernel::ray_tracers, kernel.GetList(Kernel::ray_tracers)[0]);
    // True although nothing was split: rendering can go on with the single tracer, and the log
    // tells the user.
    ASSERT_TRUE(kernel.ConfigureThreadedRayTracer(4, false, 0, x::string(), -1));
    EXPECT_EQ(log->text, "Warning: Multithreading is not supported by Stand-in Tracer - switching to single thread.\n");
    EXPECT_EQ(tracer_names(), std::vector<std::string>{"plain"});
    EXPECT_STREQ(kernel.GetActive(Kernel::ray_tracers)->GetName().c_str(), "plain");
}

TEST_F(Threaded, SetupClampsTheThreadCount) {
    add_tracer(kernel, new StandIn("base", 2));
    kernel.SetActive(Kernel::ray_tracers, kernel.GetList(Kernel::ray_tracers)[0]);
    ASSERT_TRUE(kernel.ConfigureThreadedRayTracer(1000000, true, 0, x::string(), -1));
    // The extra entry is the threaded tracer itself, listed after its workers.
    EXPECT_EQ(tracer_names().size(), static_cast<std::size_t>(GetMaxRenderThreads()) + 1);
    EXPECT_NE(log->text.find("no networking\n"), std::string::npos);
    // A negative count is one thread: one worker without networking is refused, and
    // "#0" renders alone.
    ASSERT_TRUE(kernel.ConfigureThreadedRayTracer(-7, false, 0, x::string(), -1));
    // The earlier set-up is cleared away too: its other copies and the threaded tracer leave the
    // list.
    EXPECT_EQ(tracer_names(), std::vector<std::string>{"#0"});
    EXPECT_NE(log->text.find("Warning: Can not create ray tracer threads of Stand-in Tracer - switching to single "
                             "thread.\n"),
              std::string::npos);
}

TEST_F(Threaded, SetupGathersFromTheKernelBeingConfiguredNotTheStartupKernel) {
    // The linker still points to the fixture's kernel, whose tracer list is empty. A set-up that
    // gathered its workers there would find none.
    Kernel other{linker, x::iconnector<x::Log>::owning(new TextLog)};
    add_tracer(other, new StandIn("base", 3));
    other.SetActive(Kernel::ray_tracers, other.GetList(Kernel::ray_tracers)[0]);
    ASSERT_TRUE(other.ConfigureThreadedRayTracer(3, false, 0, x::string(), -1));
    // Three workers and the threaded tracer, all in the list of the kernel that was configured.
    EXPECT_EQ(other.GetList(Kernel::ray_tracers).size(), 4u);
    EXPECT_EQ(int_of(*other.GetActive(Kernel::ray_tracers), "Threads"), 3);
    EXPECT_TRUE(kernel.GetList(Kernel::ray_tracers).empty());
}

TEST_F(Threaded, SetupWithoutActiveTracerFails) {
    // Without an active tracer there is nothing to copy and nothing to fall back on, so unlike the
    // unsplittable case this one returns false.
    EXPECT_FALSE(kernel.ConfigureThreadedRayTracer(2, false, 0, x::string(), -1));
    EXPECT_EQ(log->text, "Warning: Active ray tracer is null\n");
}

}  // namespace
