// The reconstruction filters and the image film of "Production AA": table values and
// their normalisation, filter selection by name, edge flags, sub-samples, splats,
// and regions splatted by several threads against one whole-image film.
#include "engine/render/image_film.h"
#include "engine/render/reconstruction_filter.h"
#include "render_doubles.h"
#include "time_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

namespace {

using Oxel::ImageFilm;
using Oxel::ReconstructionFilter;
using testing_render::FakeTracer;
using testing_render::Picture;

double footprint_sum(const ReconstructionFilter& f) {
    double sum = 0;
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j) sum += f.pixel_table()[std::abs(i)][std::abs(j)];
    return sum;
}
double sub_pixel_grid_sum(const ReconstructionFilter& f) {
    double sum = 0;
    for (int i = -8; i <= 8; ++i)
        for (int j = -8; j <= 8; ++j) sum += f.sub_pixel_table()[std::abs(i)][std::abs(j)];
    return sum;
}

TEST(ReconstructionFilter, FreshFilterIsMitchellNetravaliWithItsTables) {
    ReconstructionFilter f;
    EXPECT_STREQ(f.GetName().c_str(), "Mitchell-Netravali");
    const auto& p = f.pixel_table();
    EXPECT_NEAR(p[0][0], 0.5274, 5e-5);
    EXPECT_NEAR(p[0][1], 0.1324, 5e-5);
    EXPECT_NEAR(p[0][2], -0.0129, 5e-5);
    EXPECT_NEAR(p[1][1], 0.0114, 5e-5);
    EXPECT_NEAR(f.sub_pixel_table()[0][0], 0.0721, 5e-5);
    unsigned builds = f.build_count();
    EXPECT_TRUE(f.SetByName("Mitchell-Netravali"));
    EXPECT_EQ(f.build_count(), builds);  // selecting the current filter never rebuilds

    ASSERT_TRUE(f.SetByName("Gauss"));
    EXPECT_STREQ(f.GetName().c_str(), "Gauss 1.60944");
    EXPECT_EQ(f.build_count(), builds);  // the initial Gauss pair is already built
    const auto& g = f.pixel_table();
    EXPECT_NEAR(g[0][0], 0.3973, 5e-5);
    EXPECT_NEAR(g[0][1], 0.1143, 5e-5);
    EXPECT_NEAR(g[0][2], 0.0022, 5e-5);
    EXPECT_NEAR(g[1][1], 0.0329, 5e-5);
    EXPECT_NEAR(f.sub_pixel_table()[0][0], 0.0553, 5e-5);
}

TEST(ReconstructionFilter, CubicIsTheMitchellNetravaliKernelScaledToSevenThirds) {
    const double b = 1.0 / 3, c = 1.0 / 3;
    EXPECT_NEAR(Oxel::MitchellNetravaliWeight(0, 0, b, c), (6 - 2 * b) / 6, 1e-12);
    // r = 1 at 7/6 pixels: both pieces give B/6 there.
    EXPECT_NEAR(Oxel::MitchellNetravaliWeight(7.0 / 6 - 1e-9, 0, b, c), b / 6, 1e-7);
    EXPECT_NEAR(Oxel::MitchellNetravaliWeight(0, 7.0 / 6 + 1e-9, b, c), b / 6, 1e-7);
    EXPECT_NEAR(Oxel::MitchellNetravaliWeight(7.0 / 3 - 1e-9, 0, b, c), 0, 1e-7);
    EXPECT_EQ(Oxel::MitchellNetravaliWeight(3, 4, b, c), 0);
    // Radial: the same weight wherever the distance is the same.
    EXPECT_NEAR(Oxel::MitchellNetravaliWeight(0.6, 0.8, b, c), Oxel::MitchellNetravaliWeight(1, 0, b, c), 1e-12);
    EXPECT_NEAR(Oxel::GaussWeight(1, 1, 2), std::exp(-4.0), 1e-15);
}

