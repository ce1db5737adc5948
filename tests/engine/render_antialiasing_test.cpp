// The antialiasing passes: which pixels get extra samples, the tent weights of the
// 3x3 passes against a direct sum, the iterations of the iterative pass on the
// tracer's own generator, "Production AA" through the film, and tiled renders in
// threads with a barrier between passes against the render on one thread.
#include "engine/render/render_passes.h"
#include "render_doubles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

namespace {

using Oxel::PassSettings;
using testing_render::FakeTracer;
using testing_render::Picture;

// One render set-up: a fake tracer over a picture, with its log recorded and an image to fill. The
// tracer holds a pointer to this object's own log, so a Bench must stay where it was built.
struct Bench {
    Bench(Picture p, std::uint32_t w, std::uint32_t h, int antialiasing) : picture(p), tracer(p) {
        tracer.settings.width = w;
        tracer.settings.height = h;
        tracer.settings.rasterization = PassSettings::scanline;
        tracer.settings.antialiasing = antialiasing;
        tracer.log = &log;
    }
    // The pass buffers are shared by the whole process, so each Bench empties them for the next
    // test. Checks on the buffers therefore have to run while the Bench is still alive.
    ~Bench() { Oxel::PassBuffers::global().Empty(); }
    Picture picture;
    FakeTracer tracer;
    testing_render::RecordingLog log;
    x::float_image image;
};

// A bright square on a dark ground, away from the image's borders.
Picture square(float lo, float hi) {
    // Captures by value, because the returned picture outlives this call. The square is half-open:
    // lo belongs to it and hi does not.
    return [=](float x, float y) {
        bool in = x >= lo && x < hi && y >= lo && y < hi;
        return in ? x::shading_color(1, 0.8f, 0.6f) : x::shading_color(0.1f, 0.1f, 0.2f);
    };
}

TEST(Antialiasing, UniformImageGetsNoExtraRays) {
    for (int mode : {PassSettings::extra_pass, PassSettings::iterative_pass, PassSettings::production}) {
        Bench b(testing_render::uniform(0.5f), 9, 8, mode);
        b.tracer.settings.max_iterations = 2;
        ASSERT_TRUE(Oxel::RenderOnOneThread(b.tracer, b.image)) << mode;
        // 9 * 8 pixels with one ray each; any refinement of the flat picture would push the count
        // above 72.
        EXPECT_EQ(b.tracer.traced, 72u) << mode;
        for (std::uint32_t r = 0; r < 8; ++r)
            for (std::uint32_t c = 0; c < 9; ++c) EXPECT_NEAR(b.image.at(c, r).g, 0.5f, 1e-6f);
        if (mode == PassSettings::extra_pass) {
            EXPECT_NE(b.log.text().find(" (0 seconds, 0 AA rays)\n"), std::string::npos);
        }
    }
}

TEST(Antialiasing, ProductionReplacesRecordsAndFilmLeftOverFromAnotherSize) {
    Oxel::PassBuffers& buffers = Oxel::PassBuffers::global();
    buffers.records.allocate_once(3, 3);  // a render that never ended
    buffers.film.resize(3, 3);
    Bench b(testing_render::uniform(0.5f), 9, 8, PassSettings::production);
    ASSERT_TRUE(Oxel::RenderOnOneThread(b.tracer, b.image));
    // The 3 x 3 records must have been replaced, not reused: a 9 x 8 image would index past them.
    EXPECT_EQ(buffers.records.width, 9u);
    for (std::uint32_t r = 0; r < 8; ++r)
        for (std::uint32_t c = 0; c < 9; ++c) EXPECT_NEAR(b.image.at(c, r).r, 0.5f, 1e-6f);
}

TEST(Antialiasing, ExtraPassBlendsTentWeightedSamples) {
    Bench b(square(3.4f, 6.6f), 10, 10, PassSettings::extra_pass);
    b.tracer.settings.antialiasing_threshold = 0.3f;
    // The pixels treated, found from their first sample at (x + 1/3, y).
    std::vector<std::pair<float, float>> positions;
    // Logs each ray in the order it is traced; the decoding below depends on that order.
    b.tracer.on_trace = [&](float x, float y) { positions.emplace_back(x, y); };
    ASSERT_TRUE(Oxel::RenderOnOneThread(b.tracer, b.image));
    std::vector<std::pair<int, int>> treated;
    // The first 100 rays are the pixels' own. After them each treated pixel adds eight in a row,
    // so every eighth entry is a first sample, and taking 1/3 off x gives back the pixel: 4.333
    // becomes 4.
    for (std::size_t i = 100; i < positions.size(); i += 8)
        treated.emplace_back(int(std::lround(positions[i].first - 1.0f / 3)), int(std::lround(positions[i].second)));
    // Confirms the grouping by eight: a leftover ray would make the total differ from 100 + 8n.
    ASSERT_EQ(positions.size(), 100 + 8 * treated.size());
    ASSERT_FALSE(treated.empty());
    // The log counts nine rays for a treated pixel although eight are traced: two treated pixels
    // would read 18.
    EXPECT_NE(b.log.text().find(" seconds, " + std::to_string(9 * treated.size()) + " AA rays)\n"), std::string::npos);

    // Direct sums: each treated pixel's eight samples reach its 3 x 3 neighbourhood
    // with the tent (1 - |dx|)(1 - |dy|); the traced colour counts 1.
    std::map<std::pair<int, int>, std::pair<x::shading_color, float>> sum;
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) sum[{c, r}] = {b.picture(c, r), 1.0f};
    for (auto [tx, ty] : treated)
        for (int k = 0; k < 8; ++k) {
            // The offsets in thirds of a pixel: the four sides first, then the four corners.
            int ox[8] = {1, -1, 0, 0, 1, -1, 1, -1}, oy[8] = {0, 0, 1, -1, 1, 1, -1, -1};
            float sx = tx + ox[k] / 3.0f, sy = ty + oy[k] / 3.0f;
            for (int r = ty - 1; r <= ty + 1; ++r)
                for (int c = tx - 1; c <= tx + 1; ++c) {
                    // For the sample at (tx + 1/3, ty), pixel tx gets 2/3 * 1 and pixel tx + 1
                    // gets 1/3 * 1.
                    float wx = 1 - std::fabs(sx - c), wy = 1 - std::fabs(sy - r), w = wx * wy;
                    // Each factor is tested by itself, not the product: from the corner sample (tx
                    // + 1/3, ty + 1/3) to pixel (tx - 1, ty - 1) both are -1/3, and their product
                    // 1/9 would pass as a real weight. Neighbours outside the 10 x 10 image are
                    // dropped as well.
                    if (wx <= 1e-6f || wy <= 1e-6f || r < 0 || c < 0 || r >= 10 || c >= 10) continue;
                    sum[{c, r}].first += b.picture(sx, sy) * w;
                    sum[{c, r}].second += w;
                }
        }
    for (auto& [at, s] : sum) {
        const x::rgbf& p = b.image.at(at.first, at.second);
        EXPECT_NEAR(p.r, s.first.r / s.second, 1e-5f) << at.first << "," << at.second;
        // RenderOnOneThread leaves the weights in the shared buffers, so the sum of tent weights
        // can be checked as well as the colours.
        EXPECT_NEAR(Oxel::PassBuffers::global().weights.at(at.first, at.second), s.second, 1e-5f);
        EXPECT_NEAR(p.b, s.first.b / s.second, 1e-5f) << at.first << "," << at.second;
    }
}

