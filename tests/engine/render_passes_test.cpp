// The rendering passes over a tracer whose picture is a function of the image
// position: pixel orders, progress lines, stopping, exceptions, progressive means,
// the three antialiasing passes and the pass scheme, and tiled renders in threads
// against the render on one thread.
#include "engine/render/render_passes.h"
#include "render_doubles.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

using Oxel::PassSettings;
using testing_render::FakeTracer;
using testing_render::Picture;

// Each pixel of the picture gets its own colour.
x::shading_color pixel_code(float x, float y) { return x::shading_color(x, y, x * 100 + y); }

struct Bench {
    explicit Bench(Picture picture, std::uint32_t w, std::uint32_t h, int rasterization = PassSettings::scanline)
        : tracer(std::move(picture)) {
        tracer.settings.width = w;
        tracer.settings.height = h;
        tracer.settings.rasterization = rasterization;
        tracer.log = &log;
        tracer.on_trace = [this](float x, float y) { positions.emplace_back(x, y); };
    }
    FakeTracer tracer;
    testing_render::RecordingLog log;
    std::vector<std::pair<float, float>> positions;
    x::float_image image;
};

const std::string full_bar = "ooooooo|ooooooo|ooooooo|ooooooo|ooooooo|";

TEST(TracePasses, ScanlineTracesEveryPixelAndLogsItsBar) {
    Bench b(pixel_code, 7, 3);
    ASSERT_TRUE(Oxel::RenderOnOneThread(b.tracer, b.image));
    EXPECT_EQ(b.log.text(), "Ray Tracing     : |" + full_bar + " (0 seconds)\n");
    ASSERT_EQ(b.positions.size(), 21u);
    EXPECT_EQ(b.positions[1], std::make_pair(1.0f, 0.0f));  // along the row first
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t c = 0; c < 7; ++c) EXPECT_EQ(b.image.at(c, r).b, pixel_code(c, r).b);
    EXPECT_EQ(b.image.weight, 1.0);
    EXPECT_TRUE(b.image.picture);
    EXPECT_EQ(b.tracer.ended, 1);
}

// Every pixel of the region exactly once, and the image afterwards is the picture.
void expect_each_pixel_once(Bench& b, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    std::set<std::pair<float, float>> seen(b.positions.begin(), b.positions.end());
    EXPECT_EQ(seen.size(), b.positions.size()) << "a pixel traced twice";
    EXPECT_EQ(b.positions.size(), std::size_t(x1 - x0) * (y1 - y0));
    for (std::uint32_t r = y0; r < y1; ++r)
        for (std::uint32_t c = x0; c < x1; ++c) EXPECT_EQ(b.image.at(c, r).b, pixel_code(c, r).b) << c << "," << r;
}

TEST(TracePasses, HierarchicalTileRefinesFromCoarseBlocks) {
    Bench b(pixel_code, 48, 48, PassSettings::hierarchical);
    b.image.resize(48, 48);
    ASSERT_TRUE(Oxel::RenderPassOverRegion(b.tracer, b.image, 16, 32, 32, 48, 0));
    using P = std::pair<float, float>;
    const P first[] = {{16, 32}, {24, 32}, {16, 40}, {24, 40}, {20, 36}, {28, 36}, {20, 44}, {28, 44},
                       {20, 32}, {28, 32}, {16, 36}, {24, 36}, {20, 40}, {28, 40}, {16, 44}, {24, 44}};
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(b.positions[i], first[i]) << i;
    expect_each_pixel_once(b, 16, 32, 32, 48);
    EXPECT_EQ(b.log.text(), "");  // tiles log nothing
}

TEST(TracePasses, HierarchicalFillsBlocksBeforeRefining) {
    Bench b(pixel_code, 16, 16, PassSettings::hierarchical);
    b.image.resize(16, 16);
    // After the first four pixels, the four 8 x 8 blocks hold their colours.
    b.tracer.on_trace = [&](float x, float y) {
        b.positions.emplace_back(x, y);
        if (b.positions.size() == 5) {
            EXPECT_EQ(b.image.at(15, 15).b, pixel_code(8, 8).b);
            EXPECT_EQ(b.image.at(7, 9).b, pixel_code(0, 8).b);
        }
    };
    ASSERT_TRUE(Oxel::RenderPassOverRegion(b.tracer, b.image, 0, 0, 16, 16, 0));
    expect_each_pixel_once(b, 0, 0, 16, 16);
}