TEST(ReconstructionFilter, EveryFootprintSumsToOne) {
    for (const char* name : {"Mitchell-Netravali", "Catmull-Rom", "Gauss", "Gauss 2", "Mitchell-Netravali 1 0"}) {
        ReconstructionFilter f;
        ASSERT_TRUE(f.SetByName(name)) << name;
        EXPECT_NEAR(footprint_sum(f), 1, 1e-6) << name;
        EXPECT_NEAR(sub_pixel_grid_sum(f), 1, 1e-6) << name;
        // The nine sub-pixel splats of one pixel carry its weight: they reach the
        // inner 15 x 15 of the grid, which holds all but the filter's far tail.
        double nine = 0;
        for (int o = -1; o <= 1; ++o)
            for (int p = -1; p <= 1; ++p)
                for (int d = -2; d <= 2; ++d)
                    for (int e = -2; e <= 2; ++e)
                        nine += f.sub_pixel_table()[std::abs(o - 3 * d)][std::abs(p - 3 * e)];
        EXPECT_NEAR(nine, 1, 2e-3) << name;
    }
}

TEST(ReconstructionFilter, SelectionByName) {
    struct Case {
        const char* name;
        bool accepted;
        const char* reads;
    };
    // One filter through the whole table: each row starts from the state the rows
    // above left.
    const Case cases[] = {
        {"Catmull-Rom", true, "Catmull-Rom"},
        {"Mitchell-Netravali 0.5", true, "Mitchell-Netravali 0.5 0.5"},  // C read as before
        {"Mitchell-Netravali 0.2 0.4", true, "Mitchell-Netravali 0.2 0.4"},
        {"Mitchell-Netravali", true, "Mitchell-Netravali"},
        {"Gauss 2", true, "Gauss 2"},
        {"Gauss", true, "Gauss 2"},                // alpha kept
        {"Gauss x", true, "Gauss 2"},              // a failed read keeps alpha
        {"Gauss 1e999", true, "Gauss 2"},          // out of range: not read
        {"Gauss 1e9", false, "Gauss 2"},           // the pixel weights underflow: refused
        {"Box", false, "Gauss 2"},
        {"", false, "Gauss 2"},
        {"Mitchell", false, "Gauss 2"},
        {"Catmull-Rom ", false, "Gauss 2"},        // Catmull-Rom must be the whole name
        {"Mitchell-Netravali 1e300 0", false, "Gauss 2"},
        {"Catmull-Rom", true, "Catmull-Rom"},
    };
    ReconstructionFilter f;
    for (const Case& c : cases) {
        EXPECT_EQ(f.SetByName(c.name), c.accepted) << c.name;
        EXPECT_STREQ(f.GetName().c_str(), c.reads) << c.name;
    }
    EXPECT_EQ(f.b(), 0);
    EXPECT_EQ(f.c(), 0.5);
    EXPECT_NEAR(footprint_sum(f), 1, 1e-6);
}

// --- the film ---

// A film over an image traced from the picture, with records as the ray-tracing
// pass leaves them.
struct FilmBench {
    FilmBench(Picture picture, std::uint32_t columns, std::uint32_t rows)
        : tracer(picture), image(testing_render::traced_image(picture, columns, rows)) {
        records.allocate_once(columns, rows);
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t c = 0; c < columns; ++c)
                tracer.TracePixelPosition(1, float(c), float(r), camera, environment, &records.at(c, r).trace);
        tracer.traced = 0;
        film.resize(rows, columns);
    }
    ImageFilm make(const ReconstructionFilter& filter = ReconstructionFilter::global()) {
        ImageFilm f(tracer, image, camera, environment, 1, 0.1f, records, film, filter);
        f.SetWhiteLevel(1);
        return f;
    }
    // The whole Production AA sequence over one region.
    void antialias(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, Oxel::FilmLocks* locks) {
        ImageFilm f = make();
        f.SetLocks(locks);
        f.SetRegion(x0, y0, x1, y1);
        f.FlagEdges();
        for (std::uint32_t r = std::max(y0, 2u); r < std::min(y1, image.rows() - 2); ++r)
            for (std::uint32_t c = std::max(x0, 2u); c < std::min(x1, image.columns() - 2); ++c)
                f.TraceSubSamples(r, c);
        f.SplatRegion();
    }
    std::uint16_t flags(std::uint32_t c, std::uint32_t r) { return records.at(c, r).aa_flags; }

    FakeTracer tracer;
    Oxel::Camera camera;
    Oxel::Environment environment;
    x::float_image image, film;
    Oxel::PixelRecordArray records;
};