TEST(Antialiasing, IterativePassRunsMaxIterationsPlusOneOnItsOwnGenerator) {
    Bench b(square(3.5f, 6.5f), 10, 10, PassSettings::iterative_pass);
    b.tracer.settings.max_iterations = 5;
    // A copy of the global state taken before the render; a draw from the global generator would
    // move its next_index.
    x::MersenneTwisterState before = x::GlobalRandom;
    ASSERT_TRUE(Oxel::RenderOnOneThread(b.tracer, b.image));
    std::string text = b.log.text();
    // max_iterations = 5 gives six logged passes, numbered 1 to 6, and no seventh.
    for (int k = 1; k <= 6; ++k)
        EXPECT_NE(text.find("Antialiasing " + std::to_string(k) + "+ : |"), std::string::npos) << k;
    EXPECT_EQ(text.find("Antialiasing 7+"), std::string::npos);
    EXPECT_EQ(x::GlobalRandom.next_index, before.next_index);  // the process-wide generator untouched
    x::MersenneTwisterRandom fresh;
    EXPECT_NE(b.tracer.generator.next(), fresh.next());       // the tracer's own one drew
    // Runs over all 10 * 10 pixels by flat index. Each count ends at 5, the value of
    // max_iterations, not at the six passes logged.
    for (std::uint32_t c = 0; c < 100; ++c) EXPECT_EQ(Oxel::PassBuffers::global().counts.values[c], 5u);
}