TEST(TracePasses, HierarchicalRegionsOfAnyShapeTraceEachPixelOnce) {
    struct Case {
        std::uint32_t x0, y0, x1, y1;
    };
    const Case cases[] = {{3, 3, 4, 4}, {16, 0, 21, 16}, {5, 7, 12, 16}, {1, 3, 30, 6}, {0, 0, 33, 17}};
    for (const Case& c : cases) {
        Bench b(pixel_code, 40, 40, PassSettings::hierarchical);
        b.image.resize(40, 40);
        ASSERT_TRUE(Oxel::RenderPassOverRegion(b.tracer, b.image, c.x0, c.y0, c.x1, c.y1, 0));
        expect_each_pixel_once(b, c.x0, c.y0, c.x1, c.y1);
        if (c.x0 == 16 && c.x1 == 21) {  // 5 x 16: S = 8, level 0 traces column x0 only
            EXPECT_EQ(b.positions[0], std::make_pair(16.0f, 0.0f));
            EXPECT_EQ(b.positions[1], std::make_pair(16.0f, 8.0f));
        }
    }
}

TEST(TracePasses, PrecomputationTracesOnlyItsCoarseGrid) {
    Bench b(pixel_code, 512, 512, PassSettings::hierarchical);
    b.tracer.settings.irradiance_precomputation = 4;
    EXPECT_TRUE(Oxel::PrecomputationApplies(b.tracer));
    EXPECT_EQ(Oxel::PassCount(b.tracer), 3);
    b.image.resize(512, 512);
    ASSERT_TRUE(Oxel::RenderPassOverRegion(b.tracer, b.image, 16, 16, 32, 32, 0));
    EXPECT_EQ(b.positions.size(), 4u);
    EXPECT_EQ(b.tracer.precomputing, 0);  // settings restored
    EXPECT_EQ(b.tracer.precomputations, 1);
    b.positions.clear();
    ASSERT_TRUE(Oxel::RenderPassOverRegion(b.tracer, b.image, 0, 0, 512, 512, 0));
    EXPECT_EQ(b.positions.size(), 64u * 64u);  // spacing 8
    for (auto& p : b.positions) EXPECT_TRUE(int(p.first) % 8 == 0 && int(p.second) % 8 == 0);
}

// Every tile of grids of every parity once, in four phases whose tiles never touch,
// each phase from the top row and each row from the left.
TEST(TilePhases, EveryTileOnceAndNoTwoTilesOfAPhaseTouch) {
    const std::pair<std::uint32_t, std::uint32_t> grids[] = {{1, 1}, {1, 3}, {3, 1}, {2, 2}, {7, 4}, {8, 8}, {5, 3}};
    for (auto [across, down] : grids) {
        const std::uint32_t tiles = across * down;
        EXPECT_EQ(Oxel::TilesBeforePhase(0, across, down), 0u);
        EXPECT_EQ(Oxel::TilesBeforePhase(4, across, down), tiles);
        std::vector<int> seen(tiles, 0);
        for (std::uint32_t p = 0; p < 4; ++p) {
            std::uint32_t previous = 0;
            for (std::uint32_t k = Oxel::TilesBeforePhase(p, across, down);
                 k < Oxel::TilesBeforePhase(p + 1, across, down); ++k) {
                const std::uint32_t t = Oxel::TileOfPhaseOrder(k, across, down);
                ASSERT_LT(t, tiles) << across << "x" << down << " rank " << k;
                ++seen[t];
                EXPECT_EQ(t % across % 2, p & 1) << across << "x" << down << " rank " << k;
                EXPECT_EQ(t / across % 2, p >> 1) << across << "x" << down << " rank " << k;
                if (k > Oxel::TilesBeforePhase(p, across, down)) EXPECT_GT(t, previous);
                previous = t;
            }
        }
        for (std::uint32_t t = 0; t < tiles; ++t) EXPECT_EQ(seen[t], 1) << across << "x" << down << " tile " << t;
    }
    // 7 x 4: four columns of two rows, three of two, then the odd rows.
    EXPECT_EQ(Oxel::TilesBeforePhase(1, 7, 4), 8u);
    EXPECT_EQ(Oxel::TilesBeforePhase(2, 7, 4), 14u);
    EXPECT_EQ(Oxel::TilesBeforePhase(3, 7, 4), 22u);
    EXPECT_EQ(Oxel::TileOfPhaseOrder(4, 7, 4), 14u);  // column 0 of row 2
    EXPECT_EQ(Oxel::TileOfPhaseOrder(8, 7, 4), 1u);
}

