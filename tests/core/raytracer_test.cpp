// The ray tracer base: defaults, thread initialisation and the filter hand-over.
#include "core/image/image.h"
#include "core/object/parameters.h"
#include "core/kinds/render/ray_tracer.h"

#include <gtest/gtest.h>

namespace {

using Tracer = x::iconnector<Oxel::RayTracer>;

// The base tracer refuses work by returning false and leaves the caller's arguments alone. Finish
// still succeeds on a tracer that was never started, while Stop reports false.
TEST(RayTracer, PlainTracerIsInertAndRefusesToRender) {
    Oxel::RayTracer tracer;
    EXPECT_EQ(tracer.GetModuleType(), 3);
    EXPECT_TRUE(tracer.GetModuleName().empty());
    EXPECT_EQ(tracer.GetPassCount(), 0);
    EXPECT_FALSE(tracer.IsInitialized());
    EXPECT_TRUE(tracer.Finish());
    EXPECT_FALSE(tracer.Stop());

    x::float_image image;
    // A marker value: finding 3.0 again after the refused Render shows that the image was not
    // reset on the way out.
    image.weight = 3.0;
    EXPECT_FALSE(tracer.Render(image));
    EXPECT_EQ(image.weight, 3.0);
    EXPECT_FALSE(image.picture);

    x::shading_color out(0.25f, 0.5f, 0.75f);
    EXPECT_FALSE(tracer.TracePoint(1, 2, out));
    EXPECT_EQ(out.r, 0.25f);  // untouched
}

TEST(RayTracer, SplitTraceBlackensTheExtrasAndAnswersTracePixel) {
    // Only TracePixel is overridden, so TracePixelSplit runs the base body. The 9s written before
    // returning false show that both the colour and the failure come through from the override.
    struct Failing : Oxel::RayTracer {
        bool TracePixel(const x::Ray&, x::shading_color& out) override {
            out = x::shading_color(9, 9, 9);
            return false;
        }
    } tracer;
    // The extras start at 1, so the zeros checked below must have been written by the call, and
    // that even though the trace itself fails.
    x::shading_color out, a(1, 1, 1), b(1, 1, 1), c(1, 1, 1);
    EXPECT_FALSE(tracer.TracePixelSplit(x::Ray(), out, a, b, c));
    EXPECT_EQ(out.r, 9.0f);
    for (const x::shading_color* extra : {&a, &b, &c}) {
        EXPECT_EQ(extra->r, 0.0f);
        EXPECT_EQ(extra->g, 0.0f);
        EXPECT_EQ(extra->b, 0.0f);
    }
}

// Counts its initialisations and refuses worker 1.
struct Worker : Oxel::RayTracer {
    int calls = 0;
    int last_offset = -1;
    // Refusing by index lets the test place a failure in the middle of a list. The counter tells
    // whether a later worker was still reached.
    bool InitializeThread(int index, int offset) override {
        ++calls;
        last_offset = offset;
        return index != 1;
    }
};

TEST(RayTracer, InitializeThreadsTriesEveryEntry) {
    x::array<Tracer> none;
    Oxel::RayTracer plain;
    // With no entries there is nothing to fail, so an empty list counts as success.
    EXPECT_TRUE(plain.InitializeThreads(none, 0));

    // The raw pointers are kept to read the counters later. They stay valid only while the handles
    // in the list keep the workers alive, so do not clear the list before the checks.
    Worker* w0 = new Worker;
    Worker* w2 = new Worker;
    x::array<Tracer> list;
    list.push_back(Tracer::owning(w0));
    list.push_back(Tracer());  // an empty entry fails...
    list.push_back(Tracer::owning(w2));
    EXPECT_FALSE(plain.InitializeThreads(list, 4));
    EXPECT_EQ(w2->calls, 1);  // ...but the next is still initialised
    EXPECT_EQ(w2->last_offset, 4);

    x::array<Tracer> refusing;
    Worker* r0 = new Worker;
    Worker* r1 = new Worker;
    Worker* r2 = new Worker;
    refusing.push_back(Tracer::owning(r0));
    refusing.push_back(Tracer::owning(r1));
    refusing.push_back(Tracer::owning(r2));
    // Here a worker itself refuses, unlike the empty entry above. r1 at index 1 returns false, the
    // total result is false, and r2 is still initialised once.
    EXPECT_FALSE(plain.InitializeThreads(refusing, 0));
    EXPECT_EQ(r2->calls, 1);
}

// A filter with optional correction settings.
class ToneFilter : public Oxel::Declared<ToneFilter, Oxel::Filter> {
public:
    static const Oxel::ParameterTable<ToneFilter>& Parameters() {
        // A function-local static is built once, on the first call, and every later call returns
        // the same table.
        static const Oxel::ParameterTable<ToneFilter> table = {
            Oxel::param<ToneFilter>(
                "Reverse Correction", x::value_type::integer, "",
                [](ToneFilter& f, x::any& v) {
                    // Returning false means the filter has no value to give, which differs from
                    // giving the value 0. The third case below depends on that difference.
                    if (!f.has_switch) return false;
                    v = f.correction;
                    return true;
                },
                nullptr),
            Oxel::value("Reverse Gamma", &ToneFilter::gamma, ""),
        };
        return table;
    }
    bool has_switch = true;
    int correction = 1;
    float gamma = 2.2f;
};

TEST(RayTracer, SetFilterInstallsTheFilterAndItsCorrection) {
    Oxel::RayTracer tracer;
    // SetFilter leaves its results in this shared state, not in the tracer, so what one test
    // installs is still there for the next.
    Oxel::ColorCorrection& state = Oxel::ColorCorrection::global();
    struct Case {
        bool has_switch;
        int correction;
        bool on;
        float gamma;
    };
    // No switch at all counts as asking for the correction.
    const Case cases[] = {{true, 1, true, 2.2f}, {true, 0, false, 1.0f}, {false, 0, true, 2.2f}};
    // With correction 0 the gamma of 2.2 is ignored and reverse_gamma becomes 1. In the third case
    // correction is also 0, but the getter refuses to report it, so the correction stays on with
    // 2.2.
    for (const Case& c : cases) {
        ToneFilter* filter = new ToneFilter;
        filter->has_switch = c.has_switch;
        filter->correction = c.correction;
        x::iconnector<Oxel::Filter> handle = x::iconnector<Oxel::Filter>::owning(filter);
        EXPECT_TRUE(tracer.SetFilter(handle));
        EXPECT_EQ(state.filter, handle);
        EXPECT_EQ(state.correction_on, c.on);
        EXPECT_FLOAT_EQ(state.reverse_gamma, c.gamma);
    }
    // An empty handle is accepted and puts the shared state back to neutral: no filter, correction
    // off, gamma 1.
    EXPECT_TRUE(tracer.SetFilter(x::iconnector<Oxel::Filter>()));
    EXPECT_TRUE(state.filter.empty());
    EXPECT_FALSE(state.correction_on);
    EXPECT_EQ(state.reverse_gamma, 1.0f);
}

// A filter that scales every channel.
class ScaleFilter : public Oxel::Filter {
public:
    explicit ScaleFilter(float k) : k_(k) {}
    // Scaling is linear, so the grey that maps to one is 1 / k: for k = 0.5 it is 2. For k = 0 no
    // such grey exists.
    x::shading_color MapColor(const x::shading_color& c) const override { return c * k_; }

private:
    float k_;
};

TEST(RayTracer, WhiteLevelIsTheGreyTheInstalledFilterMapsToOne) {
    Oxel::RayTracer tracer;
    auto install = [&](float k) { tracer.SetFilter(x::iconnector<Oxel::Filter>::owning(new ScaleFilter(k))); };
    struct Case {
        float scale, level;
    };
    // An identity filter answers at once; a black one climbs for every evaluation.
    const Case cases[] = {{1, 1}, {0.5f, 2}, {0.3f, 1 / 0.3f}, {4, 0.25f}, {0, 100001}};
    for (const Case& c : cases) {
        install(c.scale);
        // The tolerance grows with the level because the answer is approximate: about 0.00005 for
        // a level of 0.25, but about 20 for 100001.
        EXPECT_NEAR(Oxel::FindFilterWhiteLevel(), c.level, 0.0002f * c.level + 1e-6f) << c.scale;
        x::shading_color mapped = Oxel::MapThroughInstalledFilter(x::shading_color(1, 2, 3));
        EXPECT_FLOAT_EQ(mapped.b, 3 * c.scale);
    }
    // Without a filter, colours pass through unchanged and the white level is exactly 1. This also
    // stops the last ScaleFilter from staying installed after the test.
    tracer.SetFilter(x::iconnector<Oxel::Filter>());
    EXPECT_EQ(Oxel::FindFilterWhiteLevel(), 1.0f);
    EXPECT_EQ(Oxel::MapThroughInstalledFilter(x::shading_color(1, 2, 3)).g, 2.0f);
}

}  // namespace