TEST(Antialiasing, ProductionRefinesOnlyAwayFromTheBorder) {
    // The edge at x = 2.5 crosses all five rows, yet only pixel (2, 2), two pixels in from every
    // border, may be refined.
    Bench b(testing_render::vertical_edge(2.5f), 5, 5, PassSettings::production);
    std::vector<std::pair<float, float>> sub;
    b.tracer.on_trace = [&](float x, float y) {
        // The pixels' own rays fall on whole coordinates, so a fractional x or y marks a
        // refinement ray.
        if (x != std::floor(x) || y != std::floor(y)) sub.emplace_back(x, y);
    };
    ASSERT_TRUE(Oxel::RenderOnOneThread(b.tracer, b.image));
    ASSERT_EQ(sub.size(), 3u);  // the centre pixel's three right-hand sub-positions
    for (auto& s : sub) EXPECT_NEAR(s.first, 2 + 1.0f / 3, 1e-6f);
    EXPECT_NE(b.log.text().find("Antialiasing #1 : |" + std::string("ooooooo|ooooooo|ooooooo|ooooooo|ooooooo|") +
                                " (0 seconds, 3 AA rays)\nAntialiasing completed in 0 seconds (3 AA total rays) [HC 1"),
              std::string::npos);

    // At a width of 4 or 3 no pixel lies two away from both side borders, so the pass has nothing
    // to refine and returns false, even with an edge in the picture.
    for (std::uint32_t side : {4u, 3u}) {
        Bench small(testing_render::vertical_edge(1.5f), side, 5, PassSettings::production);
        small.image.resize(5, side);
        EXPECT_FALSE(Oxel::AntialiasRegion(small.tracer, small.image, 0, 0, side, 5, false));
    }
}

TEST(Antialiasing, StoppedProductionLeavesTheTracedImage) {
    Picture p = square(3.5f, 9.5f);
    Bench b(p, 14, 12, PassSettings::production);
    // The first ray with a fractional x clears the tracing flag, which stops the render in the
    // middle of the refinement, after the pixels' own rays.
    b.tracer.on_trace = [&](float x, float) {
        if (x != std::floor(x)) b.tracer.control.tracing = false;
    };
    Oxel::RenderOnOneThread(b.tracer, b.image);
    // Compared exactly: a partly filled film copied into the image would show up as a blended or
    // missing colour.
    for (std::uint32_t r = 0; r < 12; ++r)
        for (std::uint32_t c = 0; c < 14; ++c) EXPECT_EQ(b.image.at(c, r).g, p(c, r).g);
    // The clean-up of an interrupted pass changes nothing either.
    EXPECT_TRUE(Oxel::RenderPassOverRegion(b.tracer, b.image, 0, 0, 14, 12, 2));
    // Pixel (4, 4) is the corner just inside the square, where refinement would have blended in
    // the dark ground.
    EXPECT_EQ(b.image.at(4, 4).g, p(4, 4).g);
}