TEST(ImageFilm, EdgesRequestTheSubPositionsOnTheirSide) {
    // A vertical edge between columns 2 and 3.
    FilmBench v(testing_render::vertical_edge(2.5f), 6, 5);
    v.make().FlagEdges();
    for (std::uint32_t r = 0; r < 5; ++r)
        for (std::uint32_t c = 0; c < 6; ++c) EXPECT_EQ(v.flags(c, r), c == 2 ? 0x94 : c == 3 ? 0x29 : 0) << c << r;
    // A horizontal edge between rows 1 and 2.
    FilmBench h([](float, float y) { return y < 1.5f ? x::shading_color(1, 0, 0) : x::shading_color(0, 0, 1); }, 4, 4);
    h.make().FlagEdges();
    for (std::uint32_t r = 0; r < 4; ++r)
        for (std::uint32_t c = 0; c < 4; ++c) EXPECT_EQ(h.flags(c, r), r == 1 ? 0xE0 : r == 2 ? 0x07 : 0);
}

TEST(ImageFilm, FacesAndDepthsMakeEdgesThatColourDoesNot) {
    FilmBench b(testing_render::uniform(0.5f), 4, 3);
    b.records.at(1, 1).trace.face = 7;        // another face, same colour
    b.records.at(3, 0).trace.depth_sum = 1;   // another depth pair
    b.make().FlagEdges();
    EXPECT_EQ(b.flags(1, 1), 0x94 | 0x29 | 0xE0 | 0x07);
    EXPECT_EQ(b.flags(0, 1), 0x94);
    EXPECT_EQ(b.flags(1, 0), 0xE0);
    EXPECT_EQ(b.flags(3, 0), 0x29 | 0xE0);
    EXPECT_EQ(b.flags(0, 2), 0);
    // Faces of one patch are joined.
    struct OnePatch : Oxel::Environment {
        bool AreSamePatch(std::int32_t, std::int32_t) const override { return true; }
    };
    FilmBench p(testing_render::uniform(0.5f), 3, 3);
    p.records.at(1, 1).trace.face = 7;
    OnePatch patch;
    ImageFilm f(p.tracer, p.image, p.camera, patch, 1, 0.1f, p.records, p.film);
    f.FlagEdges();
    EXPECT_EQ(p.flags(1, 1), 0);
}

TEST(ImageFilm, UniformImageReconstructsItselfUpToTheBorder) {
    // Below the white level 1 and above it.
    for (float v : {0.25f, 3.0f}) {
        FilmBench b(testing_render::uniform(v), 7, 6);
        b.antialias(0, 0, 7, 6, nullptr);
        EXPECT_EQ(b.tracer.traced, 0u);
        for (std::uint32_t r = 0; r < 6; ++r)
            for (std::uint32_t c = 0; c < 7; ++c) EXPECT_NEAR(b.film.at(c, r).g, v, 1e-6f * v) << v << ": " << c << "," << r;
    }
}

TEST(ImageFilm, LinearRampStaysLinearAwayFromEdges) {
    // A symmetric filter whose weights sum to 1 reproduces a linear function.
    Picture ramp = [](float x, float y) { return x::shading_color(0.01f * x + 0.02f * y, 0, 0); };
    FilmBench b(ramp, 12, 10);
    b.antialias(0, 0, 12, 10, nullptr);
    EXPECT_EQ(b.tracer.traced, 0u);
    for (std::uint32_t r = 2; r < 8; ++r)
        for (std::uint32_t c = 2; c < 10; ++c) EXPECT_NEAR(b.film.at(c, r).r, ramp(c, r).r, 1e-6f);
}