// With an irradiance estimator, a render on one thread traces its precomputation and
// ray-tracing passes tile by tile in the phases, every pixel inside its tile, and
// ends each phase before the next begins.
TEST(TracePasses, OneThreadWithAnIrradianceEstimatorTracesTilesInPhases) {
    Bench b(pixel_code, 40, 20, PassSettings::hierarchical);
    b.tracer.settings.has_irradiance_estimator = true;
    b.tracer.settings.irradiance_precomputation = 8;
    std::string open;
    std::size_t outside = 0;
    b.tracer.on_trace = [&](float x, float y) {
        b.positions.emplace_back(x, y);
        std::lock_guard<std::mutex> hold(b.tracer.events_lock);
        const std::string& last = b.tracer.events.empty() ? std::string() : b.tracer.events.back();
        unsigned x0 = 0, y0 = 0;
        if (last.empty() || last[0] != 'B' || std::sscanf(last.c_str(), "B%u,%u", &x0, &y0) != 2 || x < x0 ||
            x >= x0 + 16 || y < y0 || y >= y0 + 16)
            ++outside;
    };
    ASSERT_TRUE(Oxel::RenderOnOneThread(b.tracer, b.image));
    EXPECT_EQ(outside, 0u);
    // 3 x 2 tiles: (0, 0) and (32, 0), then (16, 0), then the second row alike.
    const std::vector<std::string> pass = {"B0,0", "E", "B32,0", "E", "P", "B16,0", "E", "P",
                                           "B0,16", "E", "B32,16", "E", "P", "B16,16", "E", "P"};
    std::vector<std::string> both = pass;
    both.insert(both.end(), pass.begin(), pass.end());
    EXPECT_EQ(b.tracer.events, both);
    // The precomputation: four pixels of a whole tile at spacing 8, two of the
    // right-hand column's and of the bottom row's, and two of the 8 x 4 corner, whose
    // spacing is half its longer side.
    EXPECT_EQ(b.positions.size(), 4u + 4u + 2u + 2u + 2u + 2u + 40u * 20u);
}

TEST(TracePasses, ScanlineStopsAtTheNextPixelAndCallbacksResume) {
    Bench b(pixel_code, 10, 10);
    int called = 0;
    b.tracer.on_trace = [&](float, float) {
        b.positions.emplace_back(0, 0);
        if (b.positions.size() == 15) {  // a stop with a callback: called once, then on
            EXPECT_TRUE(b.tracer.control.stop_with_callback(
                [](std::intptr_t data) { *reinterpret_cast<int*>(data) += 1; },
                reinterpret_cast<std::intptr_t>(&called)));
        }
        if (b.positions.size() == 42) b.tracer.control.tracing = false;  // a plain stop
    };
    b.image.resize(10, 10);
    EXPECT_TRUE(Oxel::TraceRegion(b.tracer, b.image, 0, 0, 10, 10, true, nullptr));
    EXPECT_EQ(called, 1);
    EXPECT_EQ(b.positions.size(), 42u);
    EXPECT_EQ(b.log.text(), "Ray Tracing     : |ooooooo|ooooooo|");  // four rows done, no end line
}

TEST(TracePasses, ExceptionsAreCaughtPerPixelAndTheFirstTenLogged) {
    Bench b(pixel_code, 3, 12);
    b.tracer.on_trace = [](float x, float) {
        if (x == 1) throw std::runtime_error("shading failed");
    };
    b.image.resize(12, 3);
    EXPECT_FALSE(Oxel::TraceRegion(b.tracer, b.image, 0, 0, 3, 12, true, nullptr));
    std::string expected = "Ray Tracing     : |";
    std::string text = b.log.text();
    for (unsigned y = 0; y < 10; ++y)
        EXPECT_NE(text.find("Warning: Exception caught during rendering of pixel (1," + std::to_string(y) + ").\n"),
                  std::string::npos);
    EXPECT_EQ(text.find("pixel (1,10)"), std::string::npos);
    EXPECT_EQ(b.image.at(2, 11).b, pixel_code(2, 11).b);  // the pass went on
    EXPECT_EQ(b.image.at(1, 5).b, 0.0f);
}