// Passes 0 .. P - 2 over 16 x 16 tiles, each pass on several threads and finished
// by all before the next starts; the last pass once over the image.
void render_tiled(FakeTracer& prototype, x::float_image& image, unsigned threads) {
    const PassSettings& s = prototype.settings;
    // The image gets its size before any worker starts, since the workers write their tiles into
    // it at the same time.
    image.resize(s.height, s.width);
    // One tracer per thread, each with its own copy of the settings and its own thread index; the
    // prototype itself traces nothing here.
    std::vector<std::unique_ptr<FakeTracer>> tracers;
    for (unsigned i = 0; i < threads; ++i) {
        tracers.emplace_back(new FakeTracer(prototype.picture()));
        tracers.back()->settings = s;
        tracers.back()->settings.thread_index = i;
    }
    int passes = Oxel::PassCount(prototype);
    for (int pass = 0; pass + 1 < passes; ++pass) {
        std::atomic<unsigned> next{0};
        // Both divisions round up so that partial tiles count: 45 x 37 gives 3 columns and 3 rows,
        // 9 tiles.
        unsigned columns = (s.width + 15) / 16, tiles = columns * ((s.height + 15) / 16);
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < threads; ++i)
            workers.emplace_back([&, i] {
                // The atomic counter hands each tile to exactly one thread. It starts at 0 again
                // for every pass and runs past the tile count as the threads find no more work.
                for (unsigned t; (t = next++) < tiles;) {
                    // With 3 columns, tile 5 is column 2 of row 1 and starts at (32, 16); at a
                    // width of 45 its right end is cut from 48 to 45.
                    int x = int(t % columns) * 16, y = int(t / columns) * 16;
                    Oxel::RenderPassOverRegion(*tracers[i], image, x, y, std::min(x + 16, int(s.width)),
                                            std::min(y + 16, int(s.height)), pass);
                }
            });
        for (std::thread& w : workers) w.join();  // the barrier between passes
    }
    // The pass that closes the render runs once, after all the workers are joined. Its result is
    // not looked at: without antialiasing the last number is 1, for which RenderPassOverRegion
    // returns false.
    Oxel::RenderPassOverRegion(*tracers[0], image, 0, 0, s.width, s.height, passes - 1);
}

TEST(Antialiasing, TiledRenderInThreadsEqualsTheRenderOnOneThread) {
    // The disc has a radius of about 12.2 around (20.3, 17.6), so its rim crosses the tile borders
    // at 16 and 32 and refinement has to work across tiles.
    Picture disc = [](float x, float y) {
        float dx = x - 20.3f, dy = y - 17.6f;
        return dx * dx + dy * dy < 150 ? x::shading_color(0.9f, 0.7f, 0.1f) : x::shading_color(0.05f, 0.2f, 0.6f);
    };
    for (int mode : {PassSettings::no_antialiasing, PassSettings::production}) {
        Bench one(disc, 45, 37, mode);
        ASSERT_TRUE(Oxel::RenderOnOneThread(one.tracer, one.image));
        // The first Bench lives until the end of the loop body, so its destructor has not emptied
        // the buffers yet; without this call the tiled render would start on its leftovers.
        Oxel::PassBuffers::global().Empty();
        Bench tiled(disc, 45, 37, mode);
        x::float_image image;
        render_tiled(tiled.tracer, image, 6);
        for (std::uint32_t r = 0; r < 37; ++r)
            for (std::uint32_t c = 0; c < 45; ++c) {
                EXPECT_NEAR(image.at(c, r).r, one.image.at(c, r).r, 1e-5f) << mode << ": " << c << "," << r;
                EXPECT_NEAR(image.at(c, r).b, one.image.at(c, r).b, 1e-5f) << mode << ": " << c << "," << r;
            }
    }
}