TEST(ImageFilm, EdgePixelsAreRefinedOnceAndLightAboveWhiteStaysInItsPixel) {
    FilmBench b([](float x, float) { return x < 3.5f ? x::shading_color(4, 4, 4) : x::shading_color(0, 0, 0); }, 8, 8);
    ImageFilm f = b.make();
    f.FlagEdges();
    EXPECT_EQ(f.TraceSubSamples(4, 3), 3u);  // the three right-hand sub-positions
    EXPECT_EQ(f.TraceSubSamples(4, 3), 0u);  // never twice
    EXPECT_EQ(f.TraceSubSamples(4, 4), 3u);
    EXPECT_EQ(f.TraceSubSamples(4, 5), 0u);  // not on the edge
    EXPECT_EQ(b.flags(3, 4), 0x94 | 0x9400);
    // Pixels and samples of 4 go through the filter clamped to the white level 1, and
    // the 3 above it stays in the pixel it was traced in: the bright side keeps its 4,
    // the dark side gets no more than the cubic's ring of the clamped part (a few per
    // cent), and the film holds all the light of the image it was given.
    f.SplatRegion();
    double given = 0, held = 0;
    for (std::uint32_t r = 0; r < 8; ++r)
        for (std::uint32_t c = 0; c < 8; ++c) {
            if (c <= 1) {
                EXPECT_NEAR(b.film.at(c, r).r, 4, 2e-3f) << c << "," << r;
            }
            if (c >= 5) {
                EXPECT_NEAR(b.film.at(c, r).r, 0, 0.05f) << c << "," << r;
            }
            if (r != 4) {  // row 4 holds the traced sub-samples
                given += b.image.at(c, r).r;
                held += b.film.at(c, r).r;
            }
        }
    EXPECT_NEAR(held, given, 0.15);  // the clamped part's reach into row 4 and back
}

TEST(ImageFilm, SplatsHonourTheRowGap) {
    Picture disc = [](float x, float y) {
        float dx = x - 5.2f, dy = y - 4.1f;
        return dx * dx + dy * dy < 9 ? x::shading_color(1, 0.5f, 0) : x::shading_color(0, 0, 1);
    };
    FilmBench packed(disc, 11, 9);
    packed.antialias(0, 0, 11, 9, nullptr);

    // The same picture in images with gaps after each row.
    FilmBench gapped(disc, 11, 9);
    std::vector<x::rgbf> source(9 * 14, x::rgbf{-7, -7, -7}), target(9 * 16, x::rgbf{0, 0, 0});
    for (std::uint32_t r = 0; r < 9; ++r)
        for (std::uint32_t c = 0; c < 11; ++c) source[r * 14 + c] = gapped.image.at(c, r);
    x::float_image view, film;
    testing_render::make_view(view, source.data(), 9, 11, 3);
    testing_render::make_view(film, target.data(), 9, 11, 5);
    ASSERT_TRUE(view.is_borrowed() && film.is_borrowed());
    ImageFilm f(gapped.tracer, view, gapped.camera, gapped.environment, 1, 0.1f, gapped.records, film);
    f.SetWhiteLevel(1);
    f.FlagEdges();
    for (std::uint32_t r = 2; r < 7; ++r)
        for (std::uint32_t c = 2; c < 9; ++c) f.TraceSubSamples(r, c);
    f.SplatRegion();
    for (std::uint32_t r = 0; r < 9; ++r) {
        for (std::uint32_t c = 0; c < 11; ++c) {
            EXPECT_EQ(film.at(c, r).r, packed.film.at(c, r).r);
            EXPECT_EQ(film.at(c, r).b, packed.film.at(c, r).b);
        }
        for (std::uint32_t c = 11; c < 16; ++c) EXPECT_EQ(target[r * 16 + c].r, 0.0f);  // the gap untouched
    }
}