// Progressive samples: the n-th sample of every pixel is n + 1 (the tracer counts).
struct Progressive : Bench {
    Progressive(std::uint32_t w, std::uint32_t h, unsigned passes) : Bench(pixel_code, w, h, PassSettings::progressive) {
        tracer.settings.max_iterations = passes;
        tracer.camera_ray = [this](const x::Ray&) {
            unsigned n = tracer.traced.load() - 1;
            return x::shading_color(float(n / (tracer.settings.width * tracer.settings.height) + 1), 0, 0);
        };
    }
};

TEST(TracePasses, ProgressiveGivesTheMeanOfItsPassesAndSavesEachOne) {
    Progressive b(4, 3, 3);
    ASSERT_TRUE(Oxel::RenderOnOneThread(b.tracer, b.image));
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(b.image.at(c, r).r, 2.0f);  // (1 + 2 + 3) / 3
    EXPECT_EQ(b.tracer.saved, (std::vector<std::string>{"temp.jpg", "temp.jpg", "temp.jpg"}));
    EXPECT_EQ(b.log.text(), "Ray Tracing #0  : |" + full_bar + " (0 seconds)\nRay Tracing #1  : |" + full_bar +
                                " (0 seconds)\nRay Tracing #2  : |" + full_bar + " (0 seconds)\n");
    EXPECT_EQ(Oxel::PassBuffers::global().progressive_pass, 2u);
    EXPECT_EQ(Oxel::PassCount(b.tracer), 1);

    Progressive quiet(4, 3, 2);
    quiet.tracer.settings.image_filename = "";
    ASSERT_TRUE(Oxel::RenderOnOneThread(quiet.tracer, quiet.image));
    EXPECT_TRUE(quiet.tracer.saved.empty());
}

TEST(TracePasses, ProgressiveStopsAfterThePassOrAtTheNextPixel) {
    struct Case {
        bool immediately;
        unsigned traced;
    };
    // Stopped at the 5th sample of pass 1 (of three passes over 12 pixels).
    for (const Case& c : {Case{false, 24}, Case{true, 17}}) {
        Progressive b(4, 3, 3);
        auto sample = b.tracer.camera_ray;
        b.tracer.camera_ray = [&](const x::Ray& ray) {
            if (b.tracer.traced == 17) {
                b.tracer.control.stop_immediately = c.immediately;
                b.tracer.control.tracing = false;
            }
            return sample(ray);
        };
        Oxel::RenderOnOneThread(b.tracer, b.image);
        EXPECT_EQ(b.tracer.traced, c.traced);
        EXPECT_EQ(b.tracer.saved.size(), c.immediately ? 1u : 2u);
    }
}

TEST(TracePasses, ProgressiveWorkersAddSumsUnderTheImageMutex) {
    Progressive a(20, 10, 3), b(20, 10, 3);
    b.tracer.settings.thread_index = 1;
    x::float_image image;
    image.resize(10, 20);
    image.weight = 0;
    std::mutex lock;
    std::thread ta([&] { EXPECT_TRUE(Oxel::RenderWorkerShare(a.tracer, image, lock)); });
    std::thread tb([&] { EXPECT_TRUE(Oxel::RenderWorkerShare(b.tracer, image, lock)); });
    ta.join();
    tb.join();
    EXPECT_EQ(image.weight, 6.0);
    for (std::uint32_t r = 0; r < 10; ++r)
        for (std::uint32_t c = 0; c < 20; ++c) EXPECT_FLOAT_EQ(image.at(c, r).r, 12.0f);  // 2 x (1 + 2 + 3)
    EXPECT_TRUE(a.tracer.saved.empty());
}

TEST(TracePasses, SplatsHonourTheRowGap) {
    FakeTracer t(pixel_code);
    std::vector<x::rgbf> pixels(3 * 7);
    x::float_image image;
    testing_render::make_view(image, pixels.data(), 3, 4, 3);
    t.pending_splats = {{1, 2, x::shading_color(1, 2, 3)}, {2, 3, x::shading_color(4, 5, 6)},
                        {3, 0, x::shading_color(9, 9, 9)}, {0, 4, x::shading_color(9, 9, 9)}};  // last two outside
    std::mutex lock;
    Oxel::FlushSplats(t, image, lock);
    EXPECT_TRUE(t.pending_splats.empty());
    EXPECT_EQ(pixels[1 * 7 + 2].g, 2.0f);
    EXPECT_EQ(pixels[2 * 7 + 3].b, 6.0f);
    float total = 0;
    for (const x::rgbf& p : pixels) total += p.r;
    EXPECT_EQ(total, 5.0f);
}

}  // namespace