TEST(Antialiasing, ThreeByThreePassesInTiledThreadsStayWithinThePicture) {
    // Their treatments depend on the order of the pixels, so tiles need not match the
    // render on one thread; every pixel still ends as a weighted mean of traced
    // colours, within the picture's range.
    Picture disc = [](float x, float y) {
        float dx = x - 20.3f, dy = y - 17.6f;
        return dx * dx + dy * dy < 150 ? x::shading_color(0.9f, 0.7f, 0.1f) : x::shading_color(0.05f, 0.2f, 0.6f);
    };
    for (int mode : {PassSettings::extra_pass, PassSettings::iterative_pass}) {
        Bench tiled(disc, 45, 37, mode);
        tiled.tracer.settings.max_iterations = 3;
        x::float_image image;
        render_tiled(tiled.tracer, image, 6);
        EXPECT_TRUE(Oxel::PassBuffers::global().weights.empty());  // the clean-up ran
        int changed = 0;
        for (std::uint32_t r = 0; r < 37; ++r)
            for (std::uint32_t c = 0; c < 45; ++c) {
                const x::rgbf& p = image.at(c, r);
                // Red lies between the ground's 0.05 and the disc's 0.9. For blue the roles are
                // swapped: the disc has 0.1 and the ground 0.6.
                EXPECT_TRUE(p.r >= 0.05f - 1e-6f && p.r <= 0.9f + 1e-6f) << mode << ": " << c << "," << r;
                EXPECT_TRUE(p.b >= 0.1f - 1e-6f && p.b <= 0.6f + 1e-6f) << mode << ": " << c << "," << r;
                // Counts the pixels whose red is no longer exactly the traced one. Without this
                // count, an image left without antialiasing would pass the range checks.
                changed += p.r != disc(c, r).r;
            }
        EXPECT_GT(changed, 40) << mode;  // the rim of the disc was smoothed
    }
}

TEST(Antialiasing, PassSchemeMapsPassNumbers) {
    Bench b(testing_render::uniform(0.1f), 8, 8, PassSettings::extra_pass);
    EXPECT_EQ(Oxel::PassCount(b.tracer), 3);
    // RenderPassOverRegion is called directly here, so the test sizes the image itself; the tests
    // that use RenderOnOneThread hand over an empty one.
    b.image.resize(8, 8);
    EXPECT_TRUE(Oxel::RenderPassOverRegion(b.tracer, b.image, 0, 0, 8, 8, 0));   // ray tracing
    EXPECT_EQ(b.tracer.traced, 64u);
    EXPECT_TRUE(Oxel::RenderPassOverRegion(b.tracer, b.image, 0, 0, 8, 8, 1));   // antialiasing
    // The weights have to survive between the antialiasing pass and the clean-up, which is what
    // releases them.
    EXPECT_FALSE(Oxel::PassBuffers::global().weights.empty());
    EXPECT_TRUE(Oxel::RenderPassOverRegion(b.tracer, b.image, 0, 0, 8, 8, 2));   // clean-up
    EXPECT_TRUE(Oxel::PassBuffers::global().weights.empty());
    // Valid pass numbers are 0 to PassCount - 1; the first one beyond is refused.
    EXPECT_FALSE(Oxel::RenderPassOverRegion(b.tracer, b.image, 0, 0, 8, 8, 3));
    b.tracer.settings.antialiasing = PassSettings::no_antialiasing;
    EXPECT_EQ(Oxel::PassCount(b.tracer), 2);
    // Without antialiasing PassCount is still 2, but only pass 0 has work: pass 1 already returns
    // false.
    EXPECT_FALSE(Oxel::RenderPassOverRegion(b.tracer, b.image, 0, 0, 8, 8, 1));
    EXPECT_FALSE(Oxel::RenderPassOverRegion(b.tracer, b.image, 0, 0, 8, 8, 2));
}

}  // namespace