TEST(ImageFilm, RegionsInThreadsGiveTheWholeImageFilm) {
    Picture slope = [](float x, float y) {
        return y < 0.6f * x + 3 ? x::shading_color(0.9f, 0.2f, 0.1f) : x::shading_color(0.1f, 0.3f, 0.8f);
    };
    FilmBench whole(slope, 37, 29);
    whole.antialias(0, 0, 37, 29, nullptr);
    ASSERT_GT(whole.tracer.traced, 0u);

    FilmBench tiled(slope, 37, 29);
    Oxel::FilmLocks locks;
    std::vector<std::thread> threads;
    for (std::uint32_t y = 0; y < 29; y += 16)
        for (std::uint32_t x = 0; x < 37; x += 16)
            threads.emplace_back([&, x, y] { tiled.antialias(x, y, std::min(x + 16, 37u), std::min(y + 16, 29u), &locks); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(tiled.tracer.traced, whole.tracer.traced);
    for (std::uint32_t r = 0; r < 29; ++r)
        for (std::uint32_t c = 0; c < 37; ++c) {
            EXPECT_EQ(tiled.flags(c, r), whole.flags(c, r));
            EXPECT_NEAR(tiled.film.at(c, r).r, whole.film.at(c, r).r, 1e-5f) << c << "," << r;
            EXPECT_NEAR(tiled.film.at(c, r).b, whole.film.at(c, r).b, 1e-5f) << c << "," << r;
        }
}

TEST(ImageFilm, OnlySplatsReachingOtherRegionsTakeTheirPixelsLocks) {
    FilmBench b(testing_render::uniform(1), 40, 40);
    Oxel::FilmLocks locks;
    auto run = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, int centre) {
        return std::async(std::launch::async, [&, x0, y0, x1, y1, centre] {
            ImageFilm f = b.make();
            f.SetLocks(&locks);
            f.SetRegion(x0, y0, x1, y1);
            f.SplatPixel(centre, centre);
        });
    };
    // Every lock of the film held elsewhere for the first three splats.
    const Oxel::FilmLocks::Set all = Oxel::FilmLocks::Cover(0, 0, 39, 39);
    locks.Take(all);
    // Footprint inside the region's own interior: done without a lock.
    auto inside = run(8, 8, 24, 24, 14);
    EXPECT_EQ(inside.wait_for(testing_time::limit(testing_time::hang)), std::future_status::ready);
    // Along the image's edge nobody else writes: no lock either.
    auto corner = run(0, 0, 16, 16, 0);
    EXPECT_EQ(corner.wait_for(testing_time::limit(testing_time::hang)), std::future_status::ready);
    // Reaching within two pixels of a neighbouring region: waits for its pixels' locks.
    auto border = run(8, 8, 24, 24, 11);
    EXPECT_EQ(border.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    locks.Release(all);
    border.wait();

    // Only the locks of the pixels it reaches: a splat far from a held block goes on.
    Oxel::FilmLocks::Set far;
    for (int r = 0; r < 40 && far.empty(); r += 8)
        for (int c = 0; c < 40 && far.empty(); c += 8)
            if (!Oxel::FilmLocks::Cover(r, c, r, c).intersects(Oxel::FilmLocks::Cover(9, 9, 13, 13)))
                far = Oxel::FilmLocks::Cover(r, c, r, c);
    ASSERT_FALSE(far.empty());
    locks.Take(far);
    auto apart = run(8, 8, 24, 24, 11);
    EXPECT_EQ(apart.wait_for(testing_time::limit(testing_time::hang)), std::future_status::ready);
    locks.Release(far);
}

// Two splats that write one pixel must share a lock: brute force over rectangles of
// footprint size and larger, including ones that straddle block edges. Tiles rendered
// side by side must not share locks systematically: most pairs of footprints a few
// tiles apart have none in common.
TEST(FilmLocks, RectanglesThatShareAPixelShareALockAndFewOthersDo) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> corner(0, 150), size(0, 12);
    for (int n = 0; n < 20000; ++n) {
        int a[4], b[4];
        for (int* r : {a, b}) {
            r[0] = corner(random), r[1] = corner(random);
            r[2] = r[0] + size(random), r[3] = r[1] + size(random);
        }
        bool overlap = a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
        if (overlap) {
            ASSERT_TRUE(Oxel::FilmLocks::Cover(a[0], a[1], a[2], a[3]).intersects(Oxel::FilmLocks::Cover(b[0], b[1], b[2], b[3])))
                << n;
        }
    }
    // 5 x 5 footprints on the left border of tiles in one row of 16-pixel tiles, each
    // against the same place 2 to 8 tiles further along.
    int shared = 0, pairs = 0;
    for (int row = 2; row < 300; row += 3)
        for (int tile = 0; tile < 40; ++tile)
            for (int apart = 2; apart <= 8; ++apart, ++pairs) {
                int c = tile * 16, d = (tile + apart) * 16;
                if (Oxel::FilmLocks::Cover(row - 2, c - 2, row + 2, c + 2)
                        .intersects(Oxel::FilmLocks::Cover(row - 2, d - 2, row + 2, d + 2)))
                    ++shared;
            }
    EXPECT_LT(shared * 20, pairs) << shared << " of " << pairs;
    // One pixel, one lock; a huge rectangle, all of them; an empty one, none.
    EXPECT_EQ(Oxel::FilmLocks::Cover(5, 9, 5, 9).count(), 1);
    EXPECT_EQ(Oxel::FilmLocks::Cover(0, 0, 100000, 100000).count(), Oxel::FilmLocks::lock_count);
    EXPECT_TRUE(Oxel::FilmLocks::Cover(4, 4, 3, 3).empty());
}



}  // namespace
